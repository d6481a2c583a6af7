// output_file.hpp: writing a tool's output whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whole_output.hpp"

namespace pack {

// Writes bytes to path as host::write_output_file does for a name the user gave: a regular
// file is replaced atomically, a symbolic link is written through to its target, and a
// device, FIFO, socket or folder is refused and left as it was. why gets what is wrong.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* why);

// The same, with "-" for standard output.
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why);

// The one line for an output that could not be written: "PATH: what is wrong", with the
// system's reasons in brackets after "cannot be written".
std::string output_failure_line(const std::string& path, const std::string& why);

}  // namespace pack
