// target_dir.cpp: making the entered directory the current drive and directory.
//
// Accepted shape: an optional drive (one character and a colon), an optional backslash
// that starts at that drive's root, then components separated by single backslashes; a
// trailing backslash is allowed. The whole path is checked before anything changes. Then
// the drive is selected, the root entered, and every component entered in turn relative
// to the current directory; on a new install a component that cannot be entered is
// created first. Nothing is undone when a step fails: the drive and directory stay where
// the last good step left them, and directories already created stay on disk.
//
// Results:
//    0  done (an empty path changes nothing)
//   -1  the drive the path names could not be selected
//   -2  the drive's root could not be entered
//   -3  a missing directory could not be created
//   -4  a directory could not be entered (on an update install: any missing one)
//   -5  a forbidden character, two backslashes in a row, a colon other than the second
//       character, or a component longer than 65 characters
//
// A component is passed to the change- and make-directory services from a 66-byte
// buffer. A longer one can only come from a default directory in the install header
// (typing stops at the field's width); it is refused up front with -5, like the other
// shapes the services could not take, so that such a path changes nothing at all.
#include "ui/target_dir.hpp"

#include "platform/dos_services.hpp"
#include "ui/field.hpp"

namespace {

constexpr uint16_t kComponentBytes = 66;
constexpr uint16_t kMaxComponentLength = kComponentBytes - 1;
constexpr char kRootPath[] = "\\";

}  // namespace

bool target_dir_shape_is_acceptable(const char* path) {
    uint16_t component_length = 0;
    for (uint16_t index = 0; path[index] != 0; ++index) {
        uint8_t code = static_cast<uint8_t>(path[index]);
        if (is_forbidden_path_character(code)) return false;
        if (code == '\\' && path[index + 1] == '\\') return false;
        if (code == ':' && index != 1) return false;
        if (code == '\\' || code == ':') {
            component_length = 0;
        } else if (++component_length > kMaxComponentLength) {
            return false;
        }
    }
    return true;
}

namespace {

uint8_t upper_case(uint8_t code) {
    return code >= 'a' && code <= 'z' ? static_cast<uint8_t>(code - ('a' - 'A')) : code;
}

}  // namespace

int16_t enter_target_dir(const char* path, bool update_install) {
    if (path[0] == 0) return 0;
    if (!target_dir_shape_is_acceptable(path)) return -5;

    const char* rest = path;
    if (path[1] == ':') {
        // Any character before the colon names a drive: its code less that of 'A'. One
        // that is no letter, or a letter without a drive, is not read back and fails.
        int16_t drive = static_cast<int16_t>(upper_case(static_cast<uint8_t>(path[0])) - 'A');
        dos_select_drive(static_cast<uint8_t>(drive));
        if (static_cast<int16_t>(dos_get_drive()) != drive) return -1;
        rest = path + 2;
    }
    if (*rest == '\\') {
        if (dos_change_dir(kRootPath) != 0) return -2;
        ++rest;
    }
    while (*rest != 0) {
        char component[kComponentBytes];
        uint16_t length = 0;
        while (rest[length] != 0 && rest[length] != '\\' && length < kMaxComponentLength) {
            component[length] = rest[length];
            ++length;
        }
        component[length] = 0;
        rest += length;
        if (*rest == '\\') ++rest;
        if (dos_change_dir(component) == 0) continue;
        if (update_install) return -4;
        if (dos_make_dir(component) != 0) return -3;
        if (dos_change_dir(component) != 0) return -4;
    }
    return 0;
}
