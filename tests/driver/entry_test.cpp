// entry_test.cpp: the frame, the sweep and the endings of the installer.
#include <gtest/gtest.h>

#include "driver/entry.hpp"
#include "platform/console.hpp"
#include "platform/dos_services.hpp"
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

// The same program with an install header behind its (empty) relocation table whose
// magic words are right and whose text block has the size 0, which no heap can give. The
// header area grows to hold the install header.
std::string mz_with_empty_text_block() {
    std::string file = bare_mz();
    file[8] = 24;  // 384 bytes: the fixed header and the install header
    std::string header(356, '\0');
    header[0] = 0x59;  // magic
    header[1] = 0x19;
    header[2] = 0x31;  // magic2
    header[3] = 0x64;
    file.insert(28, header);
    return file;
}

// Runs installer_main on the own file in a fresh headless run with these keys.
struct EntryRun {
    int16_t status;
    std::string out;
    std::vector<host::CellWrite> cells;
};
EntryRun run_entry(const test::TempDir& dir, const std::string& own_file,
                   std::vector<const char*> arguments, const std::string& keys = "") {
    std::string error;
    host::clear_drives();
    EXPECT_TRUE(host::map_drive('C', dir.path(), &error)) << error;
    host::set_program("C:\\X.EXE", dir / "X.EXE");
    test::write_file(dir / "X.EXE", own_file);
    host::RunSettings settings;
    EXPECT_TRUE(host::parse_key_script(keys, &settings.keys, &error)) << error;
    host::begin_run(settings);
    EntryRun run;
    host::record_cell_writes(&run.cells);
    ::testing::internal::CaptureStdout();
    run.status = installer_main(static_cast<int16_t>(arguments.size()), arguments.data());
    run.out = ::testing::internal::GetCapturedStdout();
    host::record_cell_writes(nullptr);
    return run;
}

// The characters of a screen row, from column to column.
std::string screen_text(int row, int from = 1, int to = 80) {
    std::string text;
    for (int column = from; column <= to; ++column)
        text += static_cast<char>(host::cell(column, row).character);
    return text;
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

TEST(Sweep, EveryCellIsWrittenOnceOnItsDiagonalTopRowFirst) {
    host::begin_run(host::RunSettings{});
    console_set_wrap_advance(0);
    std::vector<host::CellWrite> log;
    host::record_cell_writes(&log);
    sweep_screen('#');
    host::record_cell_writes(nullptr);
    ASSERT_EQ(log.size(), 2000u);
    bool written[26][81] = {};
    for (size_t index = 0; index < log.size(); ++index) {
        const host::CellWrite& each = log[index];
        SCOPED_TRACE(index);
        // Diagonal d (from 1) holds the cells with column + row = d + 1; d - 1 pauses before.
        ASSERT_EQ(each.delays_before, static_cast<uint32_t>(each.column + each.row - 2));
        ASSERT_FALSE(written[each.row][each.column]);
        written[each.row][each.column] = true;
        if (index > 0 && log[index - 1].delays_before == each.delays_before) {
            ASSERT_EQ(each.row, log[index - 1].row + 1);
        }
    }
    EXPECT_EQ(host::delay_calls(), 104u);  // the pause after the last diagonal too
    host::end_run();
}

TEST(WaitEnterOrEsc, OnlyEnterAndEscEndTheWait) {
    const struct {
        const char* keys;
        uint8_t result;
        uint32_t reads;  // keystrokes taken
    } cases[] = {
        {"enter", 13, 1},
        {"esc", 27, 1},
        {"\"aZ9 \" tab bs f1 f10 up down left right home end pgup pgdn ins del enter", 13, 19},
        {"\"S\" \"s\" 0 255 esc enter", 27, 5},  // and Enter is left unread
        {"~\"x\" ~enter esc", 13, 2},            // typed-ahead keys are read first
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keys);
        host::RunSettings settings;
        std::string error;
        ASSERT_TRUE(host::parse_key_script(each.keys, &settings.keys, &error)) << error;
        host::begin_run(settings);
        EXPECT_EQ(wait_enter_or_esc(), each.result);
        EXPECT_EQ(host::key_reads(), each.reads);
        EXPECT_TRUE(host::tones().empty());  // ignored without a sound
        host::end_run();
    }
}

