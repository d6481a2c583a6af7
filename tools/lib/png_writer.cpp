// png_writer.cpp: draws an 80x25 text screen with a console font and writes it as a PNG.
#include "lib/png_writer.hpp"

#include "lib/input_file.hpp"

#include "lib/messages.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/host.hpp"
#include "platform/host/whole_output.hpp"

namespace shot {

namespace {
// Far more than a screen dump takes (25 rows of 80 characters of up to 3 bytes, and 25
// of 160 hex digits).
constexpr uint64_t kMaxDumpBytes = 1u << 20;
}  // namespace
namespace {

// Turns a screen, taken from a text dump or from the host console, into an RGB image and then into
// a PNG file. parse_screen_dump and screen_of_host both fill a Screen, render_screen looks up a
// glyph for each cell and paints it, and write_png hands the pixel rows to libpng; write_dump_png
// runs the path from dump file to picture. Failures come back as false with a text in error, and
// libpng's own errors join that route through a longjmp into encode_png. Cells are indexed from 0,
// while dump lines and cursor positions count from 1.
constexpr int kDumpTextLines = kScreenRows;
constexpr int kDumpAttributeFirstLine = kScreenRows + 2;  // after the characters and one empty line
constexpr int kDumpCursorLine = kScreenRows * 2 + 2;

// A capital letter gives -1 like any other character that is not a digit here, so an attribute has
// one spelling in a dump.
int hex_digit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// The line must hold exactly four words: a fifth one, or a number that does not parse, fails it.
// The screen is changed after the last check, so a rejected line leaves the cursor as it was.
bool parse_cursor_line(const std::string& line, Screen* screen) {
    std::istringstream words(line);
    std::string keyword;
    std::string visibility;
    std::string extra;
    int column = 0;
    int row = 0;
    if (!(words >> keyword >> column >> row >> visibility) || (words >> extra)) return false;
    if (keyword != "cursor" || (visibility != "shown" && visibility != "hidden")) return false;
    screen->cursor_column = column;
    screen->cursor_row = row;
    screen->cursor_shown = visibility == "shown";
    return true;
}

// Pixels lie row after row, three bytes each, red first. In a picture 640 pixels wide, x = 1 and y
// = 1 give (640 + 1) * 3 = 1923. The caller keeps x and y inside the image.
void set_pixel(Image* image, int x, int y, uint32_t colour) {
    size_t at = (static_cast<size_t>(y) * image->width + x) * 3;
    image->pixels[at] = static_cast<uint8_t>(colour >> 16);
    image->pixels[at + 1] = static_cast<uint8_t>(colour >> 8);
    image->pixels[at + 2] = static_cast<uint8_t>(colour);
}

// libpng reports errors by longjmp; the message is kept for the caller.
struct PngErrorState {
    std::jmp_buf jump;
    std::string message;
};

// libpng requires that an error handler does not return, so this one leaves through the jump
// buffer. The message is stored before the jump, and encode_png must still be running, since the
// jump lands in its frame.
void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    state->message = message;
    std::longjmp(state->jump, 1);
}

// An empty handler replaces libpng's default one, which prints to standard error. A warning does
// not fail the write.
void on_png_warning(png_structp, png_const_charp) {}

// Kept apart from write_png so that no object with a destructor lives in the frame that
// setjmp returns into twice.
bool encode_png(std::FILE* file, const Image& image, const std::vector<png_bytep>& rows,
                PngErrorState* state) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (png == nullptr) {
        state->message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // A failure here shows as a null result, before the jump target is set. The write struct
    // already exists and has to be freed.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        state->message = "out of memory";
        return false;
    }
    // setjmp gives 0 when first called and 1 after an error in a libpng call below, which then
    // ends here with both structs freed.
    if (setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Fixed settings, so that equal screens give byte-identical files on every machine
    // with the same libpng and zlib.
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The cast satisfies libpng's non-const parameter; writing does not change the pixels.
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool parse_screen_dump(const std::string& text, Screen* screen, std::string* error) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Both count checks come first, so that the fixed line indexes below exist.
    if (lines.size() < static_cast<size_t>(kDumpCursorLine))
        return fail(error, static_cast<int>(lines.size()) + 1, "the dump ends early");
    if (lines.size() > static_cast<size_t>(kDumpCursorLine))
        return fail(error, kDumpCursorLine + 1, "text after the cursor line");

    for (int row = 0; row < kDumpTextLines; ++row) {
        const std::string& line = lines[row];
        size_t at = 0;
        int column = 0;
        while (at < line.size()) {
            int32_t character = host::next_utf8(line, &at);
            if (character < 0) return fail(error, row + 1, "malformed UTF-8");
            // Tested before the store: an 81st character would otherwise land in the next row's
            // first cell, or past the array in the last row.
            if (column == kScreenColumns) return fail(error, row + 1, "more than 80 characters");
            screen->characters[row * kScreenColumns + column] = static_cast<char32_t>(character);
            ++column;
        }
        if (column != kScreenColumns) return fail(error, row + 1, "fewer than 80 characters");
    }
    if (!lines[kDumpTextLines].empty())
        return fail(error, kDumpTextLines + 1, "expected the empty line between the two halves");
    for (int row = 0; row < kScreenRows; ++row) {
        int line_number = kDumpAttributeFirstLine + row;
        const std::string& line = lines[line_number - 1];
        if (line.size() != kScreenColumns * 2)
            return fail(error, line_number, "expected 160 hex digits");
        for (int column = 0; column < kScreenColumns; ++column) {
            int high = hex_digit(line[column * 2]);
            int low = hex_digit(line[column * 2 + 1]);
            if (high < 0 || low < 0)
                return fail(error, line_number, "expected lower-case hex digits");
            // The first digit is the background and the second the foreground: "1f" gives 1 << 4 |
            // 15 = 0x1F, white on blue.
            screen->attributes[row * kScreenColumns + column] =
                static_cast<uint8_t>(high << 4 | low);
        }
    }
    if (!parse_cursor_line(lines[kDumpCursorLine - 1], screen))
        return fail(error, kDumpCursorLine, "expected \"cursor COLUMN ROW shown|hidden\"");
    return true;
}

Screen screen_of_host() {
    Screen screen;
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            host::Cell cell = host::cell(column, row);
            // The host counts cells from 1 and the arrays from 0: column 80 of row 25 becomes 24 *
            // 80 + 79 = 1999, the last cell.
            int at = (row - 1) * kScreenColumns + column - 1;
            screen.characters[at] = host::cp437_to_unicode(cell.character);
            screen.attributes[at] = cell.attribute;
        }
    }
    screen.cursor_column = host::cursor_column();
    screen.cursor_row = host::cursor_row();
    screen.cursor_shown = host::cursor_visible();
    return screen;
}

