// field_test.cpp: the directory field editor, as a key step and as drawn on the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "ui/field.hpp"

namespace {

// Tests the editor of a one-line text field at two levels. The FieldStep tests feed keys, as pairs
// of character code and scan code, straight into field_step and look at the text, length, cursor
// and returned action. The EditField tests run edit_field on the host console with scripted keys
// and look at cells, attributes, cursor and tones. There the run begins before the console is set
// up. The window starts at screen column 16, row 6, so window column 1 is screen column 16 and
// window row 8 is screen row 13.
struct Key {
    uint8_t code;
    uint8_t scan;
};
// Extended keys carry code 0 and are told apart by the scan code; Backspace is the plain code 8.
constexpr Key kHome{0, 71}, kLeft{0, 75}, kRight{0, 77}, kEnd{0, 79}, kDelete{0, 83}, kUp{0, 72},
    kDown{0, 80}, kPageUp{0, 73}, kPageDown{0, 81}, kInsert{0, 82}, kF1{0, 59}, kBackspace{8, 0};

// The cast keeps codes above 127 positive where char is signed: \x80 becomes 128, not -128.
std::vector<Key> typed(const std::string& text) {
    std::vector<Key> keys;
    for (char each : text)
        keys.push_back({static_cast<uint8_t>(each), 0});
    return keys;
}
std::vector<Key> operator+(std::vector<Key> first, const std::vector<Key>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// cursor is an index into the text, from 0 to its length; refused counts the keys that field_step
// answered with refused.
struct StepCase {
    const char* what;
    std::string initial;
    std::vector<Key> keys;
    std::string text;  // the first length bytes after the keys
    int16_t cursor;
    int refused;
};

TEST(FieldStep, KeysEditTheTextAsTheirTableSays) {
    const std::string full(46, 'A');
    // The case of the text longer than the field, step by step: 50 X in a field of 46 refuse the
    // Y; four Backspaces leave 46, still full, so the next Y is refused; one more leaves 45, so Y
    // goes in and Z is refused. That makes three refusals, with the cursor at 46.
    const StepCase cases[] = {
        {"typing appends at the cursor", "C:\\", typed("GAMES"), "C:\\GAMES", 8, 0},
        {"lower case is stored upper case, digits and punctuation as typed", "",
         typed("c:\\dos-1.x_{}~"), "C:\\DOS-1.X_{}~", 14, 0},
        {"codes above 126 go in unchanged", "", typed("\x7F\x80\xE1\xFF"), "\x7F\x80\xE1\xFF", 4,
         0},
        {"Home then typing inserts at the front", "BC", std::vector<Key>{kHome} + typed("a"), "ABC",
         1, 0},
        {"Left moves back one, typing inserts there", "AC", std::vector<Key>{kLeft} + typed("b"),
         "ABC", 2, 0},
        {"Left at 0 and Right at the end change nothing",
         "AB",
         {kRight, kHome, kLeft, kLeft, kEnd, kRight},
         "AB",
         2,
         0},
        {"Backspace in the middle removes the character before the cursor",
         "ABCD",
         {kLeft, kLeft, kBackspace},
         "ACD",
         1,
         0},
        {"Backspace at 0 does nothing", "AB", {kHome, kBackspace}, "AB", 0, 0},
        {"Del in the middle removes the character under the cursor",
         "ABCD",
         {kLeft, kLeft, kLeft, kDelete},
         "ACD",
         1,
         0},
        {"Del at the end does nothing", "AB", {kDelete}, "AB", 2, 0},
        {"other extended keys change nothing and are not refused",
         "AB",
         {kHome, kUp, kDown, kPageUp, kPageDown, kInsert, kF1, {0, 0}, {0, 200}},
         "AB",
         0,
         0},
        {"the space and every forbidden character are refused, even in an empty field", "",
         typed(" *?;<>[]\"+="), "", 0, 11},
        {"control codes other than 8, 13 and 27 are refused", "", typed("\x01\x07\x09\x0A\x1F"), "",
         0, 5},
        {"a full field refuses typing wherever the cursor stands", full,
         typed("B") + std::vector<Key>{kHome} + typed("C"), full, 0, 2},
        {"Backspace in a full field makes room for one character", full,
         std::vector<Key>{kBackspace} + typed("BC"), std::string(45, 'A') + "B", 46, 1},
        {"a full field refuses the space and control codes as well", full, typed(" \x01"), full, 46,
         2},
        {"a text longer than the field refuses typing until it is shorter", std::string(50, 'X'),
         typed("Y") + std::vector<Key>{kBackspace, kBackspace, kBackspace, kBackspace} +
             typed("Y") + std::vector<Key>{kBackspace} + typed("YZ"),
         std::string(45, 'X') + "Y", 46, 3},
        {"the cursor of a long text can go past the width and back",
         std::string(50, 'X'),
         {kHome, kEnd, kLeft},
         std::string(50, 'X'),
         49,
         0},
    };
    for (const StepCase& each : cases) {
        SCOPED_TRACE(each.what);
        char buffer[80] = {};
        memcpy(buffer, each.initial.data(), each.initial.size());
        FieldState state{buffer, static_cast<int16_t>(each.initial.size()),
                         static_cast<int16_t>(each.initial.size()), 46};
        int refused = 0;
        for (Key key : each.keys) {
            FieldAction action = field_step(&state, key.code, key.scan);
            EXPECT_TRUE(action == FieldAction::keep_editing || action == FieldAction::refused);
            if (action == FieldAction::refused) ++refused;
        }
        EXPECT_EQ(std::string(buffer, state.length), each.text);
        EXPECT_EQ(state.cursor, each.cursor);
        EXPECT_EQ(refused, each.refused);
        // 50 is the longest text a case starts with, and no key may make it longer.
        EXPECT_LE(state.length, 50);
        EXPECT_EQ(buffer[79], 0);  // nothing written far past the text
    }
}

TEST(FieldStep, EnterAndEscEndTheEditingWithoutChangingTheText) {
    char buffer[80] = "ABC";
    FieldState state{buffer, 3, 1, 46};
    // Both keys go to the same state. The cursor stands at 1, inside the text, so a move to either
    // end would show.
    EXPECT_EQ(field_step(&state, 13, 0), FieldAction::enter);
    EXPECT_EQ(field_step(&state, 27, 0), FieldAction::escape);
    EXPECT_EQ(state.length, 3);
    EXPECT_EQ(state.cursor, 1);
    EXPECT_STREQ(buffer, "ABC");
}

TEST(FieldStep, ForbiddenCharactersAreExactlyTheTen) {
    std::string forbidden;
    // Codes are tried in ascending order, so the expected string is in ASCII order, from 34 for
    // the quote to 93 for the closing bracket. The space is not among them, though field_step
    // refuses it too.
    for (int code = 0; code < 256; ++code)
        if (is_forbidden_path_character(static_cast<uint8_t>(code)))
            forbidden += static_cast<char>(code);
    EXPECT_EQ(forbidden, "\"*+;<=>?[]");
}

// The name of the snapshot taken before the number-th key read.
std::string snapshot_file(size_t number) {
    char name[16];
    snprintf(name, sizeof name, "%04zu.txt", number);
    return name;
}

// edit_field on the host console, with keys from a script.
class EditField : public ::testing::Test {
  protected:
    void run_keys(const std::string& script) {
        host::RunSettings settings;
        std::string error;
        ASSERT_TRUE(host::parse_key_script(script, &settings.keys, &error)) << error;
        host::begin_run(settings);
        console_set_wrap_advance(0);
        console_set_window(16, 6, 65, 20);
        // 0x0F differs from the 0x07 of cells that nothing was written to, so a cell's attribute
        // tells whether the field was drawn there.
        console_set_attribute(0x0F);
    }
    void TearDown() override { host::end_run(); }
    // Window row 8's cells from window column first, count cells.
    static std::string cells(int first, int count) {
        std::string text;
        // Adding 15 and 5 turns window places into screen places: column 3, row 8 is screen column
        // 18, row 13.
        for (int column = first; column < first + count; ++column)
            text += static_cast<char>(host::cell(column + 15, 8 + 5).character);
        return text;
    }
};

TEST_F(EditField, EnterWithoutEditingKeepsTheTextAndDrawsTheFieldOnce) {
    run_keys("enter");
    char buffer[80] = "C:\\GAMES";
    EXPECT_EQ(edit_field(3, 8, buffer, 46), 13);
    EXPECT_STREQ(buffer, "C:\\GAMES");
    EXPECT_EQ(cells(3, 46), "C:\\GAMES" + std::string(38, ' '));
    EXPECT_EQ(host::cell(15 + 3, 13).attribute, 0x0F);
    EXPECT_EQ(host::cell(15 + 48, 13).attribute, 0x0F);
    EXPECT_EQ(host::cell(15 + 49, 13).attribute, 0x07);  // the cell after the field untouched
    EXPECT_FALSE(host::cursor_visible());
    EXPECT_TRUE(host::tones().empty());
}

TEST_F(EditField, EscReturnsTheEditedTextNulTerminated) {
    run_keys("bs bs \"x\" esc");
    char buffer[80];
    // The fill reveals stray writes: ABCD and its NUL take bytes 0 to 4, so byte 5 has to stay #.
    // Two Backspaces and x make ABX, which is kept although Esc ends the editing.
    memset(buffer, '#', sizeof buffer);
    memcpy(buffer, "ABCD", 5);
    EXPECT_EQ(edit_field(3, 8, buffer, 46), 27);
    EXPECT_STREQ(buffer, "ABX");
    EXPECT_EQ(buffer[5], '#');  // nothing written past the text's old end
}

TEST_F(EditField, EveryCellIsRedrawnBeforeEachKeyAndTheCursorShownForTheRead) {
    test::TempDir snapshots;
    // run_keys cannot serve here, because the snapshot folder has to be in the settings that
    // begin_run gets.
    host::RunSettings settings;
    std::string error;
    ASSERT_TRUE(host::parse_key_script("left left del end enter", &settings.keys, &error));
    settings.snapshot_dir = snapshots.path();
    host::begin_run(settings);
    console_set_wrap_advance(0);
    console_set_window(16, 6, 65, 20);
    console_set_attribute(0x0F);
    char buffer[80] = "ABCD";
    EXPECT_EQ(edit_field(3, 8, buffer, 46), 13);
    EXPECT_STREQ(buffer, "ABD");
    // Snapshots before each of the four key reads (a scan code is read without one).
    const struct {
        const char* file;
        const char* shown;
        // Field column 3 plus the cursor index: 4 at the start gives 7, and two Lefts give 6 and
        // 5. Del removes C and stays at 5; End goes to index 3, column 6.
        int cursor_column;
    } expected[] = {{"0001.txt", "ABCD ", 7},
                    {"0002.txt", "ABCD ", 6},
                    {"0003.txt", "ABCD ", 5},
                    {"0004.txt", "ABD  ", 5},
                    {"0005.txt", "ABD  ", 6}};
    for (const auto& each : expected) {
        SCOPED_TRACE(each.file);
        std::string dump = test::read_file(snapshots / each.file);
        ASSERT_FALSE(dump.empty());
        // The field's first cell is screen column 18, which is index 17 in the row, counted from
        // 0.
        EXPECT_EQ(test::dump_row(dump, 13).substr(17, 5), each.shown);
        EXPECT_EQ(test::dump_cursor(dump),
                  "cursor " + std::to_string(15 + each.cursor_column) + " 13 shown");
    }
    EXPECT_FALSE(host::cursor_visible());
}

TEST_F(EditField, RefusedKeysBeepAt300HzFor20Ms) {
    run_keys("\" \" \"*\" \"a\" enter");
    char buffer[80] = "";
    EXPECT_EQ(edit_field(3, 8, buffer, 46), 13);
    EXPECT_STREQ(buffer, "A");
    const std::vector<host::ToneEvent>& tones = host::tones();
    // Each refusal starts the tone, waits 20 ms and stops it with frequency 0. The space and *
    // thus give four events and two delays, 40 ms in total; the a is accepted and adds none.
    ASSERT_EQ(tones.size(), 4u);
    EXPECT_EQ(tones[0].frequency_hz, 300);
    EXPECT_EQ(tones[0].at_delay_ms, 0u);
    EXPECT_EQ(tones[1].frequency_hz, 0);
    EXPECT_EQ(tones[1].at_delay_ms, 20u);
    EXPECT_EQ(tones[2].frequency_hz, 300);
    EXPECT_EQ(tones[3].at_delay_ms, 40u);
    EXPECT_EQ(host::delay_calls(), 2u);
}

TEST_F(EditField, ALongTextIsShownCutToTheWidthWithTheCursorPastTheField) {
    run_keys("home end enter");
    char buffer[80] = {};
    memset(buffer, 'L', 60);
    EXPECT_EQ(edit_field(1, 8, buffer, 46), 13);
    EXPECT_EQ(std::string(buffer), std::string(60, 'L'));
    // Reads the whole window row: the first 46 characters show and the last four cells stay blank,
    // while the buffer still holds all 60.
    EXPECT_EQ(cells(1, 50), std::string(46, 'L') + std::string(4, ' '));
    EXPECT_EQ(host::cell(15 + 47, 13).attribute, 0x07);
}

TEST_F(EditField, TheCursorGoesToTheColumnPlusTheIndexEvenPastTheField) {
    // A field from window column 1: the index is placed as it stands, past the field's last
    // cell too; a place beyond the window's right edge leaves the cursor where the redraw
    // of the 46 cells put it, window column 47.
    const struct {
        const char* what;
        int initial_length;
        const char* keys;
        // Column 1 plus the index. A text of 48 starts at 49; Left gives 48, Home 1, End 49. A
        // text of 60 would need column 61 and, after Left, 60, both beyond the window's 50
        // columns, so 47 stays.
        std::vector<int> cursor_columns;  // window columns, one per key read
    } cases[] = {
        {"a text of 48 puts the cursor two cells past the field",
         48,
         "left home end enter",
         {49, 48, 1, 49}},
        {"Backspace brings the cursor back over the field", 48, "bs bs bs enter", {49, 48, 47, 46}},
        {"an index past the window leaves the cursor after the redraw",
         60,
         "left end enter",
         {47, 47, 47}},
        {"a full field of 46 puts the cursor after its last cell", 46, "enter", {47}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        test::TempDir snapshots;
        host::RunSettings settings;
        std::string error;
        ASSERT_TRUE(host::parse_key_script(each.keys, &settings.keys, &error)) << error;
        settings.snapshot_dir = snapshots.path();
        host::begin_run(settings);
        console_set_wrap_advance(0);
        console_set_window(16, 6, 65, 20);
        console_set_attribute(0x0F);
        char buffer[80] = {};
        memset(buffer, 'P', static_cast<size_t>(each.initial_length));
        EXPECT_EQ(edit_field(1, 8, buffer, 46), 13);
        for (size_t index = 0; index < each.cursor_columns.size(); ++index) {
            SCOPED_TRACE(index);
            std::string dump = test::read_file(snapshots / snapshot_file(index + 1));
            ASSERT_FALSE(dump.empty());
            EXPECT_EQ(test::dump_cursor(dump),
                      "cursor " + std::to_string(15 + each.cursor_columns[index]) + " 13 shown");
        }
        // There is no further dump, so the editor read no key after Enter.
        EXPECT_FALSE(test::file_exists(snapshots / snapshot_file(each.cursor_columns.size() + 1)));
        // Ends this run before the next case begins one; TearDown calls end_run once more after
        // the last case.
        host::end_run();
    }
}

TEST_F(EditField, AFieldPastTheWindowsEdgeContinuesOnTheSameRow) {
    run_keys("enter");
    char buffer[80] = "ABCDEFGH";
    EXPECT_EQ(edit_field(10, 8, buffer, 46), 13);
    // Columns 10 to 50 take 41 cells; the last five continue at column 1.
    EXPECT_EQ(cells(10, 8), "ABCDEFGH");
    // The text ended at column 17, so these cells are blank. The attributes below tell that they
    // were drawn all the same, and that drawing stopped before column 6.
    EXPECT_EQ(cells(1, 5), std::string(5, ' '));
    EXPECT_EQ(host::cell(15 + 1, 13).attribute, 0x0F);
    EXPECT_EQ(host::cell(15 + 6, 13).attribute, 0x07);
}

}  // namespace
