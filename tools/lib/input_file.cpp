// input_file.cpp: the packer's inputs opened without blocking, sized, then read at once.
#include "lib/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/host_files.hpp"

namespace pack {

// The result is reset first, so after a failure descriptor is -1 and the caller has nothing to
// close.
bool open_input(const std::string& path, InputFile* input, std::string* why) {
    *input = InputFile();
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one for ever.
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // fstat asks about the file already opened. A stat of the path could describe another file if
    // the name were replaced in between.
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        *why = std::strerror(errno);
        close(descriptor);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = S_ISDIR(info.st_mode) ? "a folder, not a regular file" : "not a regular file";
        close(descriptor);
        return false;
    }
    input->descriptor = descriptor;
    input->size = static_cast<uint64_t>(info.st_size);
    input->modified = info.st_mtime;
    input->identity = FileIdentity{info.st_dev, info.st_ino};
    return true;
}

bool read_input(const InputFile& input, std::vector<uint8_t>* bytes, std::string* why) {
    // Sized once, then read straight into place: no growth, no second copy.
    bytes->resize(input.size);
    switch (host_files::read_at(input.descriptor, 0, bytes->data(), bytes->size())) {
        case host_files::ReadAt::done:
            break;
        case host_files::ReadAt::failed:
            *why = std::strerror(errno);
            return false;
        case host_files::ReadAt::ended:
            *why = "the file shrank while it was read";
            return false;
    }
    return true;
}

bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                       std::string* why, FileIdentity* identity) {
    InputFile input;
    if (!open_input(path, &input, why)) return false;
    bool good = true;
    // The limit is checked before read_input makes room for the bytes, so an oversized file costs
    // no memory.
    if (input.size > max_bytes) {
        *why = std::to_string(input.size) + " bytes, over the " + std::to_string(max_bytes) +
               " it may have";
        good = false;
    }
    good = good && read_input(input, bytes, why);
    if (good && identity != nullptr) *identity = input.identity;
    // Reached on success and on failure alike once the file is open, so the descriptor does not
    // leak.
    close(input.descriptor);
    return good;
}

bool identity_of(const std::string& path, FileIdentity* identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    *identity = FileIdentity{info.st_dev, info.st_ino};
    return true;
}

}  // namespace pack
