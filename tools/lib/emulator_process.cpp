// emulator_process.cpp: a child in its own process group, killed on time-out and with instub.
#include "lib/emulator_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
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
constexpr int kMaxGroups = 64;

// The live process groups, in a plain array that a signal handler may read.
volatile pid_t g_groups[kMaxGroups];
std::mutex g_groups_mutex;
std::once_flag g_handlers_installed;

void kill_all_groups() {
    for (int index = 0; index < kMaxGroups; ++index) {
        pid_t group = g_groups[index];
        if (group > 0) kill(-group, SIGKILL);
    }
}

// The work folders to remove when instub is ended by a signal: fixed slots a handler can
// read, each a path and whether it is in use.
constexpr int kMaxFolders = 64;
constexpr size_t kMaxFolderPath = 512;
char g_folders[kMaxFolders][kMaxFolderPath];
volatile sig_atomic_t g_folder_used[kMaxFolders];

// With only what a signal handler may call: rm -rf, waited for.
void remove_now(char* path) {
    pid_t child = fork();
    if (child == 0) {
        char rm[] = "/bin/rm", flags[] = "-rf", end[] = "--";
        char* arguments[] = {rm, flags, end, path, nullptr};
        char* environment[] = {nullptr};
        execve(rm, arguments, environment);
        _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

// A thread of the run may still be writing into a folder: it is first renamed, so that no
// path of the run reaches it any more, and what a thread still wrote through a folder it
// held open goes in a second pass.
void remove_folders_now() {
    static char moved[kMaxFolderPath + 8];
    for (int pass = 0; pass < 2; ++pass) {
        for (int index = 0; index < kMaxFolders; ++index) {
            if (!g_folder_used[index]) continue;
            size_t length = std::strlen(g_folders[index]);
            std::memcpy(moved, g_folders[index], length);
            std::memcpy(moved + length, ".gone", 6);
            if (pass == 0) rename(g_folders[index], moved);
            remove_now(moved);
            remove_now(g_folders[index]);
        }
        if (pass == 0) {
            struct timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

void on_terminating_signal(int number) {
    kill_all_groups();
    // Once the emulators are gone, what they worked on goes with them.
    for (int index = 0; index < kMaxGroups; ++index)
        if (g_groups[index] > 0) waitpid(-g_groups[index], nullptr, 0);
    remove_folders_now();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void install_handlers() {
    std::atexit(kill_all_groups);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

void remember(pid_t group, bool add) {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    for (int index = 0; index < kMaxGroups; ++index) {
        if (add && g_groups[index] == 0) {
            g_groups[index] = group;
            return;
        }
        if (!add && g_groups[index] == group) {
            g_groups[index] = 0;
            return;
        }
    }
}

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

}  // namespace

ProcessResult run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& log_path,
                  int timeout_seconds) {
    std::call_once(g_handlers_installed, install_handlers);
    ProcessResult result;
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
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Both sides set the group, so that a kill right after fork reaches it.
    setpgid(child, child);
    remember(child, true);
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
    remember(child, false);
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void remove_on_signal(const std::string& folder) {
    if (folder.empty() || folder.size() >= kMaxFolderPath) return;
    std::call_once(g_handlers_installed, install_handlers);
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    for (int index = 0; index < kMaxFolders; ++index) {
        if (g_folder_used[index]) continue;
        std::memcpy(g_folders[index], folder.c_str(), folder.size() + 1);
        g_folder_used[index] = 1;
        return;
    }
}

void forget_on_signal(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    for (int index = 0; index < kMaxFolders; ++index)
        if (g_folder_used[index] && folder == g_folders[index]) {
            g_folder_used[index] = 0;
            return;
        }
}

std::string timeout_message(int timeout_seconds) {
    return "the program did not end within " + std::to_string(timeout_seconds) +
           " s and was stopped";
}

}  // namespace emulator
