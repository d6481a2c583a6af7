// host_files.hpp: small questions about the host's files and names that the emulator
// runners ask alike.
#pragma once

#include <string>

namespace host_files {

// The text with a to z made A to Z (bytes above 127 stay as they are).
std::string upper(std::string text);
// True when path names a directory (after links).
bool is_directory(const std::string& path);
// True when path names a regular file (after links).
bool is_file(const std::string& path);
// The absolute path with links and "." and ".." resolved; empty when it cannot be resolved
// (the path does not exist, for instance).
std::string real_path(const std::string& path);

}  // namespace host_files
