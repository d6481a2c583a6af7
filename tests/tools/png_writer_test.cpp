// png_writer_test.cpp: screen dumps read back, screens drawn with the console font in the
// PC colours, the cursor and bright backgrounds, and PNG files decoded again with libpng.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "tools/picture_fixture.hpp"

namespace {

using tool_test::decode_png;
using tool_test::pixel_at;

// A dump of a screen filled with one character in one attribute, with the given cursor
// line; cells listed in changes are set apart (column and row from 1).
struct CellChange {
    // Counted from 1 to 80, as the cursor line and the console count columns.
    int column;
    // Counted from 1 to 25.
    int row;
    // A Unicode code point, not a byte of the PC character set: 0x2592 for the shade, where the
    // console takes 0xB1.
    char32_t character;
    // Foreground colour in the low four bits, background in the high four: 0x1F is bright white on
    // blue.
    uint8_t attribute;
};

// Builds the 52 lines in the order the parser expects: 25 rows of characters in UTF-8, an empty
// line, 25 rows of 160 hex digits and the cursor line. Without changes or a cursor line it gives a
// uniform screen with a hidden cursor, so no underline disturbs the cell at 1,1.
std::string make_dump(char32_t fill, uint8_t attribute, const std::vector<CellChange>& changes,
                      const std::string& cursor_line = "cursor 1 1 hidden") {
    std::vector<char32_t> characters(shot::kScreenCells, fill);
    std::vector<uint8_t> attributes(shot::kScreenCells, attribute);
    for (const CellChange& change : changes) {
        // Column 40, row 12 becomes 11 * 80 + 39 = 919. Changes must lie on the screen, as the
        // index is used unchecked; when two name the same cell, the later one wins.
        int at = (change.row - 1) * shot::kScreenColumns + change.column - 1;
        characters[at] = change.character;
        attributes[at] = change.attribute;
    }
    // All the characters come before the first attribute, so the screen is walked twice.
    std::string dump;
    for (int row = 0; row < shot::kScreenRows; ++row) {
        for (int column = 0; column < shot::kScreenColumns; ++column)
            host::append_utf8(&dump, characters[row * shot::kScreenColumns + column]);
        dump += '\n';
    }
    dump += '\n';
    // Lower case matters: the parser refuses upper-case digits.
    static const char kHex[] = "0123456789abcdef";
    for (int row = 0; row < shot::kScreenRows; ++row) {
        for (int column = 0; column < shot::kScreenColumns; ++column) {
            uint8_t value = attributes[row * shot::kScreenColumns + column];
            // High half first, so 0x7E is written as "7e".
            dump += kHex[value >> 4];
            dump += kHex[value & 15];
        }
        dump += '\n';
    }
    return dump + cursor_line + "\n";
}

// The dump's lines, for cutting and changing one of them.
std::vector<std::string> lines_of(const std::string& text) {
    // Element n holds line n + 1 of the dump, without its newline: 0 to 24 are the characters, 25
    // the empty line, 26 to 50 the attributes and 51 the cursor line. The text must end in a
    // newline, as the result of make_dump does.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // An empty line gives an empty string and keeps its place, so the indexes after it still
        // match the line numbers.
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The inverse of lines_of: each line gets its newline back, the last one too, so an unchanged list
// gives the original dump byte for byte.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

const shot::PsfFont& debian_font() {
    // Shared by the tests of this file, so the font is read from disk once; the reference returned
    // stays valid until the program ends.
    static shot::PsfFont font;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        // After a failed load the flag stays false, and the next caller tries again and reports
        // the error in its own test. The check is an EXPECT because googletest's ASSERT macros
        // work only in functions that return void.
        loaded = shot::load_psf_font(shot::kDebianFontPath, &font, &error);
        EXPECT_TRUE(loaded) << error << " (install Debian's console-data)";
    }
    return font;
}

// Every pixel of the cell is the glyph's pixel in the foreground colour, the rest in the
// background colour; the underline rows in the foreground colour when cursor is true.
void expect_cell(const shot::Image& image, const shot::PsfFont& font, int column, int row,
                 char32_t character, uint32_t foreground, uint32_t background,
                 bool cursor = false) {
    int glyph = shot::find_glyph(font, character);
    // A failure here leaves only this helper, so the calling test goes on with its next cell.
    ASSERT_GE(glyph, 0);
    // Mismatches are counted and checked once, so a wrong cell gives one failure instead of up to
    // 128 for an 8 by 16 glyph.
    int mismatches = 0;
    for (int y = 0; y < font.height; ++y) {
        for (int x = 0; x < font.width; ++x) {
            // The underline fills the bottom kCursorRows rows over the full width of the cell,
            // whatever the glyph has there.
            bool lit = shot::glyph_pixel(font, glyph, x, y) ||
                       (cursor && y >= font.height - shot::kCursorRows);
            uint32_t expected = lit ? foreground : background;
            // The cell's top left pixel plus the offset inside it: with an 8 by 16 font, column
            // 40, row 10 starts at x 312, y 144. The comparison adds 0 or 1.
            mismatches += pixel_at(image, (column - 1) * font.width + x,
                                   (row - 1) * font.height + y) != expected;
        }
    }
    EXPECT_EQ(mismatches, 0) << "cell " << column << "," << row;
}

TEST(ScreenDump, ReadsCharactersAttributesAndCursor) {
    // The changes take the first cell, the last and one in the middle. The characters need one,
    // two and three bytes in UTF-8, so a parser that counted bytes as columns would put them in
    // the wrong cells.
    std::string dump = make_dump(
        U'\u2592', 0x7E, {{1, 1, U'D', 0x1F}, {80, 25, U'\u2554', 0x4E}, {40, 12, U'é', 0x8F}},
        "cursor 18 9 shown");
    shot::Screen screen;
    std::string error;
    ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
    EXPECT_EQ(screen.characters[0], U'D');
    EXPECT_EQ(screen.attributes[0], 0x1F);
    // The cell beside the changed one keeps the fill, which shows that the change stayed in its
    // own cell.
    EXPECT_EQ(screen.characters[1], 0x2592u);
    EXPECT_EQ(screen.attributes[1], 0x7E);
    // The last cell: 25 * 80 - 1.
    EXPECT_EQ(screen.characters[1999], 0x2554u);
    EXPECT_EQ(screen.attributes[1999], 0x4E);
    EXPECT_EQ(screen.characters[11 * 80 + 39], U'é');
    EXPECT_EQ(screen.attributes[11 * 80 + 39], 0x8F);
    // The cursor stays counted from 1, while the cell indexes count from 0.
    EXPECT_EQ(screen.cursor_column, 18);
    EXPECT_EQ(screen.cursor_row, 9);
    EXPECT_TRUE(screen.cursor_shown);
}

TEST(ScreenDump, ReadsWhatTheHostConsoleWrites) {
    host::RunSettings settings;
    host::begin_run(settings);
    // Taken before end_run, while the run whose screen it shows is still open.
    std::string dump = host::screen_dump();
    host::end_run();
    shot::Screen screen;
    std::string error;
    ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
    // Index 500 is column 21, row 7, on a screen nothing was written to: a space in light grey on
    // black.
    EXPECT_EQ(screen.attributes[500], 0x07);
    EXPECT_EQ(screen.characters[500], U' ');
    EXPECT_TRUE(screen.cursor_shown);
}

TEST(ScreenOfHost, TakesCellsAsUnicodeAndTheCursor) {
    host::RunSettings settings;
    host::begin_run(settings);
    console_set_wrap_advance(0);  // so that the bottom-right write does not scroll
    console_set_attribute(0x7E);
    console_move_cursor(1, 1);
    // The console takes bytes of the PC character set, code page 437: 0xB1 is the medium shade
    // U+2592, and 0xC9 below is the double corner U+2554.
    console_write_char(0xB1);
    console_set_attribute(0x1F);
    console_move_cursor(80, 25);
    console_write_char(0xC9);
    // Moved after the last write, because writing a character moves the cursor too.
    console_move_cursor(12, 7);
    console_set_cursor_shape(CursorShape::hidden);
    // The screen must be copied before end_run; the checks below then need only the copy.
    shot::Screen screen = shot::screen_of_host();
    host::end_run();
    EXPECT_EQ(screen.characters[0], 0x2592u);
    EXPECT_EQ(screen.attributes[0], 0x7E);
    EXPECT_EQ(screen.characters[1999], 0x2554u);
    EXPECT_EQ(screen.attributes[1999], 0x1F);
    // Setting an attribute colours later writes only, so the untouched neighbour is still a blank
    // in 0x07.
    EXPECT_EQ(screen.characters[1], U' ');
    EXPECT_EQ(screen.attributes[1], 0x07);
    EXPECT_EQ(screen.cursor_column, 12);
    EXPECT_EQ(screen.cursor_row, 7);
    EXPECT_FALSE(screen.cursor_shown);
}

TEST(ScreenDump, MalformedDumpsNameTheLine) {
    const std::vector<std::string> good = lines_of(make_dump(U' ', 0x07, {}));
    // Replaces one line in a copy, so the cases don't affect each other; the index is one less
    // than the line number in the expected error.
    auto changed = [&good](size_t index, const std::string& line) {
        std::vector<std::string> lines = good;
        lines[index] = line;
        return join(lines);
    };
    auto cut = [&good](size_t count) {
        return join(
            std::vector<std::string>(good.begin(), good.begin() + static_cast<long>(count)));
    };
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // Each text breaks one rule and leaves the lines before it valid, so the parser must get as
    // far as the named line. The upper-case row still has 160 digits, so only the case of its E is
    // wrong, and the bad UTF-8 row ends in a lead byte without its second byte.
    const Case cases[] = {
        {"empty", "", "line 1: the dump ends early"},
        {"no cursor line", cut(51), "line 52: the dump ends early"},
        {"short row", changed(2, std::string(79, ' ')), "line 3: fewer than 80 characters"},
        {"long row", changed(0, std::string(81, ' ')), "line 1: more than 80 characters"},
        {"bad UTF-8", changed(4, std::string(79, ' ') + "\xC3"), "line 5: malformed UTF-8"},
        {"no empty line", changed(25, "x"),
         "line 26: expected the empty line between the two halves"},
        {"short attributes", changed(26, std::string(158, '0')),
         "line 27: expected 160 hex digits"},
        {"upper-case hex", changed(30, "7E" + std::string(158, '0')),
         "line 31: expected lower-case hex digits"},
        {"cursor word", changed(51, "kursor 1 1 shown"),
         "line 52: expected \"cursor COLUMN ROW shown|hidden\""},
        {"cursor state", changed(51, "cursor 1 1 blinking"),
         "line 52: expected \"cursor COLUMN ROW shown|hidden\""},
        {"cursor extra", changed(51, "cursor 1 1 shown x"),
         "line 52: expected \"cursor COLUMN ROW shown|hidden\""},
        {"trailing text", join(good) + "more\n", "line 53: text after the cursor line"},
    };
    for (const Case& each : cases) {
        shot::Screen screen;
        std::string error;
        EXPECT_FALSE(shot::parse_screen_dump(each.text, &screen, &error)) << each.what;
        EXPECT_EQ(error, each.error) << each.what;
    }
}

TEST(RenderScreen, ShadeTitleAndBoxCellsAreTheFontsGlyphsInPcColours) {
    const shot::PsfFont& font = debian_font();
    std::string dump = make_dump(U'\u2592', 0x7E,
                                 {{30, 1, U'D', 0x1F},
                                  {16, 6, U'\u2554', 0x1E},
                                  {17, 6, U'\u2550', 0x1E},
                                  {40, 10, U'A', 0x4E},
                                  {41, 10, U'\u2591', 0x0F}});
    shot::Screen screen;
    std::string error;
    ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
    shot::Image image = shot::render_screen(screen, font);
    // 80 columns of 8 pixels, 25 rows of 16, and three bytes for each pixel.
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 400);
    ASSERT_EQ(image.pixels.size(), 640u * 400u * 3u);
    struct Case {
        int column;
        int row;
        char32_t character;
        uint32_t foreground;
        uint32_t background;
    };
    // The colours follow from the attribute: in 0x7E the E is yellow and the 7 light grey. The
    // cells at 1,1 and 80,25 are opposite corners, so a picture shifted by a row or column would
    // show.
    const Case cases[] = {
        {1, 1, U'\u2592', 0xFFFF55, 0xAAAAAA},  // the shaded background: yellow on light grey
        {80, 25, U'\u2592', 0xFFFF55, 0xAAAAAA},
        {30, 1, U'D', 0xFFFFFF, 0x0000AA},       // title: bright white on blue
        {16, 6, U'\u2554', 0xFFFF55, 0x0000AA},  // box drawing in the window: yellow on blue
        {17, 6, U'\u2550', 0xFFFF55, 0x0000AA},
        {40, 10, U'A', 0xFFFF55, 0xAA0000},       // selected entry: yellow on red
        {41, 10, U'\u2591', 0xFFFFFF, 0x000000},  // field: bright white on black
    };
    for (const Case& each : cases)
        expect_cell(image, font, each.column, each.row, each.character, each.foreground,
                    each.background);
}

