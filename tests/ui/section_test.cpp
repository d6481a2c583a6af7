// section_test.cpp: finding message sections and printing them with their escapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "platform/memory.hpp"
#include "ui/escapes.hpp"
#include "ui/run_state.hpp"
#include "ui/section.hpp"
#include "ui/window.hpp"

namespace {

// A header string for the section called name.
std::string header(const std::string& name) {
    // Layout is 0xFF, the name, then a NUL, so header("s") takes 3 bytes. The NUL is added as a
    // counted string because appending the literal "\0" would add nothing.
    return "\xFF" + name + std::string(1, '\0');
}
// A line of a section.
std::string line(const std::string& text) {
    // An empty text still gives one byte, the lone NUL that makes an empty line.
    return text + std::string(1, '\0');
}

class SectionTest : public ::testing::Test {
  protected:
    // The table tests also call this themselves before each case, so it has to bring back
    // everything a case can change in the window: contents, cursor, attribute and install state.
    // field_ is not reset here. The window spans screen columns 16 to 65 and rows 6 to 20, which
    // gives 50 columns by 15 rows.
    void SetUp() override {
        host::begin_run(host::RunSettings{});
        reset_install_state();
        // With an advance of 0, a character past column 50 goes on at column 1 of the same row
        // instead of the next one. The case of the longer line depends on this.
        console_set_wrap_advance(0);
        console_set_window(16, 6, 65, 20);
        console_set_attribute(0x1E);
        console_clear_window();
    }
    void TearDown() override { host::end_run(); }

    // Makes block the text block, its size the header's text_size unless given.
    void use_block(const std::string& block, int32_t text_size = -1) {
        // The text block set below points into bytes_, not into the argument, so the bytes stay
        // valid after a temporary string is gone. The next call replaces them and must set the
        // pointer again.
        bytes_.assign(block.begin(), block.end());
        // Any negative text_size means the whole block. A smaller value hides the tail from the
        // lookup while the bytes are still there.
        g_state.header.text_size =
            static_cast<uint16_t>(text_size < 0 ? static_cast<int32_t>(bytes_.size()) : text_size);
        g_state.text_block = far_from_near(bytes_.data(), static_cast<uint16_t>(bytes_.size()));
    }

