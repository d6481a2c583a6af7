// whole_output.cpp: whole-or-nothing output files that replace only regular files.
#include "whole_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool g_output_failed = false;

// As many hops as the kernel follows before it reports a loop.
constexpr int kMaxLinkHops = 40;

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "no regular file";
}

bool write_all(int descriptor, const void* bytes, size_t size, std::string* why) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = write(descriptor, from + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *why = wrote < 0 ? std::strerror(errno) : "short write";
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool final_output_name(const std::string& path, OutputLink link, std::string* final_name,
                       std::string* why) {
    std::string name = path;
    for (int hop = 0; link == OutputLink::follow; ++hop) {
        struct stat info;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (hop == kMaxLinkHops) {
            *why = "its symbolic links go round in a loop";
            return false;
        }
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            *why = length < 0 ? std::strerror(errno) : "its symbolic link changed while read";
            return false;
        }
        target.resize(static_cast<size_t>(length));
        name = target[0] == '/' ? target : folder_of(name) + "/" + target;
    }
    *final_name = name;
    return true;
}

std::string refusal_of_existing_output(const std::string& final_name) {
    struct stat info;
    if (lstat(final_name.c_str(), &info) != 0) return "";
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return "";
    return "is " + kind_of(info.st_mode) + ", not a regular file; left as it is";
}

std::string output_refusal(const std::string& path, OutputLink link) {
    // What a link the user named finally stands for, however it gets there (/dev/stdout
    // leads through /proc to a pipe or a terminal that no path names).
    struct stat target;
    if (link == OutputLink::follow && stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return "is " + kind_of(target.st_mode) + ", not a regular file; left as it is";
    std::string name;
    std::string why;
    if (!final_output_name(path, link, &name, &why)) return why;
    return refusal_of_existing_output(name);
}

bool write_output_file(const std::string& path, const void* bytes, size_t size, OutputLink link,
                       std::string* why) {
    std::string refusal = output_refusal(path, link);
    if (!refusal.empty()) {
        *why = refusal;
        return false;
    }
    std::string name;
    if (!final_output_name(path, link, &name, why)) return false;
    // A short name of its own in the output's folder, not the output's name with a suffix,
    // so that an output name near the 255-byte limit still has a temporary beside it.
    std::string temporary = folder_of(name) + "/.instub-XXXXXX";
    int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode of the file it replaces, or the one
    // a plain create would.
    struct stat existing;
    mode_t mode;
    if (lstat(name.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
    bool good = write_all(descriptor, bytes, size, why);
    if (close(descriptor) != 0 && good) {
        *why = std::strerror(errno);
        good = false;
    }
    if (good) {
        // What the name holds may have changed since it was checked: rename replaces it
        // without opening it, so even then nothing blocks; a folder makes rename fail.
        if (rename(temporary.c_str(), name.c_str()) == 0) return true;
        *why = std::strerror(errno);
    }
    unlink(temporary.c_str());
    return false;
}

bool write_output_line(const std::string& path, const void* bytes, size_t size, OutputLink link,
                       std::string* error) {
    std::string why;
    if (write_output_file(path, bytes, size, link, &why)) return true;
    bool refusal = why.compare(0, 3, "is ") == 0 || why.compare(0, 4, "its ") == 0;
    *error = path + ": " + (refusal ? why : "cannot be written (" + why + ")");
    g_output_failed = true;
    return false;
}

bool any_output_failed() {
    return g_output_failed;
}

bool write_standard_output(const void* bytes, size_t size, std::string* why) {
    return write_all(STDOUT_FILENO, bytes, size, why);
}

}  // namespace host
