// psf_font.hpp: Linux console fonts (PSF 1 and 2, plain or gzip-compressed) for drawing
// screens as pictures.
//
// A console font is a row of bitmaps of one size plus, usually, a table that names the
// Unicode characters each bitmap draws. Pictures of the installer's screen look glyphs up
// by the Unicode character that the screen dump (or cp437_to_unicode) gives, so any font
// whose table covers code page 437 draws the screen as a PC would.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace shot {

struct PsfFont {
    int width = 0;   // pixels per glyph row
    int height = 0;  // rows per glyph
    int glyph_count = 0;
    int bytes_per_row = 0;
    std::vector<uint8_t> bitmaps;  // glyph_count glyphs, height rows each, leftmost pixel in bit 7
    std::unordered_map<char32_t, int> glyph_of_character;  // empty when the font has no table
};

// The font instub draws with unless told otherwise: INSTUB_FONT from the environment, or
// the 8x16 VGA-style font of Debian's console-data package.
std::string default_font_path();
constexpr const char* kDebianFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// Decodes a PSF 1 or PSF 2 font from its (uncompressed) bytes; false with error otherwise.
bool parse_psf_font(const std::vector<uint8_t>& bytes, PsfFont* font, std::string* error);

// Reads a .psf or .psf.gz file and decodes it; error names the file.
bool load_psf_font(const std::string& path, PsfFont* font, std::string* error);

// The glyph that draws the character: from the font's table, else (a font without a table
// is taken to be in code page 437 order) by its code page 437 byte. A character the font
// cannot draw gets the glyph of U+FFFD, else of "?"; -1 only when even that is missing.
int find_glyph(const PsfFont& font, char32_t character);

// Whether pixel (x, y) of the glyph is set; x from 0 at the left, y from 0 at the top.
bool glyph_pixel(const PsfFont& font, int glyph, int x, int y);

}  // namespace shot
