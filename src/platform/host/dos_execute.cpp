// dos_execute.cpp (host): 4Bh's replacement of the installer by another program.
//
// The program handed over to is a DOS program from the mapped drives, which a payload
// may have put there: the host never runs it. It is found as DOS finds it, and then the
// stand-in the user named (RunSettings::config_program) is started in its place, from
// the current DOS folder with the DOS program's arguments and its host path in
// INSTUB_DOS_PROGRAM; without a stand-in the hand-off is said in one line and the run
// ends with status 0, as a hand-off to a program that ends at once.
//
// The stand-in runs as a child in a process group of its own, which gets the terminal
// while it runs; its status is the run's. This process stays to wait for it, so that the
// run's --timeout can still stop it, with all it started, and say so.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_state.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_layout.hpp"
#include "platform/dos_services.hpp"

namespace {

// The stand-in's process group while it runs (0: none), for the signal handlers.
volatile pid_t g_stand_in_group = 0;
// The terminal handed to the stand-in's group (-1: none) and its modes before, which the
// stand-in may change and not restore when it is stopped.
int g_terminal = -1;
struct termios g_terminal_modes;

// The terminal whose foreground this process group is, if any.
int own_terminal() {
    for (int fd : {0, 1, 2})
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp()) return fd;
    return -1;
}

// Async-signal-safe. SIGTTOU is ignored by then: this group is in the background.
void take_terminal_back() {
    if (g_terminal < 0) return;
    tcsetpgrp(g_terminal, getpgrp());
    tcsetattr(g_terminal, TCSANOW, &g_terminal_modes);
}

// A signal that would end this process ends the stand-in instead, whose end ends the run.
void pass_on_signal(int signal_number) {
    pid_t group = g_stand_in_group;
    if (group > 0) kill(-group, signal_number);
}

// The run's status from the stand-in's, as a shell reports it.
int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

}  // namespace

void host::stop_stand_in() {
    pid_t group = g_stand_in_group;
    if (group <= 0) return;
    kill(-group, SIGKILL);
    take_terminal_back();
}

int16_t dos_replace_program(const char* path, int16_t argument_count,
                            const char* const* arguments) {
    std::string name = path;
    std::vector<std::string> candidates{name};
    size_t last_separator = name.find_last_of("\\/:");
    if (name.find('.', last_separator == std::string::npos ? 0 : last_separator) ==
        std::string::npos) {
        candidates.push_back(name + ".COM");
        candidates.push_back(name + ".EXE");
    }
    // The first name that names a file is the program, as on DOS. It is looked at from
    // its folder without following a link.
    std::string program;
    for (const std::string& candidate : candidates) {
        host::Resolved resolved;
        if (!host::resolve(candidate, &resolved) || !resolved.last_exists) continue;
        struct stat info;
        if (host::stat_last(resolved, &info) && S_ISREG(info.st_mode)) {
            program = resolved.host_path();
            break;
        }
    }
    if (program.empty()) return -1;
    const std::string& stand_in = host::g_settings.config_program;

    // The command tail takes the arguments after the zeroth, each after one blank, up to
    // 126 characters; an argument that would pass that is left out with all that follow.
    std::vector<std::string> host_arguments{stand_in};
    size_t tail_length = 0;
    for (int16_t index = 1; index < argument_count; ++index) {
        size_t length = 1 + std::string(arguments[index]).size();
        if (tail_length + length > psp::kMaxTailCharacters) break;
        tail_length += length;
        host_arguments.push_back(arguments[index]);
    }
    std::vector<char*> argv;
    for (std::string& each : host_arguments)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    // The run ends (screen dump, terminal, held-back output) before the stand-in starts.
    // The stand-in starts in the current DOS directory; this process keeps its own.
    host::Resolved current;
    if (!host::resolve(".", &current)) return -1;
    host::Descriptor current_folder = host::open_components(current.drive, current.components());
    if (current_folder.get() < 0) return -1;
    host::end_run();
    std::string pending = host::take_pending_stdout();
    std::fputs(pending.c_str(), stdout);
    std::fflush(stdout);
    if (stand_in.empty()) {
        std::string tail;
        for (size_t index = 1; index < host_arguments.size(); ++index)
            tail += " " + host_arguments[index];
        std::fprintf(stderr,
                     "instub run: the installer hands over to %s%s, a DOS program, which is not "
                     "run on the host (--config-program CMD runs CMD in its place)\n",
                     program.c_str(), tail.c_str());
        std::fflush(stderr);
        // The installer's own ending follows, as after a start that did not happen: status
        // 0, with the runner's checks after the run (an in-process run, such as the
        // fuzzer's, goes on too).
        return -1;
    }
    std::fflush(stderr);
    setenv("INSTUB_DOS_PROGRAM", program.c_str(), 1);
    // The child says through this pipe why it could not start the stand-in; the pipe
    // closes unwritten when the stand-in is started.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    g_terminal = own_terminal();
    if (g_terminal >= 0 && tcgetattr(g_terminal, &g_terminal_modes) != 0) g_terminal = -1;
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The group and the terminal are set from both sides, so that the stand-in never
        // reads the terminal before it is its own.
        setpgid(0, 0);
        if (g_terminal >= 0) {
            sigset_t quiet, before;
            sigemptyset(&quiet);
            sigaddset(&quiet, SIGTTOU);
            sigprocmask(SIG_BLOCK, &quiet, &before);
            tcsetpgrp(g_terminal, getpid());
            sigprocmask(SIG_SETMASK, &before, nullptr);
        }
        if (fchdir(current_folder.get()) == 0) execvp(stand_in.c_str(), argv.data());
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        static_cast<void>(written);
        _exit(127);
    }
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return -1;
    }
    setpgid(child, child);
    g_stand_in_group = child;
    std::signal(SIGTTOU, SIG_IGN);
    if (g_terminal >= 0) tcsetpgrp(g_terminal, child);
    for (int each : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (std::signal(each, pass_on_signal) == SIG_IGN) std::signal(each, SIG_IGN);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    take_terminal_back();
    g_stand_in_group = 0;
    // No such command, one the host cannot run: a failure found before loading, which
    // the caller goes on from, as DOS's own failure to load; the user learns why.
    if (got == static_cast<ssize_t>(sizeof error)) {
        std::fprintf(stderr, "instub run: --config-program %s: cannot be started (%s)\n",
                     stand_in.c_str(), std::strerror(error));
        std::fflush(stderr);
        return -1;
    }
    std::exit(status_of(wait_status));
}
