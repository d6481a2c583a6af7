// copy_back.cpp: staging a user's folder for DOS and bringing back what DOS left.
#include "lib/copy_back.hpp"

namespace runner {

bool read_host_folder(const std::string& root, DriveContents* contents, std::string* error,
                      std::uint64_t /*max_bytes*/) {
    contents->clear();
    *error = root + ": staging is not built yet";
    return false;
}

CopyBackReport copy_back(const DriveContents& /*staged*/, const DriveContents& /*left*/,
                         const std::string& root, char /*drive_letter*/) {
    CopyBackReport report;
    report.problems.push_back(root + ": copy-back is not built yet");
    report.status = 2;
    return report;
}

}  // namespace runner
