// test_support.hpp: temporary folders, files and subprocess runs for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/format.hpp"

namespace test {

// A fresh empty folder under the system's temporary directory, removed at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Every name in a host folder, hidden ones too (a temporary left behind starts with '.'),
// sorted.
std::vector<std::string> names_in(const std::string& folder);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs the program with the arguments, standard input from input, in the working directory.
ProcessResult run_process(const std::vector<std::string>& arguments, const std::string& input = "",
                          const std::string& working_dir = "");
// Whether the emulators' sandbox can be made on this host.
bool emulator_sandbox_works();
// Runs the built instub with the arguments (an emulator command gets --no-sandbox where
// the sandbox cannot be made).
ProcessResult run_instub(const std::vector<std::string>& arguments, const std::string& input = "",
                         const std::string& working_dir = "");

// One row of a screen dump's characters (from 1), as UTF-8.
std::string dump_row(const std::string& dump, int row);
// The attribute byte of a cell (from 1) in a screen dump.
int dump_attribute(const std::string& dump, int column, int row);
// The last line of a dump: "cursor COL ROW shown|hidden".
std::string dump_cursor(const std::string& dump);

// Deterministic bytes: a counter pattern packs well; a noise generator packs badly and
// fills the LZW dictionary within one 16384-byte piece (a reset in the encoder and decoder).
inline std::vector<uint8_t> pattern_bytes(size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<uint8_t>((index / 7 + seed) % 23 + 'A');
    return bytes;
}
inline std::vector<uint8_t> noise_bytes(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& each : bytes) {
        state = state * 1103515245u + 12345u;
        each = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Sets an MZ file's length words to its own size, so that a file cut for a test is not
// refused as cut before its payload is read: the payload ends early as on a damaged copy
// whose length words were made to match.
inline void match_mz_length_words(uint8_t* bytes, size_t size) {
    if (size < mz::kPageCountWord + 2) return;
    mz::store_length_words(bytes, static_cast<uint32_t>(size));
}
inline std::string with_matching_mz_length(std::string bytes) {
    match_mz_length_words(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    return bytes;
}

}  // namespace test
