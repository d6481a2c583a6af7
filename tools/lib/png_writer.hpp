// png_writer.hpp: pictures of the installer's 80x25 text screen, as PNG files.
//
// A picture is what a VGA text screen shows: each cell is one glyph of the console font
// (8x16 pixels with the default font, so 640x400 in all), drawn in the cell's foreground
// colour on its background colour from the 16 standard PC colours. Two choices of the
// picture, since a still image cannot show everything a real screen does:
// - attribute bit 7 is taken as the bright-background bit (the 16-background-colour mode),
//   not as blinking: a background of 8 to 15 is drawn in the bright colours;
// - a cursor that the screen shows is drawn as an underline over the cell's last two pixel
//   rows (rows 14 and 15 of a 16-row cell) in the cell's foreground colour; a hidden one
//   is not drawn.
// Output depends only on the screen and the font: no time stamps or text chunks are written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "platform/host/whole_output.hpp"

#include "lib/psf_font.hpp"

namespace shot {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;
constexpr int kCursorRows = 2;  // an underline cursor covers the cell's last two pixel rows

// The standard VGA text palette, as 0xRRGGBB, in attribute order.
constexpr std::array<uint32_t, 16> kPcPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// One screen, as a dump shows it: the Unicode character of every cell (code page 437
// already turned into Unicode), row by row from the top-left, and the cursor.
struct Screen {
    std::array<char32_t, kScreenCells> characters{};
    std::array<uint8_t, kScreenCells> attributes{};
    int cursor_column = 1;  // from 1
    int cursor_row = 1;     // from 1
    bool cursor_shown = false;
};

// Reads a screen dump (the format of host::screen_dump); false with error "line N: what
// is wrong".
bool parse_screen_dump(const std::string& text, Screen* screen, std::string* error);

// The host console's current cells and cursor.
Screen screen_of_host();

// An RGB picture, three bytes per pixel, rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

Image render_screen(const Screen& screen, const PsfFont& font);

// Writes the picture as an 8-bit RGB PNG, whole or not at all, refusing a name that holds
// a device, FIFO, socket or folder (host::write_output_file); false with error naming the
// file. link = replace for a name the tool chose inside a folder.
bool write_png(const std::string& path, const Image& image, std::string* error,
               host::OutputLink link = host::OutputLink::follow);

// Reads a dump file and writes its picture; false with error naming the file at fault.
bool write_dump_png(const std::string& dump_path, const std::string& png_path, const PsfFont& font,
                    std::string* error, host::OutputLink link = host::OutputLink::follow);

}  // namespace shot