// The image size follows from the font, and the loops paint each pixel once, as cells neither
// overlap nor leave gaps.
Image render_screen(const Screen& screen, const PsfFont& font) {
    Image image;
    image.width = kScreenColumns * font.width;
    image.height = kScreenRows * font.height;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            int at = row * kScreenColumns + column;
            uint8_t attribute = screen.attributes[at];
            uint32_t foreground = kPcPalette[attribute & 0x0F];
            uint32_t background = kPcPalette[attribute >> 4];
            // This is -1 when the font has neither the character nor a replacement; such a cell
            // shows its background, plus the underline if the cursor is there.
            int glyph = find_glyph(font, screen.characters[at]);
            bool cursor_here = screen.cursor_shown && screen.cursor_column == column + 1 &&
                               screen.cursor_row == row + 1;
            for (int y = 0; y < font.height; ++y) {
                bool underline = cursor_here && y >= font.height - kCursorRows;
                for (int x = 0; x < font.width; ++x) {
                    // The glyph test guards glyph_pixel, which would compute an index from -1. The
                    // underline wins over the glyph's own pixels.
                    bool lit = underline || (glyph >= 0 && glyph_pixel(font, glyph, x, y));
                    set_pixel(&image, column * font.width + x, row * font.height + y,
                              lit ? foreground : background);
                }
            }
        }
    }
    return image;
}

bool write_png(const std::string& path, const Image& image, std::string* error,
               host::OutputLink link) {
    // Encoded in memory first, so that the file is written whole or not at all, as every
    // output is, and never by opening whatever the name holds.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (file == nullptr) {
        *error = path + ": cannot be written (out of memory)";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[y] =
            const_cast<png_bytep>(image.pixels.data()) + static_cast<size_t>(y) * image.width * 3;
    PngErrorState state;
    bool good = encode_png(file, image, rows, &state);
    good = std::fclose(file) == 0 && good;
    if (!good)
        *error = path + ": cannot be written" + (state.message.empty() ? "" : ": " + state.message);
    else if (path == "-" && link == host::OutputLink::follow)
        good = host::write_standard_output(buffer, size, error);
    else
        good = host::write_output_line(path, buffer, size, link, error);
    std::free(buffer);
    return good;
}

bool write_dump_png(const std::string& dump_path, const std::string& png_path, const PsfFont& font,
                    std::string* error, host::OutputLink link) {
    // A dump is about 10 KB; a FIFO, a device or a huge file named as one is refused
    // before anything is read.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!pack::read_regular_file(dump_path, kMaxDumpBytes, &bytes, &why)) {
        *error = dump_path + ": cannot be read: " + why;
        return false;
    }
    Screen screen;
    if (!parse_screen_dump(std::string(bytes.begin(), bytes.end()), &screen, &why)) {
        *error = messages::at_file_line(dump_path, why);
        return false;
    }
    return write_png(png_path, render_screen(screen, font), error, link);
}

}  // namespace shot
