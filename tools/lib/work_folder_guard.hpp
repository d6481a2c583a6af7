// work_folder_guard.hpp: temporary folders that go with the process, also when a signal
// ends it.
#pragma once

#include <string>

namespace work_folder {

// While a Guard lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT first remove its folder (with
// everything in it), then end the process as the signal would. The folder is removed when
// the Guard goes too, on the ordinary ways out. A signal the process ignores stays
// ignored. Up to a few guards at a time; one past that removes its folder only when it goes.
class Guard {
  public:
    explicit Guard(std::string folder);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    int slot_ = -1;
};

}  // namespace work_folder
