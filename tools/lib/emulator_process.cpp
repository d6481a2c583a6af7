// emulator_process.cpp: a child in its own process group, killed on time-out and with instub.
#include "lib/emulator_process.hpp"

#include "lib/work_folder_guard.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace emulator {
namespace {

constexpr int kGraceMilliseconds = 1000;  // after SIGTERM, before SIGKILL
constexpr int kPollMilliseconds = 10;

// Waits up to milliseconds (negative: for ever) for the child; true when it ended.
bool wait_for(pid_t child, int milliseconds, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        pid_t done = waitpid(child, status, milliseconds < 0 ? 0 : WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) return true;
        if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        if (milliseconds >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
}

bool g_sandbox_required = true;
std::once_flag g_sandbox_tried;
bool g_sandbox_works = false;
std::string g_sandbox_why;

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The sandbox's view of the system: programs and libraries read-only, the top-level
// links of a merged /usr as links, and of /etc only what the emulators read.
std::vector<std::string> system_view() {
    std::vector<std::string> view = {"--ro-bind", "/usr", "/usr"};
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat info;
        if (lstat(top, &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[256];
            ssize_t length = readlink(top, target, sizeof target - 1);
            if (length <= 0) continue;
            view.insert(view.end(),
                        {"--symlink", std::string(target, static_cast<size_t>(length)), top});
        } else if (S_ISDIR(info.st_mode)) {
            view.insert(view.end(), {"--ro-bind", top, top});
        }
    }
    for (const char* file :
         {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/localtime", "/etc/timezone", "/etc/passwd",
          "/etc/group", "/etc/nsswitch.conf", "/etc/fonts", "/etc/alternatives"})
        if (exists(file)) view.insert(view.end(), {"--ro-bind", file, file});
    view.insert(view.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
    return view;
}

}  // namespace

void set_sandbox_required(bool required) {
    g_sandbox_required = required;
}

bool sandbox_required() {
    return g_sandbox_required;
}

std::vector<std::string> sandboxed_arguments(const std::vector<std::string>& arguments,
                                             const Confinement& confinement) {
    std::vector<std::string> command = {"bwrap",         "--unshare-all", "--die-with-parent",
                                        "--new-session", "--cap-drop",    "ALL"};
    for (const std::string& each : system_view())
        command.push_back(each);
    // An emulator kept outside /usr is given its own file, read-only.
    if (!arguments.empty() && arguments.front().find('/') != std::string::npos &&
        arguments.front().rfind("/usr/", 0) != 0)
        command.insert(command.end(), {"--ro-bind", arguments.front(), arguments.front()});
    if (!confinement.work_folder.empty())
        command.insert(command.end(),
                       {"--bind", confinement.work_folder, confinement.work_folder, "--chdir",
                        confinement.work_folder, "--setenv", "HOME", confinement.work_folder});
    for (const std::string& path : confinement.read_only)
        command.insert(command.end(), {"--ro-bind", path, path});
    if (confinement.display) {
        if (exists("/tmp/.X11-unix"))
            command.insert(command.end(), {"--bind", "/tmp/.X11-unix", "/tmp/.X11-unix"});
        const char* authority = std::getenv("XAUTHORITY");
        if (authority != nullptr && *authority == '/' && exists(authority))
            command.insert(command.end(), {"--ro-bind", authority, authority});
    }
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool sandbox_available(std::string* why) {
    std::call_once(g_sandbox_tried, [] {
        bool found = false;
        const char* path = std::getenv("PATH");
        std::string directories = path != nullptr ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= directories.size() && !found;) {
            size_t end = directories.find(':', start);
            if (end == std::string::npos) end = directories.size();
            std::string candidate = directories.substr(start, end - start) + "/bwrap";
            found = access(candidate.c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!found) {
            g_sandbox_why = "bwrap is not installed (apt-get install bubblewrap)";
            return;
        }
        char log_name[] = "/tmp/instub-sandbox-XXXXXX";
        int log = mkstemp(log_name);
        if (log < 0) {
            g_sandbox_why = "no file for bubblewrap's answer";
            return;
        }
        close(log);
        ProcessResult tried = run(sandboxed_arguments({"true"}, Confinement{}), {}, log_name, 20);
        if (tried.started && tried.status == 0) {
            g_sandbox_works = true;
        } else {
            // bubblewrap's own first line says what the host refused (user namespaces, mounts).
            char line[256] = {};
            int answer = open(log_name, O_RDONLY | O_CLOEXEC);
            ssize_t got = answer >= 0 ? read(answer, line, sizeof line - 1) : -1;
            if (answer >= 0) close(answer);
            std::string text = got > 0 ? std::string(line, static_cast<size_t>(got)) : "";
            text = text.substr(0, text.find('\n'));
            g_sandbox_why =
                text.empty() ? "bwrap ended with status " + std::to_string(tried.status) : text;
        }
        unlink(log_name);
    });
    if (!g_sandbox_works) *why = g_sandbox_why;
    return g_sandbox_works;
}

std::string sandbox_refusal(const std::string& why) {
    return "the emulator's sandbox cannot be made here (" + why +
           "); --no-sandbox runs the emulator without one, with the whole host in its reach";
}

ProcessResult run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& log_path,
                  int timeout_seconds, const Confinement* confinement,
                  const std::vector<int>& inherited) {
    ProcessResult result;
    if (confinement != nullptr && g_sandbox_required)
        return run(sandboxed_arguments(arguments, *confinement), environment, log_path,
                   timeout_seconds, nullptr, inherited);
    // Everything the child needs is built before the fork: sessions run from several
    // threads, and a child forked while another thread holds the allocator's lock must not
    // allocate. The environment is this process's with the given NAME=VALUE entries first.
    std::vector<char*> argv;
    for (const std::string& each : arguments)
        argv.push_back(const_cast<char*>(each.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& each : environment)
        envp.push_back(const_cast<char*>(each.c_str()));
    for (char** each = environ; *each != nullptr; ++each) {
        bool replaced = false;
        for (const std::string& given : environment) {
            size_t name_end = given.find('=');
            replaced = replaced || std::strncmp(*each, given.c_str(), name_end + 1) == 0;
        }
        if (!replaced) envp.push_back(*each);
    }
    envp.push_back(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl.
        if (getppid() != parent) _exit(127);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
            close(log);
        }
        // The descriptors given are kept open across exec; every other stays close-on-exec.
        for (int descriptor : inherited)
            fcntl(descriptor, F_SETFD, 0);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Both sides set the group, so that a kill right after fork reaches it.
    setpgid(child, child);
    work_folder::kill_on_signal(child);
    int status = 0;
    bool ended = wait_for(child, timeout_seconds > 0 ? timeout_seconds * 1000 : -1, &status);
    if (!ended) {
        result.timed_out = true;
        kill(-child, SIGTERM);
        if (!wait_for(child, kGraceMilliseconds, &status)) {
            kill(-child, SIGKILL);
            wait_for(child, -1, &status);
        }
    }
    // Whatever the emulator left running in its group goes with it.
    kill(-child, SIGKILL);
    work_folder::forget_group(child);
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string timeout_message(int timeout_seconds) {
    return "the program did not end within " + std::to_string(timeout_seconds) +
           " s and was stopped";
}

}  // namespace emulator
