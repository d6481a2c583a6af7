// host_screen.hpp: the host console's cells and cursor, and the screen dump.
//
// The host console is an 80x25 array of (character, attribute) cells, in screen
// coordinates from 1.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

Cell cell(int column, int row);
int cursor_column();
int cursor_row();
bool cursor_visible();
// The dump format: 25 rows of 80 characters (CP437 as UTF-8, NUL as a blank), an empty
// line, 25 rows of 80 two-digit lower-case hex attributes, "cursor COL ROW shown|hidden".
std::string screen_dump();
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

}  // namespace host
