// entry_test.cpp: the frame, the sweep and the endings of the installer.
#include <gtest/gtest.h>

#include "driver/entry.hpp"
#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

// A minimal MZ program without a payload: header of 2 paragraphs, no relocations.
std::string bare_mz() {
    std::string file(32, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    file[2] = 37;  // bytes in the last page
    file[4] = 1;   // pages
    file[8] = 2;   // header paragraphs
    file[24] = 28;
    file += std::string("\xB8\x00\x4C\xCD\x21", 5);
    return file;
}

TEST(Sweep, FillsDiagonalByDiagonalWith104Pauses) {
    host::begin_run(host::RunSettings{});
    console_set_wrap_advance(0);
    console_set_attribute(0x7E);
    // Record the order in which cells change by sweeping with a marker after each step.
    sweep_screen(0xB1);
    EXPECT_EQ(host::delay_calls(), 104u);
    EXPECT_EQ(host::delay_total_ms(), 1040u);
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(host::cell(column, row).character, 0xB1);
            ASSERT_EQ(host::cell(column, row).attribute, 0x7E);
        }
    EXPECT_EQ(host::cursor_column(), 1);  // after the write into 80,25 with wrap 0
    EXPECT_EQ(host::cursor_row(), 25);
    host::end_run();
}

TEST(Sweep, FrameIsSweptDiagonallyBeforeTheTitleLine) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', dir.path(), &error));
    host::set_program("C:\\X.EXE", dir / "X.EXE");
    host::begin_run(host::RunSettings{});
    std::vector<host::CellWrite> log;
    host::record_cell_writes(&log);
    const char* arguments[] = {"C:\\X.EXE"};
    EXPECT_EQ(installer_main(1, arguments), 0);
    host::record_cell_writes(nullptr);
    ASSERT_GE(log.size(), 2000u + 160u + 2000u);

    // Step d writes the cells whose column + row is d + 1, top row first, then pauses.
    struct Expected {
        int column, row;
        uint32_t delays_before;
    };
    const Expected first[] = {{1, 1, 0}, {2, 1, 1}, {1, 2, 1}, {3, 1, 2}, {2, 2, 2}, {1, 3, 2}};
    for (size_t index = 0; index < std::size(first); ++index) {
        EXPECT_EQ(log[index].column, first[index].column) << index;
        EXPECT_EQ(log[index].row, first[index].row) << index;
        EXPECT_EQ(log[index].delays_before, first[index].delays_before) << index;
    }
    for (size_t index = 0; index < 2000; ++index) {
        ASSERT_EQ(log[index].character, 0xB1) << index;
        ASSERT_EQ(log[index].attribute, 0x7E) << index;
    }
    EXPECT_EQ(log[1999].column, 80);
    EXPECT_EQ(log[1999].row, 25);
    EXPECT_EQ(log[1999].delays_before, 103u);
    // Title line, then key-help line, each the whole row, after all 104 pauses.
    EXPECT_EQ(log[2000].row, 1);
    EXPECT_EQ(log[2000].attribute, 0x1F);
    EXPECT_EQ(log[2000].delays_before, 104u);
    EXPECT_EQ(log[2080].row, 25);
    EXPECT_EQ(log[2080].attribute, 0x17);
    EXPECT_EQ(log[2080].character, ' ');
    EXPECT_EQ(log[2081].character, 'E');
    // The clean-up sweep blanks the screen in 07 with another 104 pauses.
    EXPECT_EQ(host::delay_calls(), 208u);
    EXPECT_EQ(log.back().character, ' ');
    EXPECT_EQ(log.back().attribute, 0x07);
    EXPECT_EQ(host::cursor_column(), 1);
    EXPECT_EQ(host::cursor_row(), 1);
    EXPECT_TRUE(host::cursor_visible());
    host::end_run();
}

TEST(Entry, AnyArgumentIsRefusedWithTheScreenUntouched) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    auto result = test::run_instub({"run", "X.EXE", "foo"}, "", dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "This install program does not need any parameters.\n");
    // Refused before the screen is used, so it works without a terminal too.
    EXPECT_EQ(result.err, "");
}

TEST(Entry, NoPayloadPaintsSweepsAndEndsQuietly) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    auto result = test::run_instub(
        {"run", "--keys", "-", "--screen", dir / "screen.txt", "--snapshots", dir / "snaps", "X.EXE"},
        "", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::string dump = test::read_file(dir / "screen.txt");
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(test::dump_row(dump, row), std::string(80, ' '));
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(test::dump_attribute(dump, column, row), 0x07);
    }
    EXPECT_EQ(test::dump_cursor(dump), "cursor 1 1 shown");
    EXPECT_FALSE(test::file_exists(dir / "snaps/0001.txt"));
}

TEST(Entry, MissingProgramIsRefusedByTheRunner) {
    test::TempDir dir;
    auto result = test::run_instub({"run", "--keys", "-", "NOPE.EXE"}, "", dir.path());
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.err, "instub: NOPE.EXE: no such file\n");
}

TEST(Entry, TerminalRunNeedsATerminal) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    auto result = test::run_instub({"run", "X.EXE"}, "", dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("instub: "), std::string::npos);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

}  // namespace
