// dos_names.hpp (host): DOS's rules for names, and the host form of a DOS name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// Adds the host names of a folder (an open descriptor, which stays open) to names, by the
// DOS name each stands for, as the host's services see them: a name DOS cannot see is left
// out, and of two host names for one DOS name the one in DOS's own case wins, else the
// first listed. raw: each host name by itself. False when the folder cannot be listed.
// (Read by getdents64 on a descriptor of its own, so that the folder's offset stays: a
// directory stream would take three more calls for its set-up.)
template <typename NameMap>
bool list_dos_names(int folder, NameMap* names, bool raw = false) {
    int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        ssize_t got = getdents64(listing, buffer, sizeof buffer);
        if (got < 0) {
            close(listing);
            return false;
        }
        if (got == 0) break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string dos_name = name;
            if (!raw && !dos_name_of_host(name, &dos_name)) continue;
            auto found = names->find(dos_name);
            if (found == names->end() || name == host_name_of(dos_name)) (*names)[dos_name] = name;
        }
    }
    close(listing);
    return true;
}

}  // namespace host
