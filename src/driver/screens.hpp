// screens.hpp: the sections the dialog shows, by name and in the order it shows them (rev
// and norev are the two answers of one check). The dialog asks for them by these names and
// lint checks a texts file against this list, so the two cannot part.
#pragma once

namespace screens {

constexpr const char* kWelcome = "welcome";
constexpr const char* kDir = "dir";
constexpr const char* kNoDir = "nodir";
constexpr const char* kRev = "rev";
constexpr const char* kNoRev = "norev";
constexpr const char* kNoSpace = "nospace";
constexpr const char* kCopyInfo = "copyinfo";
constexpr const char* kInstalling = "installing";
constexpr const char* kDone = "done";
constexpr const char* kConfig = "config";

constexpr const char* kInOrder[] = {
    kWelcome, kDir, kNoDir, kRev, kNoRev, kNoSpace, kCopyInfo, kInstalling, kDone, kConfig,
};
constexpr int kCount = sizeof kInOrder / sizeof kInOrder[0];

}  // namespace screens
