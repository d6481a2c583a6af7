// host_cp437.hpp: code page 437 and UTF-8, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The Unicode code point shown for a code page 437 byte (0 and 0x20 both as blank).
char32_t cp437_to_unicode(uint8_t code);
// Appends the UTF-8 form of the code point.
void append_utf8(std::string* out, char32_t code_point);
// The code page 437 byte for a code point, or -1 when it has none.
int unicode_to_cp437(char32_t code_point);
// DOS's upper case of a code page 437 byte in a name: a to z as everywhere, and the
// accented small letters as the DOS kernels map them. The one table for the host's
// services and the packer's prediction of what DOS makes of a name.
uint8_t cp437_upper_case(uint8_t code);
// Decodes one UTF-8 sequence at text[*index], advancing it; -1 for malformed input.
int32_t next_utf8(const std::string& text, size_t* index);

}  // namespace host
