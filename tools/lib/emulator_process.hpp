// emulator_process.hpp: runs an emulator as a child that cannot outlive its time or instub.
//
// The emulator gets a process group of its own, so that it and everything it starts can
// be ended together; it is killed when its time is up (SIGTERM, then SIGKILL after a short
// grace, since DOSBox ignores SIGTERM), when instub exits, when instub gets SIGTERM or
// SIGINT, and by the kernel when the thread that started it dies (PR_SET_PDEATHSIG).
#pragma once

#include <string>
#include <vector>

namespace emulator {

struct ProcessResult {
    bool started = false;    // false: the program could not be started
    bool timed_out = false;  // it was killed after timeout_seconds
    int status = -1;         // its exit status, or 128 + the signal that ended it
};

// Runs the command with extra environment entries and both outputs going to log_path;
// timeout_seconds 0: no limit (an interactive window).
ProcessResult run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& log_path,
                  int timeout_seconds);

// A work folder to remove when instub is ended by SIGTERM, SIGINT or SIGHUP (after its
// emulators are killed), until it is forgotten: a run stopped that way leaves nothing.
void remove_on_signal(const std::string& folder);
void forget_on_signal(const std::string& folder);

// The one line that tells a stopped guest, for every runner alike.
std::string timeout_message(int timeout_seconds);

}  // namespace emulator
