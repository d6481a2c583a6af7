// output_file.cpp: whole-or-nothing output files.
#include "lib/output_file.hpp"

namespace pack {

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* why) {
    return host::write_output_file(path, bytes.data(), bytes.size(), host::OutputLink::follow, why);
}

bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    if (path == "-") return host::write_standard_output(bytes.data(), bytes.size(), why);
    return write_file_atomically(path, bytes, why);
}

std::string output_failure_line(const std::string& path, const std::string& why) {
    const std::string name = path == "-" ? "standard output" : path;
    if (why.compare(0, 3, "is ") == 0 || why.compare(0, 4, "its ") == 0) return name + ": " + why;
    return name + ": cannot be written (" + why + ")";
}

}  // namespace pack