    // The characters of a message window row (1 to 15), blanks at the end dropped.
    static std::string window_row(int row) {
        std::string text;
        // Screen coordinates are used here: window row 1 is screen row 6, hence row + 5.
        for (int column = 16; column <= 65; ++column)
            text += static_cast<char>(host::cell(column, row + 5).character);
        // Printed blanks at the end are lost as well, so "Path: " reads back as "Path:".
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    static std::vector<std::string> window_rows() {
        std::vector<std::string> rows;
        for (int row = 1; row <= 15; ++row)
            rows.push_back(window_row(row));
        // Blank rows between printed ones stay, so an empty line in a section shows up as "" in
        // the result.
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        return rows;
    }
    static int window_attribute(int column, int row) {
        // Takes window coordinates: column 1, row 1 is screen cell 16, 6.
        return host::cell(column + 15, row + 5).attribute;
    }

    std::vector<uint8_t> bytes_;
    // Carries over from one show_section call to the next within a test, which lets a test see
    // whether a section left it alone.
    FieldPosition field_ = {kDefaultFieldColumn, kDefaultFieldRow};
};

// One section to print with the screen it must leave. The end position is in window coordinates,
// counted from 1, and tells a finished line (column 1 of the next row) from text that stopped in
// mid-row.
struct PrintCase {
    const char* what;
    std::string block;
    const char* name;
    std::vector<std::string> rows;  // window rows from the top, trailing blank rows dropped
    int16_t end_column, end_row;
};

// Each case must return 0, even for a section without lines, since finding the header is enough.
TEST_F(SectionTest, PrintsLinesAndEscapesAsTheFormatSays) {
    const std::string wide(50, 'w');
    // "ABC" and 47 dots fill the 50 columns, so "xyz" lands on top of "ABC".
    const std::string dots(47, '.');
    // Literals are split after \xFF where a hex digit such as b or c follows, which would
    // otherwise join the escape. In the control code case "xab", BS, "c" gives "xac", then CR and
    // "Z" overwrite the x: "Zac".
    const PrintCase cases[] = {
        {"an empty line prints only CR LF",
         header("s") + line("x") + line("") + line("y"),
         "s",
         {"x", "", "y"},
         1,
         4},
        {"a line exactly as wide as the window leaves no blank row",
         header("s") + line(wide) + line("z"),
         "s",
         {wide, "z"},
         1,
         3},
        {"a longer line continues over its own start",
         header("s") + line("ABC" + dots + "xyz"),
         "s",
         {"xyz" + dots},
         1,
         2},
        {"a % at the end of a line takes the NUL: the next line goes on in the same row",
         header("s") + line("ab%") + line("cd"),
         "s",
         {"abcd"},
         1,
         2},
        {"% then 0xFF drops the byte and does not end the section",
         header("s") +
             line("a%\xFF"
                  "b") +
             line("c"),
         "s",
         {"ab", "c"},
         1,
         3},
        {"0xFF inside a line ends the section there",
         header("s") +
             line("ab\xFF"
                  "cd") +
             line("ef"),
         "s",
         {"ab"},
         3,
         1},
        {"%% prints one %, unknown escapes print nothing",
         header("s") + line("1%%2%x3%Z4% 5"),
         "s",
         {"1%2345"},
         1,
         2},
        {"the next header ends the section",
         header("s") + line("a") + header("t") + line("b"),
         "s",
         {"a"},
         1,
         2},
        {"a section with no lines prints nothing",
         header("s") + header("t") + line("b"),
         "s",
         {},
         1,
         1},
        {"the first of two sections of one name wins",
         header("s") + line("first") + header("s") + line("second"),
         "s",
         {"first"},
         1,
         2},
        {"names are compared byte for byte, case included",
         header("Dir") + line("upper") + header("dir") + line("lower"),
         "dir",
         {"lower"},
         1,
         2},
        {"a header that only starts with the name is another section",
         header("dirx") + line("x") + header("di") + line("y") + header("dir") + line("z"),
         "dir",
         {"z"},
         1,
         2},
        {"a line that is not a header is never taken for one",
         line("dir") + header("dir") + line("found"),
         "dir",
         {"found"},
         1,
         2},
        {"BS and CR act, BEL sounds, other control codes are shown",
         header("s") + line("xab\bc\rZ\a") + line("\x01\t"),
         "s",
         {"Zac", "\x01\t"},
         1,
         3},
        {"a string cut off by the block's end ends there", header("s") + "xy", "s", {"xy"}, 3, 1},
        {"a % in the block's last byte prints nothing", header("s") + "ab%", "s", {"ab"}, 3, 1},
        {"a header cut off by the block's end is still found",
         "\xFF"
         "s",
         "s",
         {},
         1,
         1},
    };
    for (const PrintCase& each : cases) {
        SCOPED_TRACE(each.what);
        // The framework runs SetUp once per test, not per case; without this call the rows and
        // cursor of the previous case would remain.
        SetUp();
        use_block(each.block);
        EXPECT_EQ(show_section(each.name, &field_), 0);
        EXPECT_EQ(window_rows(), each.rows);
        EXPECT_EQ(console_cursor_column(), each.end_column);
        EXPECT_EQ(console_cursor_row(), each.end_row);
        EXPECT_EQ(console_attribute(), 0x1E);
    }
}

struct LookupCase {
    const char* what;
    std::string block;
    int32_t text_size;  // -1: the block's length
    uint16_t start;     // variant_text_start of the selected variant
    const char* name;
};

TEST_F(SectionTest, SectionsOutsideTheLookupAreNotFoundAndPrintNothing) {
    // Offsets: header a at 0, its line at 3, header b at 5, its line at 8, 10 bytes in all. A
    // start of 5 therefore skips a, and a text_size of 4 ends before b.
    const std::string two = header("a") + line("A") + header("b") + line("B");
    const LookupCase cases[] = {
        {"a missing name", two, -1, 0, "c"},
        {"a section before the start offset", two, -1, 5, "a"},
        {"a start offset at the block's end", two, -1, static_cast<uint16_t>(two.size()), "a"},
        {"a start offset past the block's end", two, -1, 500, "b"},
        {"a start offset negative as a position", two, -1, 0x8000, "a"},
        {"a name that differs in case", two, -1, 0, "A"},
        {"a header beyond text_size", two, 4, 0, "b"},
        {"an empty block", "", 0, 0, "a"},
    };
    for (const LookupCase& each : cases) {
        SCOPED_TRACE(each.what);
        SetUp();
        use_block(each.block, each.text_size);
        // Index 0 is the right entry only while variant 0 is the selected one, as it is after the
        // reset in SetUp.
        g_state.header.variant_text_start[0] = each.start;
        // Differs from the 0x1E that a found section sets at its start, so a failed lookup that
        // touched the attribute would show.
        console_set_attribute(0x4E);
        EXPECT_EQ(show_section(each.name, &field_), -1);
        EXPECT_EQ(window_rows(), std::vector<std::string>{});
        EXPECT_EQ(console_attribute(), 0x4E);
        EXPECT_EQ(console_cursor_column(), 1);
        EXPECT_EQ(console_cursor_row(), 1);
    }
}

TEST_F(SectionTest, EachVariantSeesTheSectionsFromItsOwnStartOffset) {
    // Variant 1's own "welcome" stands first; the shared sections follow.
    const std::string own = header("welcome") + line("variant two");
    const std::string shared = header("welcome") + line("everyone") + header("dir") + line("d");
    use_block(own + shared);
    // The first section is 9 bytes of header and 12 of text, so variant 0 starts at 21 and finds
    // the shared "welcome" first. Variant 1 starts at 0 and meets its own one before that, yet
    // still reaches "dir" further on.
    g_state.header.variant_text_start[0] = static_cast<uint16_t>(own.size());
    g_state.header.variant_text_start[1] = 0;
    const struct {
        int16_t variant;
        const char* name;
        const char* shown;
    } cases[] = {{0, "welcome", "everyone"},
                 {1, "welcome", "variant two"},
                 {1, "dir", "d"},
                 {0, "dir", "d"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shown);
        console_clear_window();
        g_state.selected_variant = each.variant;
        EXPECT_EQ(show_section(each.name, &field_), 0);
        EXPECT_EQ(window_row(1), each.shown);
    }
}

TEST_F(SectionTest, AttributesFollowHighlightAndLineEnds) {
    // Gives three rows from four strings: the "%" after "cd" swallows the NUL, so "e" continues
    // row 2.
    use_block(header("s") + line("a%!b%f") + line("c%!d%") + line("e") + line("%!f\xFF"));
    // A one-digit value keeps the printed number in a single cell, column 3 of row 1.
    g_state.free_kb = 7;
    console_set_attribute(0x07);
    EXPECT_EQ(show_section("s", &field_), 0);
    EXPECT_EQ(window_row(1), "ab7");
    EXPECT_EQ(window_row(2), "cde");
    EXPECT_EQ(window_attribute(1, 1), 0x1E);  // set at the start whatever was in force
    EXPECT_EQ(window_attribute(2, 1), 0x1F);
    EXPECT_EQ(window_attribute(3, 1), 0x1F);  // a value after "%!" is highlighted too
    EXPECT_EQ(window_attribute(1, 2), 0x1E);  // the line end reset the highlight
    EXPECT_EQ(window_attribute(2, 2), 0x1F);
    EXPECT_EQ(window_attribute(3, 2), 0x1F);  // "%" took the NUL: no line end, no reset
    EXPECT_EQ(window_attribute(1, 3), 0x1F);  // "f" after "%!" on the third row
    EXPECT_EQ(window_row(3), "f");
    EXPECT_EQ(console_attribute(), 0x1E);  // 0xFF ended the section; the end resets it
}

TEST_F(SectionTest, ValuesArePrintedAtTheCursor) {
    use_block(header("s") + line("free %f KB, need %k KB, found %v."));
    // Covers zero, a seven-digit free size, both limits of a 16-bit required size, negative
    // numbers and an empty name. Each result fits in the 50 columns, so nothing wraps.
    const struct {
        int32_t free_kb;
        int16_t required_kb;
        const char* revision;
        const char* shown;
    } cases[] = {
        {0, 0, "UNKNOWN", "free 0 KB, need 0 KB, found UNKNOWN."},
        {2097151, 32767, "V1.0", "free 2097151 KB, need 32767 KB, found V1.0."},
        {-12, -32768, "", "free -12 KB, need -32768 KB, found ."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shown);
        console_clear_window();
        g_state.free_kb = each.free_kb;
        g_state.header.required_kb = each.required_kb;
        // memcpy below copies no NUL, so the field is zeroed first. Otherwise "V1.0" written over
        // "UNKNOWN" would read "V1.0OWN".
        memset(g_state.revision_name, 0, sizeof g_state.revision_name);
        memcpy(g_state.revision_name, each.revision, strlen(each.revision));
        EXPECT_EQ(show_section("s", &field_), 0);
        EXPECT_EQ(window_row(1), each.shown);
    }
}

TEST_F(SectionTest, RevisionNameWithoutItsNulIsPrintedBounded) {
    use_block(header("s") + line("[%v]"));
    // Fills every byte, leaving no terminator. Printing must stop after kRevisionNameBytes - 1
    // characters and go on with the "]".
    memset(g_state.revision_name, 'R', sizeof g_state.revision_name);
    EXPECT_EQ(show_section("s", &field_), 0);
    EXPECT_EQ(window_row(1), "[" + std::string(kRevisionNameBytes - 1, 'R') + "]");
}

TEST_F(SectionTest, FieldPositionIsTakenWhenTheEscapeIsMetAndKeptOtherwise) {
    // 16 lines from the top: the window scrolls twice after "%d" on line 3.
    std::string block = header("dir") + line("one") + line("two") + line("Path: %d");
    for (int index = 4; index <= 16; ++index)
        block += line("line " + std::to_string(index));
    block += header("plain") + line("no field here");
    use_block(block);
    EXPECT_EQ(field_.column, 3);
    EXPECT_EQ(field_.row, 8);
    EXPECT_EQ(show_section("dir", &field_), 0);
    EXPECT_EQ(field_.column, 7);
    // The row is the one where the escape was met. Scrolling does not adjust it: the "Path:" text
    // is on row 1 by now.
    EXPECT_EQ(field_.row, 3);
    EXPECT_EQ(window_row(1), "Path:");  // lines one and two have scrolled away
    EXPECT_EQ(window_row(14), "line 16");
    EXPECT_EQ(window_row(15), "");
    console_clear_window();
    EXPECT_EQ(show_section("plain", &field_), 0);
    // A section without "%d" leaves the earlier position in place and does not go back to the
    // defaults.
    EXPECT_EQ(field_.column, 7);
    EXPECT_EQ(field_.row, 3);
}

TEST_F(SectionTest, FourteenLinesFitTheWindowAndTheFifteenthScrolls) {
    std::string block = header("s");
    // Fourteen line ends bring the cursor to row 15; the one after L15 has no row below it, so L1
    // scrolls off.
    for (int index = 1; index <= 15; ++index)
        block += line("L" + std::to_string(index));
    use_block(block);
    EXPECT_EQ(show_section("s", &field_), 0);
    EXPECT_EQ(window_row(1), "L2");
    EXPECT_EQ(window_row(14), "L15");
    EXPECT_EQ(window_row(15), "");
    EXPECT_EQ(console_cursor_row(), 15);
}

TEST_F(SectionTest, BellSoundsWithoutMovingTheCursor) {
    // Split because "\x07b" would be read as the single character 0x7B.
    use_block(header("s") + line("a\x07"
                                 "b"));
    EXPECT_EQ(show_section("s", &field_), 0);
    EXPECT_EQ(window_row(1), "ab");
    EXPECT_FALSE(host::tones().empty());
}

TEST_F(SectionTest, OnlyTheFirst32767BytesAreReachable) {
    // A block larger than the format allows: positions stop at 32767.
    std::string block = header("near") + line("n");
    // The first section takes 8 bytes, so 32742 fillers and their NUL bring the block to 32751,
    // exactly 16 bytes before position 32767.
    block += line(std::string(32767 - 16 - block.size() - 1, 'f'));
    // No NUL follows the digits, so the 100 x's added next belong to the same line.
    block += header("s") + "0123456789";  // its line crosses position 32767
    block += line(std::string(100, 'x')) + header("far") + line("f");
    // The expected text below depends on this offset, so the test stops here if the layout shifts.
    ASSERT_EQ(block.find(header("s")), 32767u - 16u);
    use_block(block);
    EXPECT_EQ(show_section("far", &field_), -1);
    EXPECT_EQ(show_section("s", &field_), 0);
    // The text starts at 32754, after the 3-byte header. Ten digits reach 32763, leaving positions
    // 32764 to 32766 for three x's.
    EXPECT_EQ(window_row(1), "0123456789" + std::string(32767 - 32754 - 10, 'x'));
    console_clear_window();
    // The failed and cut-off lookups before this must not keep a later one from finding a section
    // at the start.
    EXPECT_EQ(show_section("near", &field_), 0);
    EXPECT_EQ(window_row(1), "n");
}

}  // namespace

// The printer's escapes are the table's, one for one: for every byte after a '%', the
// printer does something (prints, highlights or places the field) exactly when the table,
// which the packer's check of texts and lint's measure take, has that escape, and prints no
// more columns than the table says. Changing the printer without the table fails here.
TEST(EscapeTable, ThePrinterActsOnExactlyTheTablesEscapes) {
    for (int code = 1; code < 0xFF; ++code) {
        SCOPED_TRACE(code);
        host::begin_run(host::RunSettings{});
        reset_install_state();
        console_set_wrap_advance(0);
        console_set_window(16, 6, 65, 20);
        console_clear_window();
        // The widest values the printer can be given.
        g_state.free_kb = 2147483647;
        g_state.header.required_kb = -32768;
        copy_bounded_text(g_state.revision_name, kRevisionNameBytes, "ABCDEFGH.XYZ",
                          kRevisionNameBytes);
        std::string block = "\xFFt" + std::string(1, '\0') + "A%" +
                            std::string(1, static_cast<char>(code)) + "B" + std::string(1, '\0');
        std::vector<uint8_t> bytes(block.begin(), block.end());
        g_state.header.text_size = static_cast<uint16_t>(bytes.size());
        g_state.text_block = far_from_near(bytes.data(), static_cast<uint16_t>(bytes.size()));
        FieldPosition field = {kDefaultFieldColumn, kDefaultFieldRow};
        ASSERT_GE(show_section("t", &field), 0);

        std::string printed;
        for (int column = 16; column <= 65; ++column)
            printed += static_cast<char>(host::cell(column, 6).character);
        while (!printed.empty() && printed.back() == ' ')
            printed.pop_back();
        size_t b_at = printed.find('B', 1);
        bool attribute_changed =
            host::cell(16 + static_cast<int>(b_at), 6).attribute != host::cell(16, 6).attribute;
        bool field_moved = field.column != kDefaultFieldColumn || field.row != kDefaultFieldRow;
        bool acted = printed != "AB" || attribute_changed || field_moved;
        const escapes::Escape* known = escapes::find(static_cast<char>(code));
        EXPECT_EQ(acted, known != nullptr) << printed;
        if (known != nullptr && b_at != std::string::npos) {
            EXPECT_LE(b_at - 1, size_t{known->widest}) << printed;
        }
        host::end_run();
    }
}
