// output_file.hpp: writing a tool's output whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// Writes bytes to a temporary file beside path and renames it over path, so that a failed
// run leaves no output and never a half-written one. why gets the system's reason.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* why);

}  // namespace pack
