// Tests of the terminal painter: PC attributes as SGR colours, and the output that brings
// a terminal from one console picture to the next, checked on a small VT model.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "platform/host/terminal.hpp"

namespace {

using host::Cell;
using host::TerminalPicture;
// Checks how attributes become SGR colours and how host::paint_terminal turns the difference
// between two pictures into terminal output. The painter gets the wanted picture and the one
// shown, appends bytes to a string and brings the shown picture up to date, so the same shown
// object is handed from paint to paint. Some tests compare the bytes exactly; others feed them to
// VtModel, which interprets them, and expect_model_shows then compares its cells and cursor with
// the wanted picture. The model accepts a small set of sequences and records anything else as a
// problem.
constexpr int kColumns = host::kTerminalColumns;
constexpr int kRows = host::kTerminalRows;

TEST(TerminalColours, AttributeNibblesBecomeAnsiColours) {
    struct Case {
        uint8_t attribute;
        const char* sgr;
    };
    // The low nibble is the foreground and the high nibble the background; PC and ANSI numbers
    // have the red and blue bits swapped. For 0x1E the foreground is 8 + 6, bright and ANSI 3, so
    // 93, and the background 1 is ANSI 4, so 44.
    const Case cases[] = {
        // The installer's own attributes.
        {0x7E, "\x1b[93;47m"},  // yellow on light grey
        {0x1F, "\x1b[97;44m"},  // white on blue
        {0x17, "\x1b[37;44m"},  // light grey on blue
        {0x1E, "\x1b[93;44m"},  // yellow on blue
        {0x4E, "\x1b[93;41m"},  // yellow on red
        {0x0F, "\x1b[97;40m"},  // white on black
        {0x07, "\x1b[37;40m"},  // light grey on black
        // Every dark foreground, in PC order: black blue green cyan red magenta brown grey.
        {0x00, "\x1b[30;40m"},
        {0x01, "\x1b[34;40m"},
        {0x02, "\x1b[32;40m"},
        {0x03, "\x1b[36;40m"},
        {0x04, "\x1b[31;40m"},
        {0x05, "\x1b[35;40m"},
        {0x06, "\x1b[33;40m"},
        // And bright ones.
        {0x08, "\x1b[90;40m"},
        {0x09, "\x1b[94;40m"},
        {0x0A, "\x1b[92;40m"},
        {0x0B, "\x1b[96;40m"},
        {0x0C, "\x1b[91;40m"},
        {0x0D, "\x1b[95;40m"},
        // Backgrounds; bit 7 is a bright background, never blink.
        {0x20, "\x1b[30;42m"},
        {0x30, "\x1b[30;46m"},
        {0x50, "\x1b[30;45m"},
        {0x60, "\x1b[30;43m"},
        {0x80, "\x1b[30;100m"},
        {0x9F, "\x1b[97;104m"},
        {0xC0, "\x1b[30;101m"},
        {0xF0, "\x1b[30;107m"},
    };
    for (const Case& each : cases) {
        // As an int the attribute is printed as a number; a uint8_t would be printed as a
        // character.
        SCOPED_TRACE(static_cast<int>(each.attribute));
        EXPECT_EQ(host::sgr_for_attribute(each.attribute), each.sgr);
    }
}

// ---- a small model of a VT terminal with automatic wrap off ----

struct VtModel {
    Cell cells[kRows][kColumns];
    // Counted from 1 as in the cursor sequence, while cells is indexed from 0; put subtracts 1
    // from both.
    int column = 1, row = 1;
    bool cursor_visible = true;
    int attribute = 0x07;
    // Once this is set, feed stops reading, and expect_model_shows fails on it before it compares
    // any cell.
    std::string problem;  // the first sequence the model did not understand

    VtModel() { clear(); }
    // Resets the cells alone: cursor and attribute stay as they are, so the painter has to send
    // its own home and colour reset.
    void clear() {
        for (auto& line : cells)
            for (Cell& each : line)
                each = {' ', 0x07};
    }

    // The PC attribute of ANSI colour numbers, the inverse of the painter's mapping.
    static int pc_colour(int ansi) {
        // Swaps bits 0 and 2: ANSI 1 (red) is PC 4, ANSI 3 (yellow) is PC 6, and 0, 2, 5 and 7
        // stay the same. The index must be 0 to 7, which the range tests in sgr ensure.
        static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        return kPcOfAnsi[ansi];
    }

