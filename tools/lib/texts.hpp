// texts.hpp: the texts file, the packer's source for the payload's message sections.
//
// UTF-8 text (a BOM and the CR of CR LF are dropped), converted to code page 437:
//   [name]       the whole line: opens the message section "name"
//   @variant N   variant N's (1 to 4) section lookup starts at the next section header
//   ## ...       a comment
//   other lines  one line of the current section, escapes (%! %% %d %f %k %v) as written
// Empty lines at the end of a section are dropped; empty lines inside it are kept.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "lib/payload_builder.hpp"

namespace pack {

struct Texts {
    std::vector<Section> sections;
    std::vector<int> section_lines;              // the texts file's line of each header
    std::vector<std::vector<int>> line_numbers;  // the texts file's line of each section line
    std::array<size_t, 4> start_section{};       // per variant, the section its lookup starts at
    std::array<int, 4> variant_line{};           // line of the @variant naming it, 0 when none
    TextBlock block;                             // laid out from the above
};

// What is wrong with a text file that is no UTF-8 at all: UTF-16 or UTF-32, by their
// byte-order marks or by the NUL bytes their ASCII characters carry ("the file is UTF-16
// little-endian (...): save it as UTF-8"); empty otherwise.
std::string wrong_encoding(const std::string& text);

// Parses texts; on failure error is "FILE:LINE: what" with display_name as FILE.
bool parse_texts(const std::string& bytes, const std::string& display_name, Texts* texts,
                 std::string* error);

}  // namespace pack