TEST(RenderScreen, AttributeBit7IsABrightBackground) {
    const shot::PsfFont& font = debian_font();
    std::string dump = make_dump(U'x', 0x07, {{5, 5, U'x', 0x9E}, {6, 5, U'x', 0xF0}});
    shot::Screen screen;
    std::string error;
    ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
    shot::Image image = shot::render_screen(screen, font);
    // The high half of 0x9E is 9, bright blue. Were bit 7 taken as blinking, the background would
    // be colour 1, 0x0000AA.
    expect_cell(image, font, 5, 5, U'x', 0xFFFF55, 0x5555FF);
    expect_cell(image, font, 6, 5, U'x', 0x000000, 0xFFFFFF);
    // An unchanged cell, to show that the bright background ends with its own cell.
    expect_cell(image, font, 7, 5, U'x', 0xAAAAAA, 0x000000);
}

TEST(RenderScreen, ShownCursorIsAnUnderlineAndAHiddenOneIsNotDrawn) {
    const shot::PsfFont& font = debian_font();
    struct Case {
        const char* cursor_line;
        bool drawn;
    };
    // The same position both times, so only the last word decides whether the underline is drawn.
    const Case cases[] = {{"cursor 18 9 shown", true}, {"cursor 18 9 hidden", false}};
    for (const Case& each : cases) {
        std::string dump = make_dump(U' ', 0x0F, {}, each.cursor_line);
        shot::Screen screen;
        std::string error;
        ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
        shot::Image image = shot::render_screen(screen, font);
        expect_cell(image, font, 18, 9, U' ', 0xFFFFFF, 0x000000, each.drawn);
        // The cell to the right must have no underline, even when the cursor is shown.
        expect_cell(image, font, 19, 9, U' ', 0xFFFFFF, 0x000000, false);
    }
}