    // Each number replaces one nibble and keeps the other, so a colour set earlier lasts until it
    // is changed. From 0x07, "93;47" gives 0x0E after the first number and 0x7E after the second.
    void sgr(const std::vector<int>& numbers) {
        for (int number : numbers) {
            if (number == 0)
                attribute = 0x07;
            else if (number >= 30 && number <= 37)
                attribute = (attribute & 0xF0) | pc_colour(number - 30);
            else if (number >= 90 && number <= 97)
                attribute = (attribute & 0xF0) | 8 | pc_colour(number - 90);
            else if (number >= 40 && number <= 47)
                attribute = (attribute & 0x0F) | pc_colour(number - 40) << 4;
            else if (number >= 100 && number <= 107)
                attribute = (attribute & 0x0F) | (8 | pc_colour(number - 100)) << 4;
            else
                problem = "SGR " + std::to_string(number);
        }
    }

    void put(char32_t code_point) {
        // From 1: code 0 shows as the blank of 0x20.
        int code = -1;
        // Looks for the code whose glyph this is. If two codes had the same glyph, the lower one
        // would be stored.
        for (int each = 1; each < 256; ++each)
            if (host::cp437_to_unicode(static_cast<uint8_t>(each)) == code_point) {
                code = each;
                break;
            }
        if (code < 0) {
            problem = "glyph " + std::to_string(code_point);
            return;
        }
        cells[row - 1][column - 1] = {static_cast<uint8_t>(code), static_cast<uint8_t>(attribute)};
        // With wrap off the cursor stays in the last column, so a painter that ran on into the
        // next row without a move would overwrite that cell and fail the comparison.
        if (column < kColumns) ++column;
    }

    void feed(const std::string& bytes) {
        size_t index = 0;
        // Nothing is carried over between calls, so each string must hold whole sequences and
        // whole characters. Cells, cursor and attribute do last from one call to the next.
        while (index < bytes.size() && problem.empty()) {
            if (bytes[index] == '\x1b') {
                if (index + 1 >= bytes.size() || bytes[index + 1] != '[') {
                    problem = "lone escape";
                    return;
                }
                index += 2;
                bool is_private = index < bytes.size() && bytes[index] == '?';
                if (is_private) ++index;
                std::vector<int> numbers;
                // -1 means that no digit has been seen, which keeps an empty parameter apart from
                // a written 0.
                int number = -1;
                while (index < bytes.size() && (isdigit(bytes[index]) || bytes[index] == ';')) {
                    if (bytes[index] == ';') {
                        // An empty parameter before a semicolon counts as 0, so ";5" becomes 0 and
                        // 5.
                        numbers.push_back(number < 0 ? 0 : number);
                        number = -1;
                    } else {
                        number = (number < 0 ? 0 : number * 10) + (bytes[index] - '0');
                    }
                    ++index;
                }
                // The last parameter has no semicolon after it and is added here. Without digits
                // nothing is added, so a plain "\x1b[H" leaves the list empty.
                if (number >= 0) numbers.push_back(number);
                if (index >= bytes.size()) {
                    problem = "cut sequence";
                    return;
                }
                char final_byte = bytes[index++];
                // 25 is the one private mode the model knows, the visible cursor; another number
                // falls through to the problem at the end of the chain.
                if (is_private && numbers == std::vector<int>{25} && final_byte == 'h')
                    cursor_visible = true;
                else if (is_private && numbers == std::vector<int>{25} && final_byte == 'l')
                    cursor_visible = false;
                else if (!is_private && final_byte == 'H') {
                    // Row comes first, then column, and a missing or zero value means 1:
                    // "\x1b[5;10H" goes to row 5, column 10, and "\x1b[H" to the top left corner.
                    row = numbers.size() >= 1 && numbers[0] > 0 ? numbers[0] : 1;
                    column = numbers.size() >= 2 && numbers[1] > 0 ? numbers[1] : 1;
                } else if (!is_private && final_byte == 'J' && numbers == std::vector<int>{2})
                    clear();
                else if (!is_private && final_byte == 'm')
                    sgr(numbers.empty() ? std::vector<int>{0} : numbers);
                else
                    problem = std::string("sequence ending ") + final_byte;
                continue;
            }
            size_t before = index;
            int32_t code_point = host::next_utf8(bytes, &index);
            // The check on index also catches a decode that did not move forward, which would keep
            // this loop going forever.
            if (code_point < 0 || index == before) {
                problem = "bad UTF-8";
                return;
            }
            put(static_cast<char32_t>(code_point));
        }
    }
};

// Compares the model with the picture; NUL cells show as blanks.
void expect_model_shows(const VtModel& model, const TerminalPicture& picture) {
    // A failed ASSERT returns from this function only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(model.problem, "");
    int wrong = 0;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            Cell want = picture.cells[row][column];
            if (want.character == 0) want.character = ' ';
            const Cell& have = model.cells[row][column];
            // The counter is raised only for a cell that differs, and just the first five are
            // reported, so a shifted screen does not print a message for each cell.
            if ((have.character != want.character || have.attribute != want.attribute) &&
                ++wrong <= 5)
                ADD_FAILURE() << "cell " << column + 1 << "," << row + 1 << ": "
                              << int(have.character) << "/" << int(have.attribute) << " for "
                              << int(want.character) << "/" << int(want.attribute);
        }
    EXPECT_EQ(model.column, picture.cursor_column);
    EXPECT_EQ(model.row, picture.cursor_row);
    EXPECT_EQ(model.cursor_visible, picture.cursor_visible);
}

