// work_folder_guard.cpp: removing temporary folders on the signals that end a tool.
//
// A handler may call only async-signal-safe functions, and a tree walk allocates: the
// handler forks and has rm remove the folders (fork, execve and waitpid are safe), then
// ends the process with the signal's own default action.
#include "lib/work_folder_guard.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace work_folder {

namespace {

constexpr int kSlots = 4;
constexpr size_t kPathBytes = 4096;
char g_folders[kSlots][kPathBytes];
volatile sig_atomic_t g_used[kSlots];
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[4];
int g_guards = 0;

void remove_folders() {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!g_used[slot]) continue;
        pid_t child = fork();
        if (child == 0) {
            char rm[] = "rm";
            char flags[] = "-rf";
            char* argv[] = {rm, flags, g_folders[slot], nullptr};
            char* envp[] = {nullptr};
            execve("/bin/rm", argv, envp);
            _exit(127);
        }
        if (child > 0) waitpid(child, nullptr, 0);
    }
}

void on_ending_signal(int signal_number) {
    remove_folders();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

Guard::Guard(std::string folder) : folder_(std::move(folder)) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_used[slot] || folder_.size() >= kPathBytes) continue;
        std::memcpy(g_folders[slot], folder_.c_str(), folder_.size() + 1);
        g_used[slot] = 1;
        slot_ = slot;
        break;
    }
    if (slot_ >= 0 && g_guards++ == 0)
        for (int index = 0; index < 4; ++index) {
            sigaction(kEndingSignals[index], nullptr, &g_previous[index]);
            if (g_previous[index].sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = on_ending_signal;
            sigemptyset(&action.sa_mask);
            sigaction(kEndingSignals[index], &action, nullptr);
        }
}

Guard::~Guard() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (slot_ < 0) return;
    g_used[slot_] = 0;
    if (--g_guards == 0)
        for (int index = 0; index < 4; ++index)
            sigaction(kEndingSignals[index], &g_previous[index], nullptr);
}

}  // namespace work_folder