TEST(Entry, ArgumentsAreRefusedBeforeTheScreenIsTouched) {
    const std::vector<std::vector<const char*>> argument_lists = {
        {"C:\\X.EXE", "foo"}, {"C:\\X.EXE", ""}, {"C:\\X.EXE", "-s", "/?"}};
    for (const auto& arguments : argument_lists) {
        SCOPED_TRACE(arguments.size());
        test::TempDir dir;
        EntryRun run = run_entry(dir, bare_mz(), arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "This install program does not need any parameters.\r\n");
        EXPECT_TRUE(run.cells.empty());
        EXPECT_EQ(host::delay_calls(), 0u);
        EXPECT_TRUE(host::cursor_visible());
        host::end_run();
    }
}

TEST(Entry, OwnFileThatCannotBeOpenedEndsQuietly) {
    const struct {
        const char* what;
        std::vector<const char*> arguments;
    } cases[] = {
        {"a missing file", {"C:\\MISSING.EXE"}},
        {"no zeroth argument at all", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        test::TempDir dir;
        EntryRun run = run_entry(dir, bare_mz(), each.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(host::delay_calls(), 208u);  // painted and swept away
        for (int row = 1; row <= 25; ++row)
            ASSERT_EQ(screen_text(row), std::string(80, ' '));
        EXPECT_TRUE(host::cursor_visible());
        host::end_run();
    }
}

TEST(Entry, OutOfMemoryLeavesTheFramePaintedAndTheCursorHidden) {
    test::TempDir dir;
    EntryRun run = run_entry(dir, mz_with_empty_text_block(), {"C:\\X.EXE"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Out of memory !!!\r\n");
    EXPECT_EQ(host::delay_calls(), 104u);  // no second sweep
    EXPECT_FALSE(host::cursor_visible());
    // The frame: the title centred in 80 characters, the key-help line, shade between.
    std::string title(g_title_block + title_block::kMarkerBytes, title_block::kTextBytes);
    EXPECT_EQ(screen_text(1), std::string(20, ' ') + title + std::string(20, ' '));
    EXPECT_EQ(screen_text(25), " Enter - Continue  ESC - Exit" + std::string(51, ' '));
    for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(host::cell(column, 1).attribute, 0x1F) << column;
        ASSERT_EQ(host::cell(column, 25).attribute, 0x17) << column;
        for (int row = 2; row <= 24; ++row) {
            ASSERT_EQ(host::cell(column, row).character, 0xB1);
            ASSERT_EQ(host::cell(column, row).attribute, 0x7E);
        }
    }
    // The own file was closed: its handle is the first free one again.
    FileHandle next = dos_open_read("C:\\X.EXE");
    EXPECT_EQ(next, 5);
    dos_close(next);
    host::end_run();
}

TEST(Entry, CleanUpClosesTheOwnFileAndRestoresTheWholeScreen) {
    test::TempDir dir;
    EntryRun run = run_entry(dir, bare_mz(), {"C:\\X.EXE"});
    EXPECT_EQ(run.status, 0);
    FileHandle next = dos_open_read("C:\\X.EXE");
    EXPECT_EQ(next, 5);
    dos_close(next);
    // The clearing sweep is the last thing written: 2000 blanks in 07, after 104 pauses.
    ASSERT_GE(run.cells.size(), 2000u);
    for (size_t index = run.cells.size() - 2000; index < run.cells.size(); ++index) {
        ASSERT_EQ(run.cells[index].character, ' ');
        ASSERT_EQ(run.cells[index].attribute, 0x07);
        ASSERT_GE(run.cells[index].delays_before, 104u);
    }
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
    EXPECT_EQ(result.out, "This install program does not need any parameters.\r\n");
    // Refused before the screen is used, so it works without a terminal too.
    EXPECT_EQ(result.err, "");
}

TEST(Entry, NoPayloadPaintsSweepsAndEndsQuietly) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    auto result = test::run_instub({"run", "--keys", "-", "--screen", dir / "screen.txt",
                                    "--snapshots", dir / "snaps", "X.EXE"},
                                   "", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::string dump = test::read_file(dir / "screen.txt");
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(test::dump_row(dump, row), std::string(80, ' '));
        for (int column = 1; column <= 80; ++column)
            ASSERT_EQ(test::dump_attribute(dump, column, row), 0x07);
    }
    EXPECT_EQ(test::dump_cursor(dump), "cursor 1 1 shown");
    EXPECT_FALSE(test::file_exists(dir / "snaps/0001.txt"));
}

TEST(Entry, MissingProgramIsRefusedByTheRunner) {
    test::TempDir dir;
    auto result = test::run_instub({"run", "--keys", "-", "NOPE.EXE"}, "", dir.path());
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.err, "NOPE.EXE: no such file\n");
}

TEST(Entry, TerminalRunNeedsATerminal) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", bare_mz());
    auto result = test::run_instub({"run", "X.EXE"}, "", dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.substr(0, 12), "instub run: ") << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

}  // namespace
