// console_test.cpp: the shared console logic over the host's cells.
#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/host/host.hpp"

namespace {

// Each test gets its own host run. The console calls take columns and rows counted from 1 inside
// the current window, while host::cell, host::cursor_column and host::cursor_row count from 1 on
// the whole screen, so the tests can check one view against the other.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { host::begin_run(host::RunSettings{}); }
    void TearDown() override { host::end_run(); }
    // Screen coordinates, column first, whatever window is set.
    static char at(int column, int row) {
        return static_cast<char>(host::cell(column, row).character);
    }
    static int attribute(int column, int row) { return host::cell(column, row).attribute; }
    // Here the row comes first, and both end columns are included: row_text(1, 1, 3) gives three
    // characters.
    static std::string row_text(int row, int from, int to) {
        std::string text;
        for (int column = from; column <= to; ++column)
            text += at(column, row);
        return text;
    }
};

// The end position is window-relative like the start, so in the window 16, 6, 65, 20 the last cell
// is column 50, row 15.
struct WriteCase {
    const char* what;
    int16_t left, top, right, bottom;  // window
    int16_t wrap;
    int16_t column, row;  // start, window-relative
    const char* text;
    int16_t end_column, end_row;
};

// With wrap 0 and "abc" from column 49 of a 50-column window, a and b fill columns 49 and 50, the
// cursor returns to column 1 of the same row, and c lands there, leaving column 2.
TEST_F(ConsoleTest, WriteCharacterMovesTheCursorAsTheWindowAndWrapSettingSay) {
    const WriteCase cases[] = {
        {"wrap 0: bottom-right cell leaves the cursor at column 1 of the bottom row", 1, 1, 80, 25,
         0, 80, 25, "x", 1, 25},
        {"wrap 0 in a window: the line continues over its own start", 16, 6, 65, 20, 0, 49, 3,
         "abc", 2, 3},
        {"wrap 1: past the right edge goes to the next row", 16, 6, 65, 20, 1, 50, 3, "ab", 2, 4},
        {"CR goes to column 1", 16, 6, 65, 20, 0, 10, 3, "\r", 1, 3},
        {"LF goes down in the same column", 16, 6, 65, 20, 0, 10, 3, "\n", 10, 4},
        {"BS at column 1 stays", 16, 6, 65, 20, 0, 1, 3, "\b", 1, 3},
        {"BS moves one left", 16, 6, 65, 20, 0, 5, 3, "\b", 4, 3},
        {"wrap 1: the bottom-right cell scrolls and leaves column 1 of the bottom row", 16, 6, 65,
         20, 1, 50, 15, "x", 1, 15},
        {"LF then CR on the bottom row: scrolled, column 1", 16, 6, 65, 20, 0, 7, 15, "\n\r", 1,
         15},
        {"BEL leaves the cursor where it is", 16, 6, 65, 20, 0, 9, 4, "\a", 9, 4},
        {"TAB is shown as a character", 1, 1, 80, 25, 0, 1, 1, "\t", 2, 1},
    };
    for (const WriteCase& each : cases) {
        SCOPED_TRACE(each.what);
        // A fresh run per case, so that no window, wrap setting or text of the case before shows
        // through.
        host::begin_run(host::RunSettings{});
        // The window has to be set before the cursor: setting it homes the cursor, and the move is
        // read relative to it.
        console_set_window(each.left, each.top, each.right, each.bottom);
        console_set_wrap_advance(each.wrap);
        console_move_cursor(each.column, each.row);
        console_write_text(each.text);
        EXPECT_EQ(console_cursor_column(), each.end_column);
        EXPECT_EQ(console_cursor_row(), each.end_row);
    }
    // This looks at the screen the last case left behind, so the TAB case must stay last in the
    // table.
    EXPECT_EQ(at(1, 1), '\t');
}

