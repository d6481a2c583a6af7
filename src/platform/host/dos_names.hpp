// dos_names.hpp (host): DOS's rules for names, and the host form of a DOS name.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The DOS error codes the host's services answer with (host::last_dos_error()).
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;

// The name DOS makes of one path component (code page 437 bytes, not "." or ".."): cut to
// 8 + 3, upper-cased, the trailing dot and blanks gone. 0, or the DOS error of the call.
// A name with a leading blank is one (FreeDOS makes it); MS-DOS refuses it in a path, which
// the walk of a path checks (leading_blank_refused()), so that a folder's listing and a
// copy back still see such a name where a kernel made one.
uint16_t dos_name_of_component(const std::string& component, std::string* dos_name);
// The host file name of a DOS name: its code page 437 bytes as UTF-8.
std::string host_name_of(const std::string& dos_name);
// The DOS name a host file name stands for; false when DOS cannot see that name.
bool dos_name_of_host(const std::string& host_name, std::string* dos_name);
// A device's name (standard or a common driver's), which the host never makes a file of.
bool is_device_name(const std::string& dos_name);

}  // namespace host
