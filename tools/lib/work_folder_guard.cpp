// work_folder_guard.cpp: removing temporary folders and killing emulators on the signals
// that end a tool.
//
// A handler may call only async-signal-safe functions, and a tree walk allocates: the
// handler forks and has rm remove the folders (fork, execve and waitpid are safe), then
// ends the process with the signal's own default action. What it reads lives in fixed
// slots, registered under a mutex by the threads that run sessions.
#include "lib/work_folder_guard.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace work_folder {

namespace {

constexpr int kMaxGroups = 64;
constexpr int kMaxFolders = 64;
constexpr size_t kMaxFolderPath = 4096;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile pid_t g_groups[kMaxGroups];
char g_folders[kMaxFolders][kMaxFolderPath];
volatile sig_atomic_t g_folder_used[kMaxFolders];
volatile sig_atomic_t g_ending;
std::mutex g_mutex;
std::once_flag g_installed;

// Once the handler runs, the registry no longer changes: a thread of the run that comes to
// it (its emulator just killed, say, and about to forget its folder before removing it)
// waits for the process's end, which the handler brings, instead of taking a folder out
// from under the handler's second pass while it may still be making files in it.
void wait_if_ending() {
    if (!g_ending) return;
    for (;;)
        pause();
}

void kill_groups() {
    for (int index = 0; index < kMaxGroups; ++index) {
        pid_t group = g_groups[index];
        if (group > 0) kill(-group, SIGKILL);
    }
}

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
void remove_folders() {
    static char moved[kMaxFolderPath + 8];
    bool any = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (int index = 0; index < kMaxFolders; ++index) {
            if (!g_folder_used[index]) continue;
            any = true;
            size_t length = std::strlen(g_folders[index]);
            std::memcpy(moved, g_folders[index], length);
            std::memcpy(moved + length, ".gone", 6);
            if (pass == 0) rename(g_folders[index], moved);
            remove_now(moved);
            remove_now(g_folders[index]);
        }
        if (pass == 0 && any) {
            struct timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

void on_ending_signal(int number) {
    g_ending = 1;
    kill_groups();
    // Once the emulators are gone, what they worked on goes with them.
    for (int index = 0; index < kMaxGroups; ++index)
        if (g_groups[index] > 0) waitpid(-g_groups[index], nullptr, 0);
    remove_folders();
    signal(number, SIG_DFL);
    raise(number);
}

void install() {
    std::atexit(kill_groups);
    for (int number : kEndingSignals) {
        struct sigaction previous {};
        sigaction(number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

}  // namespace

void remove_on_signal(const std::string& folder) {
    if (folder.empty() || folder.size() >= kMaxFolderPath) return;
    wait_if_ending();
    std::call_once(g_installed, install);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int index = 0; index < kMaxFolders; ++index) {
        if (g_folder_used[index]) continue;
        std::memcpy(g_folders[index], folder.c_str(), folder.size() + 1);
        g_folder_used[index] = 1;
        return;
    }
}

void forget_on_signal(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    wait_if_ending();
    for (int index = 0; index < kMaxFolders; ++index)
        if (g_folder_used[index] && folder == g_folders[index]) {
            g_folder_used[index] = 0;
            return;
        }
}

void kill_on_signal(pid_t group) {
    wait_if_ending();
    std::call_once(g_installed, install);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int index = 0; index < kMaxGroups; ++index)
        if (g_groups[index] == 0) {
            g_groups[index] = group;
            return;
        }
}

void forget_group(pid_t group) {
    std::lock_guard<std::mutex> lock(g_mutex);
    wait_if_ending();
    for (int index = 0; index < kMaxGroups; ++index)
        if (g_groups[index] == group) {
            g_groups[index] = 0;
            return;
        }
}

Guard::Guard(std::string folder) : folder_(std::move(folder)) {
    remove_on_signal(folder_);
}

Guard::~Guard() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    forget_on_signal(folder_);
}

}  // namespace work_folder
