// shot_command_test.cpp: `instub shot` end to end: the picture of a dump file decoded back
// with libpng, its errors and exit statuses, and `instub --version`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/psf_font.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "tools/picture_fixture.hpp"

namespace {

using tool_test::decode_png;
using tool_test::pixel_at;

// The frame as the installer paints it: shade in 7e, the title row in 1f, the key-help row
// in 17, and the message window in 1e with a box-drawing line at its top.
std::string frame_dump() {
    std::string dump;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            // Later tests override earlier ones: shade everywhere, then blanks in the top and
            // bottom rows, then the window.
            char32_t character = 0x2592;
            if (row == 1 || row == 25) character = U' ';
            // The window is 50 columns by 15 rows. Its top row is the double line U+2550 from edge
            // to edge, without corners, and the rest is blank.
            if (row >= 6 && row <= 20 && column >= 16 && column <= 65)
                character = row == 6 ? 0x2550 : U' ';
            host::append_utf8(&dump, character);
        }
        dump += '\n';
    }
    dump += '\n';
    // The attributes repeat the same ranges as the characters above; a change to the window's
    // place must be made in both loops.
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const char* attribute = "7e";
            if (row == 1) attribute = "1f";
            if (row == 25) attribute = "17";
            if (row >= 6 && row <= 20 && column >= 16 && column <= 65) attribute = "1e";
            dump += attribute;
        }
        dump += '\n';
    }
    // With the cursor hidden, no underline is drawn into the cells compared later.
    return dump + "cursor 1 1 hidden\n";
}

TEST(ShotCommand, DrawsTheFrameWithTheFontsShadeAndBoxGlyphs) {
    shot::PsfFont font;
    std::string error;
    // The test loads the font itself to know the expected glyphs. The command gets no --font
    // below, so the picture matches only if its default font has the same glyphs.
    ASSERT_TRUE(shot::load_psf_font(shot::kDebianFontPath, &font, &error)) << error;
    test::TempDir dir;
    test::write_file(dir / "frame.txt", frame_dump());
    test::ProcessResult result =
        test::run_instub({"shot", dir / "frame.txt", "-o", dir / "frame.png"});
    // Fatal, because without a picture there is nothing to decode.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    shot::Image picture;
    ASSERT_TRUE(decode_png(dir / "frame.png", &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 400);
    struct Case {
        const char* what;
        int column;
        int row;
        char32_t character;
        uint32_t foreground;
        uint32_t background;
    };
    // One cell from each area of the frame, away from its borders except for the box line, which
    // is only one row high.
    const Case cases[] = {
        {"shade", 3, 3, 0x2592, 0xFFFF55, 0xAAAAAA},
        {"title", 40, 1, U' ', 0xFFFFFF, 0x0000AA},
        {"key help", 40, 25, U' ', 0xAAAAAA, 0x0000AA},
        {"box line", 30, 6, 0x2550, 0xFFFF55, 0x0000AA},
        {"window", 30, 12, U' ', 0xFFFF55, 0x0000AA},
    };
    for (const Case& each : cases) {
        int glyph = shot::find_glyph(font, each.character);
        int mismatches = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                uint32_t expected =
                    shot::glyph_pixel(font, glyph, x, y) ? each.foreground : each.background;
                // The box line's cell at column 30, row 6 covers x 232 to 239 and y 80 to 95. The
                // count gives one failure for a wrong cell, not one for each pixel.
                mismatches += pixel_at(picture, (each.column - 1) * 8 + x,
                                       (each.row - 1) * 16 + y) != expected;
            }
        EXPECT_EQ(mismatches, 0) << each.what;
    }
}

TEST(ShotCommand, SameDumpGivesTheSameBytes) {
    test::TempDir dir;
    test::write_file(dir / "frame.txt", frame_dump());
    // Two separate processes draw the same dump, so anything that varied from run to run, such as
    // a time, would show as a difference in the bytes.
    ASSERT_EQ(test::run_instub({"shot", dir / "frame.txt", "-o", dir / "a.png"}).status, 0);
    ASSERT_EQ(test::run_instub({"shot", dir / "frame.txt", "-o", dir / "b.png"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "a.png"), test::read_file(dir / "b.png"));
}

TEST(ShotCommand, FailuresGiveOneLineAndTheirStatus) {
    test::TempDir dir;
    test::write_file(dir / "frame.txt", frame_dump());
    test::write_file(dir / "short.txt", frame_dump().substr(0, 500));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string error;  // the whole standard error, when not empty
    };
    const Case cases[] = {
        {"missing dump",
         {"shot", dir / "none.txt", "-o", dir / "x.png"},
         1,
         (dir / "none.txt") + ": cannot be read: No such file or directory\n"},
        {"malformed dump",
         {"shot", dir / "short.txt", "-o", dir / "x.png"},
         1,
         (dir / "short.txt") + ":4: the dump ends early\n"},
        {"unwritable picture",
         {"shot", dir / "frame.txt", "-o", dir / "no/x.png"},
         1,
         (dir / "no/x.png") + ": cannot be written (No such file or directory)\n"},
        {"missing font",
         {"shot", dir / "frame.txt", "-o", dir / "x.png", "--font", dir / "f.psf"},
         2,
         ""},
        {"no output", {"shot", dir / "frame.txt"}, 2, ""},
        {"no dump", {"shot"}, 2, ""},
    };
    for (const Case& each : cases) {
        test::ProcessResult result = test::run_instub(each.arguments);
        EXPECT_EQ(result.status, each.status) << each.what;
        if (!each.error.empty()) {
            EXPECT_EQ(result.err, each.error) << each.what;
        }
        EXPECT_FALSE(result.err.empty()) << each.what;
    }
    EXPECT_FALSE(test::file_exists(dir / "x.png"));
}

TEST(InstubCommand, VersionNamesTheProgram) {
    test::ProcessResult result = test::run_instub({"--version"});
    EXPECT_EQ(result.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.out.rfind("instub ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    // The first newline is also the last character, so the output is exactly one line.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
}

TEST(InstubCommand, UnknownCommandIsAUsageError) {
    test::ProcessResult result = test::run_instub({"frobnicate"});
    // The same status as a shot command with missing arguments.
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(result.err.empty());
}

}  // namespace
