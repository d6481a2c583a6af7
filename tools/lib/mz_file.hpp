// mz_file.hpp: what DOS makes of a program file: whether its loader refuses it, runs it as
// an MZ program or as a .COM image, where the load image lies and whether the file holds it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mz_file {

struct Layout {
    uint64_t file_length = 0;
    uint32_t header_bytes = 0;  // the header area (word 8, in paragraphs)
    uint32_t pages = 0;         // word 4: 512-byte pages, the last one partly used
    uint64_t mz_length = 0;     // the file length the length words give
    uint8_t header[28] = {};    // the fixed header as read
};

// The load image as DOS loads it (the header area and anything past the length words left
// out), with one sized read of what the file holds of it.
bool read_load_image(int descriptor, const Layout& layout, std::vector<uint8_t>* image);

// What DOS does with a program file that 4Bh is asked to start, decided as its loader
// decides it. The preview follows MS-DOS 4.00, whose loader reads the fixed header and then
// the load image in pieces of up to 65,024 bytes; FreeDOS's differs where said (mz_file.cpp).
enum class Load : uint8_t {
    exe,      // loaded and started as an MZ program
    com,      // no MZ header: loaded and started as a .COM image
    refused,  // DOS answers with an error and starts nothing
    astray,   // loaded, but started where none of the program's code or memory is
};
struct LoadCheck {
    Load load = Load::refused;
    uint16_t dos_error = 0;  // refused: DOS's error code (8 not enough memory, 11 bad format)
    std::string why;         // not exe: one line on what DOS does and why
    std::string warning;     // exe: what DOS loads of a file that does not hold it all
    Layout layout;           // exe or astray: the header's words
};

// Checks the open file as DOS's loader would. Every command that starts or judges a program
// (run, verify, list, dosbox, qemu) takes the verdict from here.
LoadCheck check_load(int descriptor);
// The same for an open file already looked at (info: its fstat).
LoadCheck check_load(int descriptor, const struct stat& info);
// The same for a file by its path; a file that cannot be opened is refused with why set.
LoadCheck check_load(const std::string& path);

// What a runner needs of a program before it starts it: DOS's verdict on the file, and the
// title constant of its load image.
struct ProgramImage {
    LoadCheck check;
    std::string title;  // the 40 title characters, when the image has exactly one marker
};

// DOS finds the title constant in the load image it loads, never in the header area that
// carries the payload: a stored file holding the marker must not count. One sized read of
// the image, so that the cost does not grow with the payload. A file DOS does not load as an
// MZ program gives no title.
ProgramImage read_program_image(const std::string& path);
// The same for an open file already looked at (info: its fstat), which stays open.
ProgramImage read_program_image(int descriptor, const struct stat& info);

}  // namespace mz_file
