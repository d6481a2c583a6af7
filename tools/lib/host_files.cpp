// host_files.cpp: the host file and name questions the emulator runners share.
#include "lib/host_files.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

namespace host_files {

// The text comes in by value, so the caller's string stays as it was. The cast to unsigned char is
// needed because toupper is undefined for negative values, which a plain char above 127 can be.
std::string upper(std::string text) {
    for (char& each : text)
        each = static_cast<char>(std::toupper(static_cast<unsigned char>(each)));
    return text;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// With a null second argument realpath allocates the result itself, so it is copied into a string
// and then freed here.
std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string result = resolved;
    std::free(resolved);
    return result;
}

}  // namespace host_files