// The cursor keeps the defaults of TerminalPicture, which the expected strings below show to be
// column 1, row 1 and visible.
TerminalPicture filled(uint8_t character, uint8_t attribute) {
    TerminalPicture picture;
    for (auto& line : picture.cells)
        for (Cell& each : line)
            each = {character, attribute};
    picture.known = true;
    return picture;
}

TEST(TerminalPainter, FirstPaintClearsAndDrawsEveryCell) {
    TerminalPicture wanted = filled(0xB1, 0x7E);
    wanted.cells[0][0] = {'I', 0x1F};
    wanted.cursor_column = 3;
    wanted.cursor_row = 8;
    // A picture that is not marked as known, so the painter cannot rely on what the terminal holds
    // and has to draw everything.
    TerminalPicture shown;
    std::string out;
    host::paint_terminal(wanted, &shown, &out);
    // rfind with position 0 tests for a prefix: colours are reset and the cursor sent home before
    // the screen is cleared.
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    // The second shade character follows without another colour sequence, since its attribute is
    // the same as that of the cell before.
    EXPECT_NE(out.find("\x1b[97;44mI\x1b[93;47m\xe2\x96\x92\xe2\x96\x92"), std::string::npos);
    EXPECT_TRUE(shown.known);
    VtModel model;
    model.feed(out);
    expect_model_shows(model, wanted);
}

TEST(TerminalPainter, UnchangedPictureWritesNothing) {
    TerminalPicture wanted = filled(' ', 0x07);
    TerminalPicture shown;
    std::string out;
    host::paint_terminal(wanted, &shown, &out);
    out.clear();
    // Empty output here depends on the first paint having stored the wanted picture in shown.
    host::paint_terminal(wanted, &shown, &out);
    EXPECT_EQ(out, "");
}