TEST_F(ConsoleTest, BellSoundsAndWritesNothing) {
    console_move_cursor(5, 5);
    console_write_char(7);
    EXPECT_EQ(at(5, 5), ' ');
    // A beep is recorded as two tones, the sound itself and then frequency 0 to silence it.
    ASSERT_EQ(host::tones().size(), 2u);
    EXPECT_NE(host::tones()[0].frequency_hz, 0);
    EXPECT_EQ(host::tones()[1].frequency_hz, 0);  // and off again
    EXPECT_EQ(host::cursor_column(), 5);
    EXPECT_EQ(host::cursor_row(), 5);
}

TEST_F(ConsoleTest, SetWindowPutsTheCursorOnItsFirstCell) {
    console_move_cursor(30, 12);
    console_set_window(16, 6, 65, 20);
    EXPECT_EQ(console_cursor_column(), 1);
    EXPECT_EQ(console_cursor_row(), 1);
    // Window cell 1, 1 is screen cell 16, 6.
    EXPECT_EQ(host::cursor_column(), 16);
    EXPECT_EQ(host::cursor_row(), 6);
    console_set_window(80, 25, 80, 25);  // one cell is a window too
    EXPECT_EQ(host::cursor_column(), 80);
    EXPECT_EQ(host::cursor_row(), 25);
}

TEST_F(ConsoleTest, BottomRightWriteWithWrapZeroDoesNotScroll) {
    console_set_wrap_advance(0);
    // The A on row 24 is the witness: a scroll of the full screen would carry it up to row 23.
    console_move_cursor(1, 24);
    console_write_char('A');
    console_move_cursor(80, 25);
    console_set_attribute(0x4E);
    console_write_char('Z');
    EXPECT_EQ(at(1, 24), 'A');
    EXPECT_EQ(at(80, 25), 'Z');
    EXPECT_EQ(attribute(80, 25), 0x4E);
    EXPECT_EQ(host::cursor_column(), 1);
    EXPECT_EQ(host::cursor_row(), 25);
}

TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrollsTheWindowOnly) {
    console_set_wrap_advance(0);
    console_set_window(16, 6, 65, 20);
    console_set_attribute(0x1E);
    console_clear_window();
    // Labels the 15 window rows a to o in their first column, so a moved row can be recognised: a
    // stands on screen row 6 and o on row 20.
    for (int row = 1; row <= 15; ++row) {
        console_move_cursor(1, static_cast<int16_t>(row));
        console_write_char(static_cast<uint8_t>('a' + row - 1));
    }
    // Column 3 rather than 1, so that a line feed that also returned the carriage would show.
    console_move_cursor(3, 15);
    console_write_char('\n');
    EXPECT_EQ(console_cursor_row(), 15);
    EXPECT_EQ(console_cursor_column(), 3);
    EXPECT_EQ(at(16, 6), 'b');   // the first row left the window
    EXPECT_EQ(at(16, 19), 'o');  // the old bottom row moved up
    EXPECT_EQ(row_text(20, 16, 65), std::string(50, ' '));
    // The row that scrolls in is blank and takes the current attribute.
    EXPECT_EQ(attribute(16, 20), 0x1E);
    EXPECT_EQ(at(15, 20), ' ');  // outside the window nothing moved
    EXPECT_EQ(attribute(15, 20), 0x07);
}

// A window that was accepted would home the cursor, so finding it still at 4, 5 shows that the
// call changed nothing.
TEST_F(ConsoleTest, WindowAndCursorMovesOutsideAreIgnored) {
    console_set_window(16, 6, 65, 20);
    console_move_cursor(4, 5);
    // One limit is broken at a time: left below 1, right above 80, right before left, then the
    // same for the rows with 25 as the limit.
    const int16_t bad_windows[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {10, 1, 9, 25},
                                      {1, 0, 80, 25}, {1, 1, 80, 26}, {1, 10, 80, 9}};
    for (const auto& window : bad_windows) {
        console_set_window(window[0], window[1], window[2], window[3]);
        EXPECT_EQ(console_cursor_column(), 4);
        EXPECT_EQ(console_cursor_row(), 5);
    }
    // The limits are those of the window, 50 by 15, not of the screen: 51 and 16 are one too far.
    const int16_t bad_cursors[][2] = {{0, 1}, {51, 1}, {1, 0}, {1, 16}, {-3, -3}};
    for (const auto& place : bad_cursors) {
        console_move_cursor(place[0], place[1]);
        EXPECT_EQ(console_cursor_column(), 4);
        EXPECT_EQ(console_cursor_row(), 5);
    }
    // The window's origin is unchanged too: 16 + 4 - 1 = 19 and 6 + 5 - 1 = 10.
    EXPECT_EQ(host::cursor_column(), 19);
    EXPECT_EQ(host::cursor_row(), 10);
}

