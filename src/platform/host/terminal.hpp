// terminal.hpp: the pure parts of the terminal front end, for terminal.cpp and its tests.
//
// Input: the bytes a terminal sends for keys become BIOS keystrokes. Output: the 80x25
// cells become the cursor moves, SGR colour changes and UTF-8 glyphs that bring the
// terminal from what it shows to what the console holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.hpp"

namespace host {

// How long the rest of an escape sequence may take to arrive after its Esc; a lone Esc
// is a keystroke of its own once this passes with nothing more.
constexpr int kEscapeTimeoutMs = 50;

// The console's size in cells.
constexpr int kTerminalColumns = 80;
constexpr int kTerminalRows = 25;

// The result of decoding the front of a terminal's input.
struct KeyDecode {
    // Bytes used; 0 when the bytes are the start of a sequence that needs more.
    size_t consumed;
    // False when the bytes used stand for no keystroke (an unknown sequence, a
    // character without a code page 437 form, a stray byte).
    bool has_key;
    Keystroke key;
};

// Decodes the first keystroke in bytes[0, length). With input_ended (no more bytes came
// within kEscapeTimeoutMs), an unfinished sequence is decoded as far as it goes: an Esc
// on its own, or dropped bytes of a broken UTF-8 character. Never consumes 0 bytes
// when input_ended is true and length > 0.
KeyDecode decode_terminal_key(const uint8_t* bytes, size_t length, bool input_ended);

// The SGR sequence that selects an attribute's colours: PC foreground (low nibble) and
// background (high nibble, bit 7 taken as bright background, never as blink) as the 16
// ANSI colours.
std::string sgr_for_attribute(uint8_t attribute);

// What a terminal shows of the console, as far as the painter knows.
struct TerminalPicture {
    Cell cells[kTerminalRows][kTerminalColumns];
    int cursor_column = 1;  // screen coordinates from 1
    int cursor_row = 1;
    bool cursor_visible = true;
    // False: the terminal's content is unknown and every cell is drawn.
    bool known = false;
};

// Appends to out what turns the terminal from *shown into wanted (whose known is
// ignored) and makes *shown equal to wanted. Unchanged cells are not written; the real
// cursor ends at wanted's cursor, shown or hidden as it says.
void paint_terminal(const TerminalPicture& wanted, TerminalPicture* shown, std::string* out);

// Gives the terminal back as it was before terminal_open (modes, screen, cursor, line
// settings), from anywhere: async-signal-safe, for a handler that ends the process with
// _exit. Nothing when the terminal front end is not active.
void terminal_give_back();

// Like terminal_open, over the given descriptors (a pseudo-terminal in tests).
bool terminal_open_on(int input_fd, int output_fd, std::string* error);

}  // namespace host
