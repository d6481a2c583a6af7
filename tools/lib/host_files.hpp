// host_files.hpp: small questions about the host's files and names that the emulator
// runners ask alike.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How a positioned read of an exact count ended.
enum class ReadAt {
    done,    // every byte is in
    ended,   // the file ended first (it is shorter, or it shrank)
    failed,  // a read failed; errno says why
};
// pread until size bytes from offset are in, going on after EINTR and short reads.
ReadAt read_at(int descriptor, std::uint64_t offset, void* data, std::size_t size);
// pwrite until size bytes are at offset, going on after EINTR and short writes.
bool write_at(int descriptor, std::uint64_t offset, const void* data, std::size_t size);

}  // namespace host_files