TEST_F(ConsoleTest, MoveRectangleCopiesOverlapBothWays) {
    // Rows 1..5 hold "1", "2", ... in column 1 to 3.
    for (int row = 1; row <= 5; ++row) {
        console_move_cursor(1, static_cast<int16_t>(row));
        for (int column = 1; column <= 3; ++column)
            console_write_char(static_cast<uint8_t>('0' + row));
    }
    // Rows 2 to 5 land on 1 to 4, giving 2, 3, 4, 5, 5. Copying the bottom row first would
    // overwrite rows still to be read and spread the 5 upwards.
    console_move_rectangle(1, 2, 3, 5, 1, 1);  // up by one
    EXPECT_EQ(row_text(1, 1, 3), "222");
    EXPECT_EQ(row_text(4, 1, 3), "555");
    EXPECT_EQ(row_text(5, 1, 3), "555");  // not cleared

    // The opposite direction needs the opposite order: copied from the top, row 1 would be
    // repeated all the way down instead of giving 2, 2, 3, 4, 5.
    console_move_rectangle(1, 1, 3, 4, 1, 2);  // down by one
    EXPECT_EQ(row_text(1, 1, 3), "222");
    EXPECT_EQ(row_text(2, 1, 3), "222");
    EXPECT_EQ(row_text(3, 1, 3), "333");
    EXPECT_EQ(row_text(5, 1, 3), "555");

    console_move_cursor(1, 7);
    console_write_text("abcdef");
    // "abcd" moves to columns 3 to 6. Cell by cell from the left it would read its own output and
    // end as "ababab".
    console_move_rectangle(1, 7, 4, 7, 3, 7);  // right, overlapping
    EXPECT_EQ(row_text(7, 1, 6), "ababcd");
    console_move_rectangle(3, 7, 6, 7, 1, 7);  // left, overlapping
    EXPECT_EQ(row_text(7, 1, 6), "abcdcd");

    // Three columns from 79 would end at 81.
    console_move_rectangle(1, 1, 3, 3, 79, 1);  // would leave the screen: ignored
    EXPECT_EQ(at(79, 1), ' ');
}

