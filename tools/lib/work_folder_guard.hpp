// work_folder_guard.hpp: temporary folders and emulator process groups that go with
// instub, also when a signal ends it.
//
// There is one handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT, installed on first use (a
// signal the process ignores stays ignored). It kills every process group registered (the
// emulators) and waits for them, removes every folder registered, then ends instub as the
// signal would. One handler serves both, so that a tour run on an emulator loses its own
// folder and the emulator's alike.
#pragma once

#include <sys/types.h>

#include <string>

namespace work_folder {

// A folder to remove when a signal ends instub, until it is forgotten. Up to 64 at a time;
// one past that, or with a path of 4096 bytes or more, is left to its owner.
void remove_on_signal(const std::string& folder);
void forget_on_signal(const std::string& folder);

// A process group to kill (SIGKILL) when a signal ends instub or when it exits, until it is
// forgotten. Up to 64 at a time.
void kill_on_signal(pid_t group);
void forget_group(pid_t group);

// A folder removed with everything in it when the Guard goes, and by the handler if a
// signal ends instub first.
class Guard {
  public:
    explicit Guard(std::string folder);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
};

}  // namespace work_folder
