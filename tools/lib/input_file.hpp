// input_file.hpp: reading the packer's inputs, regular files only, sized before they are read.
//
// A FIFO or device named as an input would block or never end, and a file read without
// knowing its size can exhaust memory before anything is checked; so every input is opened
// without blocking, checked to be a regular file of an acceptable size, and then read with
// one sized read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace pack {

// Which file an input was, so that an output naming it (by any path or link) is noticed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// What an opened input is, before any byte of it is read.
struct InputFile {
    int descriptor = -1;
    uint64_t size = 0;
    time_t modified = 0;  // seconds since the epoch
    FileIdentity identity;
};

// Opens path for reading without blocking on a FIFO or device. False with why set when
// it cannot be opened or is not a regular file; the caller closes descriptor.
bool open_input(const std::string& path, InputFile* input, std::string* why);

// Reads the whole of an opened input (input.size bytes, checked by the caller) into
// bytes; false with why set when the file ends early or a read fails.
bool read_input(const InputFile& input, std::vector<uint8_t>* bytes, std::string* why);

// open_input and read_input for a file of at most max_bytes; closes what it opened. The
// identity of the file read goes to identity when given.
bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                       std::string* why, FileIdentity* identity = nullptr);

// The identity of the file path names now (links followed); false when there is none.
bool identity_of(const std::string& path, FileIdentity* identity);

}  // namespace pack