TEST(WritePng, DecodesToTheSamePixelsAndIsByteIdentical) {
    const shot::PsfFont& font = debian_font();
    test::TempDir dir;
    std::string dump = make_dump(U'\u2592', 0x7E, {{40, 12, U'\u2588', 0x1E}}, "cursor 3 3 shown");
    shot::Screen screen;
    std::string error;
    ASSERT_TRUE(shot::parse_screen_dump(dump, &screen, &error)) << error;
    shot::Image image = shot::render_screen(screen, font);
    ASSERT_TRUE(shot::write_png(dir / "one.png", image, &error)) << error;
    // The same image under another name: the bytes may depend on the pixels only.
    ASSERT_TRUE(shot::write_png(dir / "two.png", image, &error)) << error;
    std::string first = test::read_file(dir / "one.png");
    EXPECT_EQ(first, test::read_file(dir / "two.png"));
    // tIME and tEXt are the PNG chunks for a modification time and for text; a time would make
    // files written at different moments differ.
    EXPECT_EQ(first.find("tIME"), std::string::npos);
    EXPECT_EQ(first.find("tEXt"), std::string::npos);
    shot::Image decoded;
    // libpng does the decoding, so the writer is checked against an independent reader.
    ASSERT_TRUE(decode_png(dir / "one.png", &decoded));
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 400);
    EXPECT_TRUE(decoded.pixels == image.pixels);
}

TEST(WritePng, UnwritablePathIsReported) {
    shot::Image image;
    image.width = 1;
    image.height = 1;
    image.pixels = {0, 0, 0};
    std::string error;
    EXPECT_FALSE(shot::write_png("/nonexistent/dir/x.png", image, &error));
    EXPECT_EQ(error, "/nonexistent/dir/x.png: cannot be written (No such file or directory)");
}

}  // namespace
