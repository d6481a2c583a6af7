// mz_file.hpp: what DOS makes of an MZ program file: where its load image lies, and
// whether the file holds all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mz_file {

struct Layout {
    uint64_t file_length = 0;
    uint32_t header_bytes = 0;  // the header area (word 8, in paragraphs)
    uint32_t pages = 0;         // word 4: 512-byte pages, the last one partly used
    uint64_t mz_length = 0;     // the file length the length words give
};

// Reads the fixed MZ header of the open file; false when the file is shorter than one or
// has no "MZ" (or "ZM") signature.
bool read_layout(int descriptor, Layout* layout);

// The bytes of code DOS would load and start that the file does not hold: the load image
// runs from the end of the header area to the length words' end. 0 for a whole file.
uint64_t missing_code_bytes(const Layout& layout);

// The load image as DOS loads it (the header area and anything past the length words left
// out), with one sized read of what the file holds of it.
bool read_load_image(int descriptor, const Layout& layout, std::vector<uint8_t>* image);

// The one-line refusal of a cut program, "cut: DOS would start N bytes of code that are not
// there", or empty when the file holds its whole load image.
std::string cut_refusal(const Layout& layout);

// What a runner needs of a program before it starts it: whether DOS could start it at all,
// and the title constant of its load image.
struct ProgramImage {
    std::string cut;    // the refusal of a cut program, else empty
    std::string title;  // the 40 title characters, when the image has exactly one marker
};

// DOS finds the title constant in the load image it loads, never in the header area that
// carries the payload: a stored file holding the marker must not count. One sized read of
// the image, so that the cost does not grow with the payload. A file that cannot be read
// as an MZ program gives neither.
ProgramImage read_program_image(const std::string& path);

}  // namespace mz_file
