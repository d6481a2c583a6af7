// target_dir.hpp: making the entered directory the current drive and directory.
#pragma once

#include "platform/compat.hpp"

// 0, or -1 drive, -2 root, -3 create, -4 enter, -5 refused shape (a forbidden character,
// two backslashes in a row, a misplaced colon, a component over 65 characters).
// update_install: no directory is created (the header's revision_count is not 0).
int16_t enter_target_dir(const char* path, bool update_install);

// The shape check enter_target_dir makes before it changes anything: false for a forbidden
// character, two backslashes in a row, a colon other than the second character, or a
// component over 65 characters (its -5). The packer checks a default directory with it.
bool target_dir_shape_is_acceptable(const char* path);