TEST(TerminalPainter, WritesOnlyTheChangedCells) {
    TerminalPicture wanted = filled(' ', 0x07);
    TerminalPicture shown;
    std::string out;
    host::paint_terminal(wanted, &shown, &out);

    struct Case {
        const char* name;
        void (*change)(TerminalPicture*);
        const char* expected;
    };
    // Indexes count from 0 and sequences from 1, so cells[4][9] is addressed as 5;10. A visible
    // cursor is hidden while cells are drawn, then put back and shown. The first cell drawn in a
    // paint gets its colour even if it is the one used before; after a gap only the move is
    // repeated, as the colour still holds.
    const Case cases[] = {
        {"one cell, cursor back in place",
         [](TerminalPicture* picture) {
             picture->cells[4][9] = {'X', 0x1F};
         },
         "\x1b[?25l\x1b[5;10H\x1b[97;44mX\x1b[1;1H\x1b[?25h"},
        {"a run in one colour needs one move and one colour",
         [](TerminalPicture* picture) {
             picture->cells[0][1] = {'O', 0x1E};
             picture->cells[0][2] = {'K', 0x1E};
         },
         "\x1b[?25l\x1b[1;2H\x1b[93;44mOK\x1b[1;1H\x1b[?25h"},
        {"a gap needs a second move",
         [](TerminalPicture* picture) {
             picture->cells[0][1] = {'a', 0x07};
             picture->cells[0][3] = {'b', 0x07};
         },
         "\x1b[?25l\x1b[1;2H\x1b[37;40ma\x1b[1;4Hb\x1b[1;1H\x1b[?25h"},
        {"the last column does not run on into the next row",
         [](TerminalPicture* picture) {
             picture->cells[1][79] = {'r', 0x07};
             picture->cells[2][0] = {'s', 0x07};
         },
         "\x1b[?25l\x1b[2;80H\x1b[37;40mr\x1b[3;1Hs\x1b[1;1H\x1b[?25h"},
        {"NUL shows as a blank",
         [](TerminalPicture* picture) {
             picture->cells[0][0] = {0, 0x70};
         },
         "\x1b[?25l\x1b[1;1H\x1b[30;47m \x1b[1;1H\x1b[?25h"},
        {"only the cursor moves",
         [](TerminalPicture* picture) {
             picture->cursor_column = 20;
             picture->cursor_row = 12;
         },
         "\x1b[12;20H"},
        {"only the cursor hides", [](TerminalPicture* picture) { picture->cursor_visible = false; },
         "\x1b[?25l"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case starts from its own copy of the blank screen, because the painter updates the
        // picture it is given; with shown itself, one case's changes would leak into the next.
        TerminalPicture base = shown;
        TerminalPicture next = base;
        each.change(&next);
        out.clear();
        host::paint_terminal(next, &base, &out);
        EXPECT_EQ(testing::PrintToString(out), testing::PrintToString(std::string(each.expected)));
    }
}

TEST(TerminalPainter, CursorShownAgainAfterHiddenDrawing) {
    TerminalPicture wanted = filled(' ', 0x07);
    wanted.cursor_visible = false;
    TerminalPicture shown;
    std::string out;
    host::paint_terminal(wanted, &shown, &out);
    wanted.cells[0][0] = {'x', 0x07};
    out.clear();
    host::paint_terminal(wanted, &shown, &out);
    // Already hidden: drawing does not hide it again, nor show it after.
    EXPECT_EQ(out, "\x1b[1;1H\x1b[37;40mx\x1b[1;1H");
    // Only the visibility differs now, so showing the cursor is the entire output, with no move
    // and no colour.
    wanted.cursor_visible = true;
    out.clear();
    host::paint_terminal(wanted, &shown, &out);
    EXPECT_EQ(out, "\x1b[?25h");
}

TEST(TerminalPainter, CursorOutsideTheScreenIsKeptOnIt) {
    TerminalPicture wanted = filled(' ', 0x07);
    wanted.cursor_column = 81;
    wanted.cursor_row = 0;
    TerminalPicture shown;
    std::string out;
    host::paint_terminal(wanted, &shown, &out);
    // shown records the position the cursor was really given, not the one asked for: column 81
    // becomes 80 and row 0 becomes 1.
    EXPECT_EQ(shown.cursor_column, 80);
    EXPECT_EQ(shown.cursor_row, 1);
}

TEST(TerminalPainter, SequenceOfRandomPicturesIsReproducedOnTheTerminal) {
    // With a fixed seed the pictures are the same on each run, so a failing step can be
    // reproduced.
    std::mt19937 random(20261223);
    // Model and shown picture both live through all the steps, so a cell the painter wrongly
    // leaves out remains wrong on the model and is found.
    VtModel model;
    TerminalPicture shown;
    TerminalPicture wanted = filled(' ', 0x07);
    for (int step = 0; step < 200; ++step) {
        // A few cells, a rectangle, or everything changes, as the installer's screens do.
        int changes = step % 17 == 0 ? 2000 : static_cast<int>(random() % 40);
        for (int each = 0; each < changes; ++each) {
            int row = static_cast<int>(random() % kRows);
            int column = static_cast<int>(random() % kColumns);
            // Any byte is allowed, including 0, which expect_model_shows takes as a blank.
            wanted.cells[row][column] = {static_cast<uint8_t>(random() % 256),
                                         static_cast<uint8_t>(random() % 256)};
        }
        wanted.cursor_column = 1 + static_cast<int>(random() % kColumns);
        wanted.cursor_row = 1 + static_cast<int>(random() % kRows);
        wanted.cursor_visible = random() % 3 != 0;
        // The model still holds the picture of step 99, so this also checks that a full repaint
        // replaces old contents.
        if (step == 100) shown.known = false;  // as after a resize or a stop and continue
        std::string out;
        host::paint_terminal(wanted, &shown, &out);
        model.feed(out);
        SCOPED_TRACE(step);
        expect_model_shows(model, wanted);
        // Later steps would start from the wrong cells and report the same fault again.
        if (HasFailure()) break;
    }
}

}  // namespace
