// target_dir.hpp: making the entered directory the current drive and directory.
#pragma once

#include "platform/compat.hpp"

// Results of enter_target_dir: 0 when the directory is current, negative when a step failed.
constexpr int16_t kTargetDirOk = 0;
constexpr int16_t kTargetDirNoDrive = -1;     // the drive could not be selected
constexpr int16_t kTargetDirNoRoot = -2;      // the drive's root could not be entered
constexpr int16_t kTargetDirNotCreated = -3;  // a missing directory could not be created
constexpr int16_t kTargetDirNotEntered = -4;  // a directory could not be entered
constexpr int16_t kTargetDirBadShape = -5;    // refused before anything changed

// One of the results above. update_install: no directory is created (the header's
// revision_count is not 0), so a missing one gives kTargetDirNotEntered.
int16_t enter_target_dir(const char* path, bool update_install);

// The shape check enter_target_dir makes before it changes anything: false for a forbidden
// character, two backslashes in a row, a colon other than the second character, or a
// component over 65 characters (its kTargetDirBadShape). The packer checks a default
// directory with it.
bool target_dir_shape_is_acceptable(const char* path);
