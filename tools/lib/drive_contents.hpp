// drive_contents.hpp: what a DOS drive holds, as DOS stored it, apart from where it is kept
// (a host folder, a disk image, a staging folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

// One file or folder a DOS drive holds, as DOS stored it.
struct DriveEntry {
    std::string path;  // below the root, components joined by '\', raw code page 437 bytes
    bool directory = false;
    std::uint8_t attributes = 0;  // the DOS attribute byte
    std::uint16_t dos_date = 0;
    std::uint16_t dos_time = 0;
    std::vector<std::uint8_t> data;  // files only
};
using DriveContents = std::vector<DriveEntry>;

}  // namespace runner