TEST_F(ConsoleTest, MoveRectangleIsIgnoredUnlessBothRectanglesLieOnTheScreen) {
    // Neighbouring cells differ, so that any copy shows.
    console_set_wrap_advance(0);
    // The values run from 33 to 122, clear of the control codes that move the cursor. Wrap 0 keeps
    // the write in column 80 from going on to the next row, and the one in the last cell from
    // scrolling the pattern away.
    for (int row = 1; row <= 25; ++row) {
        console_move_cursor(1, static_cast<int16_t>(row));
        for (int column = 1; column <= 80; ++column)
            console_write_char(static_cast<uint8_t>(33 + (row * 80 + column) % 90));
    }
    const std::string before = host::screen_dump();
    // The target has no size of its own; it takes that of the source. In the far right and far
    // below cases its end is 32767 + 5 = 32772, which as a 16-bit number turns negative and would
    // slip past a check against the screen's edge.
    const struct {
        const char* what;
        int16_t left, top, right, bottom, new_left, new_top;
    } cases[] = {
        {"source left of the screen", 0, 1, 3, 3, 5, 5},
        {"source right of the screen", 78, 1, 81, 3, 1, 5},
        {"source above the screen", 1, 0, 3, 3, 5, 5},
        {"source below the screen", 1, 23, 3, 26, 5, 1},
        {"source corners swapped", 5, 1, 4, 3, 10, 10},
        {"source rows swapped", 1, 5, 3, 4, 10, 10},
        {"target left of the screen", 1, 1, 3, 3, 0, 5},
        {"target above the screen", 1, 1, 3, 3, 5, 0},
        {"target one column past the right edge", 1, 1, 3, 3, 79, 5},
        {"target one row past the bottom", 1, 1, 3, 3, 5, 24},
        {"target far to the right", 1, 1, 6, 1, 32767, 1},
        {"target far below", 1, 1, 1, 6, 1, 32767},
        {"target far to the left", 1, 1, 3, 3, -32768, 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        console_move_rectangle(each.left, each.top, each.right, each.bottom, each.new_left,
                               each.new_top);
        EXPECT_EQ(host::screen_dump(), before);
    }
    // The largest moves that still fit are carried out.
    console_move_rectangle(1, 1, 3, 3, 78, 23);
    // The two places held different characters before the move, so equality proves the copy took
    // place.
    EXPECT_EQ(row_text(25, 78, 80), row_text(3, 1, 3));
    // The whole screen onto itself is within bounds and leaves the contents as they were.
    console_move_rectangle(1, 1, 80, 25, 1, 1);
    EXPECT_EQ(row_text(25, 78, 80), row_text(3, 1, 3));
}

TEST_F(ConsoleTest, ClearWindowUsesTheAttributeAndHomesTheCursor) {
    console_set_window(16, 10, 65, 14);
    console_set_attribute(0x1E);
    console_move_cursor(7, 3);
    console_clear_window();
    EXPECT_EQ(console_cursor_column(), 1);
    EXPECT_EQ(console_cursor_row(), 1);
    EXPECT_EQ(attribute(16, 10), 0x1E);
    EXPECT_EQ(attribute(65, 14), 0x1E);
    // Column 15 and row 15 lie just outside the window and keep the attribute the run began with.
    EXPECT_EQ(attribute(15, 10), 0x07);
    EXPECT_EQ(attribute(16, 15), 0x07);
}

TEST_F(ConsoleTest, FormattedOutputCoversTheFormatsInUse) {
    struct Case {
        const char* expected;
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*write)();
    };
    const Case cases[] = {
        {"A", [] { console_printf("%s", "A"); }},
        {"  NAME.TXT", [] { console_printf("  %s", "NAME.TXT"); }},
        {" Full", [] { console_printf(" %-4s", "Full"); }},
        {"-32768 0 32767", [] { console_printf("%d %d %d", -32768, 0, 32767); }},
        {"-2147483648 2097151", [] { console_printf("%ld %ld", -2147483647L - 1, 2097151L); }},
        {"2147483647 -1 0", [] { console_printf("%ld %ld %ld", 2147483647L, -1L, 0L); }},
        {"-1 -10 10", [] { console_printf("%d %d %d", -1, -10, 10); }},
        {"[free: 512 KB]", [] { console_printf("[free: %ld KB]", 512L); }},
        {"100%", [] { console_printf("100%%"); }},
    };
    for (const Case& each : cases) {
        // The cases never place the cursor; they rely on a new run starting at column 1, row 1.
        host::begin_run(host::RunSettings{});
        each.write();
        EXPECT_EQ(row_text(1, 1, static_cast<int>(std::string(each.expected).size())),
                  each.expected);
    }
    host::begin_run(host::RunSettings{});
    console_printf(" %-44s ", "Minimal");
    // One space, a field of 44 and one space make 46 columns, so the cursor stands on 47.
    // "Minimal" is padded on the right: 37 blanks of the field and the closing space are the 38
    // expected below.
    EXPECT_EQ(console_cursor_column(), 47);
    EXPECT_EQ(row_text(1, 1, 46), " Minimal" + std::string(38, ' '));
    host::begin_run(host::RunSettings{});
    console_printf(" %-44s ", std::string(50, 'x').c_str());
    // The field width is a minimum: 1 + 50 + 1 = 52 columns are written.
    EXPECT_EQ(console_cursor_column(), 53);  // longer names are not cut
}

}  // namespace
