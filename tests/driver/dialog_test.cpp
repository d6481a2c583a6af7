// dialog_test.cpp: the install dialog's screens and transitions, run headless on
// installers built by the payload builder, judged by the snapshot taken before every key
// read and by what is left on the drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/dialog.hpp"
#include "driver/screens.hpp"
#include "lib/payload_builder.hpp"
#include "payload/container.hpp"
#include "payload/crc32.hpp"
#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "ui/run_state.hpp"

namespace {

using Keys = std::vector<host::KeyToken>;

// One typed keystroke per token, from a key script.
Keys script(const std::string& text) {
    // The list is filled by the parser, which reports a script it cannot read through its result
    // and the error text. EXPECT_TRUE is used because gtest's ASSERT macros cannot stand in a
    // function that returns a value; after a bad script the test is marked failed but still runs
    // on with whatever was parsed.
    Keys keys;
    std::string error;
    EXPECT_TRUE(host::parse_key_script(text, &keys, &error)) << error;
    return keys;
}
// The two codes travel in one token, 0 first and then the scan code, the way a PC keyboard read
// delivers a key without a character. The pair counts as one keystroke: the tests expect one
// snapshot for it, not two.
host::KeyToken extended(uint8_t scan) {
    return {host::TokenKind::typed, {{0, scan}}};
}
// The left list is taken by value, so the caller's own list stays as it was. That lets one common
// beginning, such as before_offer further down, be joined to a different ending in each case of a
// table.
Keys operator+(Keys first, const Keys& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Every screen's section starts with its own upper-case word, so a snapshot's first window
// row names the screen.
std::vector<pack::Section> standard_sections() {
    // The placeholders are part of what the tests judge: %f, %k and %v turn up as numbers and
    // version names in the window's first row. The two blanks before %d put the directory field at
    // window column 3 of the second row, which the attribute and cursor checks count on.
    return {
        {"welcome", {"WELCOME free %f"}},
        {"dir", {"DIR", "  %d"}},
        {"nodir", {"NODIR"}},
        {"rev", {"REV %v"}},
        {"norev", {"NOREV %v"}},
        {"nospace", {"NOSPACE free %f need %k"}},
        {"copyinfo", {"COPYINFO free %f"}},
        {"installing", {"INSTALLING"}},
        {"done", {"DONE"}},
        {"config", {"CONFIG"}},
    };
}

// The plan the tests start from and then change. It has no revisions, so it is a new install, and
// one variant, so no menu appears. With the default 100000 KB free, four keys lead through it:
// welcome, the directory field, copyinfo and the configuration offer. Tests that count snapshots
// depend on that.
pack::PayloadPlan standard_plan() {
    pack::PayloadPlan plan;
    plan.required_kb = 10;
    plan.default_dir = "C:\\APP";
    plan.variant_count = 1;
    plan.variant_name[0] = "Full";
    plan.text = pack::build_text_block(standard_sections());
    pack::FileEntry file;
    file.name = "FILE.TXT";
    file.data = {'h', 'e', 'l', 'l', 'o'};
    plan.files.push_back(file);
    return plan;
}

// The update function takes and returns the raw register, so the start value of all ones and the
// final complement are supplied here. The length is narrowed to 16 bits, so the data must stay at
// 65535 bytes or fewer; the strings passed in are a few bytes long.
uint32_t standard_crc32(const std::string& data) {
    return ~crc32_update(0xFFFFFFFF, reinterpret_cast<const uint8_t*>(data.data()),
                         static_cast<uint16_t>(data.size()));
}

// Code points of a dump row, from 1.
std::u32string dump_code_points(const std::string& dump, int row) {
    // A dump row is UTF-8, so a byte offset is not a column. Decoding it first gives one element
    // per screen cell, with column 1 at element 0.
    std::string text = test::dump_row(dump, row);
    std::u32string points;
    // next_utf8 moves the index past the character it has read, which is what brings the loop to
    // its end.
    size_t index = 0;
    while (index < text.size())
        points.push_back(static_cast<char32_t>(host::next_utf8(text, &index)));
    return points;
}

// Screen columns first to last of a dump row, non-ASCII cells as '#', blanks at the end
// dropped.
std::string dump_cells(const std::string& dump, int row, int first, int last) {
    // Columns count from 1, hence the subtraction below. The index is not checked, so first must
    // be at least 1 and the row must hold at least last characters; the callers stay within the 80
    // columns.
    std::u32string points = dump_code_points(dump, row);
    std::string text;
    for (int column = first; column <= last; ++column) {
        char32_t point = points[static_cast<size_t>(column - 1)];
        text += point < 0x80 ? static_cast<char>(point) : '#';
    }
    // Dropping the blanks at the end lets a test compare with the bare text, and a row that holds
    // nothing but blanks comes back as an empty string. Blanks at the start stay, so indentation
    // is still compared.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A message window row (1 to 15) of a dump.
std::string window_line(const std::string& dump, int row) {
    // The message window covers screen columns 16 to 65, 50 cells, and its row 1 is screen row 6.
    // Window row 2, where the standard directory field stands, is therefore screen row 7.
    return dump_cells(dump, row + 5, 16, 65);
}
// The screen a snapshot shows: the first word of the message window's first row.
std::string screen_of(const std::string& dump) {
    // Without a blank in the line, find returns npos and substr keeps the whole line, so "DIR"
    // comes back as it is, while "NOSPACE free 199 need 200" gives "NOSPACE". A blank first row
    // gives an empty name, which the test of missing sections expects.
    std::string line = window_line(dump, 1);
    return line.substr(0, line.find(' '));
}

// The name of the snapshot taken before the number-th key read.
std::string snapshot_name(int number) {
    // Numbers are padded to four digits and start at 1 in the callers, so the first snapshot of a
    // run is 0001.txt.
    char name[16];
    snprintf(name, sizeof name, "%04d.txt", number);
    return name;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir((temp / "c").c_str(), 0755);
        std::string error;
        // The mappings belong to the process, not to the fixture, so they are emptied before C: is
        // mapped to this test's own folder. ASSERT_TRUE in SetUp keeps the test body from running
        // without a drive.
        host::clear_drives();
        ASSERT_TRUE(host::map_drive('C', temp / "c", &error)) << error;
    }
    void TearDown() override {
        // run() leaves its host run open so that a test can still ask for the delays, the current
        // drive and the current directory. It is ended here, before the drives it worked on are
        // taken away.
        host::end_run();
        host::clear_drives();
    }

    // The ASSERT leaves this helper alone, not the calling test. After a plan that cannot be
    // built, no new INSTALL.EXE is written and the test goes on, already marked as failed.
    void write_installer(const pack::PayloadPlan& plan) {
        std::string error;
        std::vector<uint8_t> installer = pack::build_installer(plan, &error);
        ASSERT_EQ(error, "");
        write_installer_bytes(installer);
    }
    // Replaces the one INSTALL.EXE of the fixture, so a table of cases can call it before each
    // run. Damaged images come in here directly, without passing through the payload builder.
    void write_installer_bytes(const std::vector<uint8_t>& installer) {
        test::write_file(temp / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
    }

    // Runs the dialog on the installer with the keys; snapshots are collected afterwards.
    DialogOutcome run(const Keys& keys, std::optional<uint32_t> free_kb = 100000,
                      size_t heap_limit_bytes = 0) {
        std::string snapshots_dir = temp / ("snaps" + std::to_string(++runs_));
        mkdir(snapshots_dir.c_str(), 0755);
        host::RunSettings settings;
        settings.keys = keys;
        settings.snapshot_dir = snapshots_dir;
        settings.free_kb = free_kb;
        settings.heap_limit_bytes = heap_limit_bytes;
        settings.snapshots_at_delays = snapshots_at_delays;
        host::set_program("C:\\INSTALL.EXE", temp / "INSTALL.EXE");
        host::begin_run(settings);
        reset_install_state();
        console_set_wrap_advance(0);
        FileHandle own_file = dos_open_read("C:\\INSTALL.EXE");
        DialogOutcome outcome = run_dialog(own_file);
        dos_close(own_file);
        // The installer keeps its blocks until the process ends; a test runs it many times.
        far_free(&g_state.text_block);
        far_free(&g_state.revision_table);
        snapshots.clear();
        for (int number = 1; test::file_exists(snapshots_dir + "/" + snapshot_name(number));
             ++number)
            snapshots.push_back(test::read_file(snapshots_dir + "/" + snapshot_name(number)));
        return outcome;
    }
    // The screens of the snapshots, in order.
    std::vector<std::string> screens() const {
        std::vector<std::string> names;
        for (const std::string& each : snapshots)
            names.push_back(screen_of(each));
        return names;
    }
    // The same, a screen read several times in a row counted once.
    std::vector<std::string> distinct_screens() const {
        std::vector<std::string> names;
        for (const std::string& each : screens())
            if (names.empty() || names.back() != each) names.push_back(each);
        return names;
    }
    bool exists(const std::string& relative) const { return test::file_exists(temp / relative); }

    test::TempDir temp;
    std::vector<std::string> snapshots;
    bool snapshots_at_delays = false;  // a snapshot at every delay too ("done", the file list)
    int runs_ = 0;
};

// ---- loading ----

TEST_F(DialogTest, PayloadsThatCannotBeLoadedEndBeforeAnyScreen) {
    // Each case damages one aspect of an installer that is otherwise good. The outcome separates
    // two groups: wrong magic words and impossible revision counts end in quit, while a text block
    // that cannot be loaded or decoded ends in out_of_memory.
    pack::PayloadPlan plan = standard_plan();
    std::string error;
    std::vector<uint8_t> good = pack::build_installer(plan, &error);
    ASSERT_EQ(error, "");
    // Fields are patched relative to the payload header, which lies behind the stub in the image,
    // and the text block begins right after the header's kSize bytes.
    uint32_t header = payload_offset(good.data());

    pack::PayloadPlan empty_text = standard_plan();
    empty_text.text = pack::TextBlock{};
    std::vector<uint8_t> no_text = pack::build_installer(empty_text, &error);
    ASSERT_EQ(error, "");

    auto patched = [&](uint16_t offset, uint16_t value) {
        // A fresh copy of the good image for each call, so that a case differs from it in a single
        // 16-bit field. The value is stored low byte first, as the header holds it; 0xFFFF in the
        // revision count is read as -1.
        std::vector<uint8_t> bytes = good;
        store_u16le(bytes.data() + header + offset, value);
        return bytes;
    };
    std::vector<uint8_t> damaged = good;
    // The text block's first codes: all bits set is a code far above the next free one.
    damaged[header + install_header::kSize] = 0xFF;
    damaged[header + install_header::kSize + 1] = 0xFF;
    // Keeps the header whole and only the first two bytes of the text block, so the announced size
    // is larger than what the file still holds.
    std::vector<uint8_t> cut(good.begin(), good.begin() + header + install_header::kSize + 2);

    // The last column limits the heap in bytes; 0 is the fixture's default, under which the good
    // installer loads. One case uses the undamaged image with a limit of 16, so its failure comes
    // from memory alone.
    const struct {
        const char* what;
        std::vector<uint8_t> installer;
        DialogOutcome outcome;
        size_t heap_limit_bytes;
    } cases[] = {
        {"no magic words", patched(install_header::magic, 0x1958), DialogOutcome::quit, 0},
        {"magic2 wrong", patched(install_header::magic2, 0x6432), DialogOutcome::quit, 0},
        {"a text size of 0", no_text, DialogOutcome::out_of_memory, 0},
        {"a damaged text block", damaged, DialogOutcome::out_of_memory, 0},
        {"a text block cut short", cut, DialogOutcome::out_of_memory, 0},
        {"a text block larger than the heap", good, DialogOutcome::out_of_memory, 16},
        // The decoder's result for a damaged block of 65534 bytes is the count itself.
        {"a text size of 65534, damaged", patched(install_header::text_size, 65534),
         DialogOutcome::out_of_memory, 0},
        {"a text size past 32767", patched(install_header::text_size, 32768),
         DialogOutcome::out_of_memory, 0},
        {"a negative revision count", patched(install_header::revision_count, 0xFFFF),
         DialogOutcome::quit, 0},
        {"a revision count whose table passes 65535 bytes",
         patched(install_header::revision_count, 2979), DialogOutcome::quit, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        write_installer_bytes(each.installer);
        // The Enter in the script is never used: a snapshot is taken before a key is read, so an
        // empty list proves that the dialog ended without asking for one.
        EXPECT_EQ(run(script("enter"), 100000, each.heap_limit_bytes), each.outcome);
        EXPECT_TRUE(snapshots.empty());
    }
}

// ---- the variant menu ----

TEST_F(DialogTest, NoMenuForZeroOrOneVariants) {
    // The count is a signed 16-bit field, so -3 reaches the installer as a negative number and
    // must be treated like 0 and 1. Esc is the first key, and the single WELCOME snapshot shows
    // that no menu read a key before it.
    for (int count : {0, 1, -3}) {
        SCOPED_TRACE(count);
        pack::PayloadPlan plan = standard_plan();
        plan.variant_count = static_cast<int16_t>(count);
        write_installer(plan);
        EXPECT_EQ(run(script("esc")), DialogOutcome::quit);
        EXPECT_EQ(screens(), std::vector<std::string>{"WELCOME"});
        EXPECT_EQ(g_state.selected_variant, 0);
        EXPECT_EQ(test::dump_attribute(snapshots[0], 16, 10), 0x1E);  // the message window
    }
}

// The index of the menu entry drawn selected in a snapshot, -1 when none is.
int selected_entry(const std::string& dump, int count) {
    // Results below zero keep the kinds of failure apart: -1 no entry selected, -2 an entry whose
    // cells differ in attribute, -3 more than one selected, -4 an attribute that is neither of the
    // two expected. Compared with an expected index, each shows up in the failure message.
    int selected = -1;
    for (int index = 0; index < count; ++index) {
        // Entries begin at screen row 11 because the box opens with an empty row at 10. An entry
        // is 46 cells wide, columns 18 to 63, and all of them must share one attribute: 0x4E for
        // the selected entry, 0x1E for the others.
        int row = 11 + index;
        int attribute = test::dump_attribute(dump, 18, row);
        for (int column = 18; column <= 63; ++column)
            if (test::dump_attribute(dump, column, row) != attribute) return -2;
        if (attribute == 0x4E)
            selected = selected == -1 ? index : -3;
        else if (attribute != 0x1E)
            return -4;
    }
    return selected;
}

TEST_F(DialogTest, ThreeVariantsGiveABoxOfFiveRowsAndKeysMoveWithoutWrapping) {
    pack::PayloadPlan plan = standard_plan();
    plan.variant_count = 3;
    plan.variant_name = {"Minimal", "Standard", "Everything", ""};
    // The extra "welcome" goes in at index 0 and pushes the standard sections to start at index 1.
    // In the list given to build_text_block the second variant has 0 and the others 1, and the
    // test expects that variant to show WELCOME-OWN.
    std::vector<pack::Section> sections = standard_sections();
    sections.insert(sections.begin(), {"welcome", {"WELCOME-OWN"}});
    plan.text = pack::build_text_block(sections, {1, 0, 1, 1});
    write_installer(plan);

    // Left and Up move back, Right and Down forward, Home and PgUp go to the first entry, End and
    // PgDn to the last. The second Right and the Down after it stay at 2 instead of wrapping. The
    // keys from "x" to scan code 0x47 + 100 = 171 must leave the selection at 1.
    Keys keys = script("up left down right right down home end pgup pgdn left \"x\" tab f1 9") +
                Keys{extended(0x47 + 100)} + script("enter esc");
    EXPECT_EQ(run(keys), DialogOutcome::quit);
    // Fifteen keys of the script, the extended key, Enter and Esc make 18 reads. The first 17
    // happen in the menu and are matched with the table below; the last belongs to the welcome
    // screen.
    ASSERT_EQ(snapshots.size(), 18u);
    // Element n is the selection before key n + 1. The first is the state before any key, so the
    // result of the first Down, the third key, stands at index 3.
    const int expected[] = {0, 0, 0, 1, 2, 2, 2, 0, 2, 0, 2, 1, 1, 1, 1, 1, 1};
    for (size_t index = 0; index < std::size(expected); ++index)
        EXPECT_EQ(selected_entry(snapshots[index], 3), expected[index]) << "snapshot " << index;

    const std::string& menu = snapshots[0];
    // Three entries and an empty row above and below make five rows, 10 to 14. Columns 16 and 65
    // are the box's outermost cells; one step further up or down, at rows 9 and 15, the screen
    // still has its plain 0x07.
    for (int row = 10; row <= 14; ++row) {
        EXPECT_EQ(test::dump_attribute(menu, 16, row), 0x1E) << row;
        EXPECT_EQ(test::dump_attribute(menu, 65, row), 0x1E) << row;
    }
    EXPECT_EQ(test::dump_attribute(menu, 16, 9), 0x07);  // outside the box
    EXPECT_EQ(test::dump_attribute(menu, 16, 15), 0x07);
    EXPECT_EQ(dump_cells(menu, 10, 16, 65), "");
    EXPECT_EQ(dump_cells(menu, 14, 16, 65), "");
    // The name starts at column 19: two cells of box margin at 16 and 17, then the entry's own
    // leading blank at 18.
    EXPECT_EQ(dump_cells(menu, 11, 16, 65), "   Minimal");
    EXPECT_EQ(dump_cells(menu, 12, 16, 65), "   Standard");
    EXPECT_EQ(dump_cells(menu, 13, 16, 65), "   Everything");
    // The first entry is selected here, yet columns 17 and 64 keep the box's colour: the highlight
    // spans 18 to 63 and does not reach the edge.
    EXPECT_EQ(test::dump_attribute(menu, 17, 11), 0x1E);
    EXPECT_EQ(test::dump_attribute(menu, 64, 11), 0x1E);
    // The second variant's own welcome text.
    EXPECT_EQ(screens().back(), "WELCOME-OWN");
    EXPECT_EQ(g_state.selected_variant, 1);
}

TEST_F(DialogTest, TheMenuBoxIsClearedOnceAndItsEntriesRedrawnAfterEveryKey) {
    pack::PayloadPlan plan = standard_plan();
    plan.variant_count = 3;
    plan.variant_name = {"One", "Two", "Three", ""};
    write_installer(plan);
    // The draws follow from the keys: one drawing before the first read and one more after each
    // key that stays in the menu. "down down up home" has four such keys, which gives 5; Enter
    // leaves the menu and adds none. Keys that change nothing, such as Tab, still cause a drawing.
    const struct {
        const char* keys;  // Esc on "welcome" ends each run
        unsigned draws;    // of the entries, one before every key read in the menu
    } cases[] = {
        {"enter esc", 1},
        {"down enter esc", 2},
        {"down down up home enter esc", 5},
        {"\"x\" tab f1 enter esc", 4},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keys);
        std::vector<host::CellWrite> log;
        // Recording starts before run(), so it takes in the whole dialog. Exact counts are
        // compared, which means a second clearing of the box fails the test even though the screen
        // would look the same.
        host::record_cell_writes(&log);
        EXPECT_EQ(run(script(each.keys)), DialogOutcome::quit);
        // The host keeps a pointer to the log, and the log is local to this loop pass, so
        // recording has to stop before the vector goes out of scope.
        host::record_cell_writes(nullptr);
        auto writes_at = [&](int column, int row) {
            unsigned count = 0;
            for (const host::CellWrite& write : log)
                if (write.column == column && write.row == row) ++count;
            return count;
        };
        // The box's empty rows and the cells beside the entries: the menu's one clearing
        // and the message window's first clearing, nothing else.
        for (int row = 10; row <= 14; ++row) {
            EXPECT_EQ(writes_at(16, row), 2u) << row;
            EXPECT_EQ(writes_at(65, row), 2u) << row;
        }
        EXPECT_EQ(writes_at(40, 10), 2u);
        EXPECT_EQ(writes_at(40, 14), 2u);
        // Every cell of every entry, once per drawing, and once by each clearing.
        for (int row = 11; row <= 13; ++row) {
            // Columns 18 and 63 are the entry's first and last cells. If a drawing wrote the name
            // alone and left out the blanks behind it, column 63 would fall short of the expected
            // count.
            EXPECT_EQ(writes_at(18, row), each.draws + 2) << row;
            EXPECT_EQ(writes_at(63, row), each.draws + 2) << row;
        }
    }
}

TEST_F(DialogTest, EscInTheMenuQuitsAtOnce) {
    pack::PayloadPlan plan = standard_plan();
    plan.variant_count = 2;
    plan.variant_name = {"One", "Two", "", ""};
    write_installer(plan);
    EXPECT_EQ(run(script("down esc")), DialogOutcome::quit);
    // One snapshot before Down and one before Esc: no welcome screen follows. The second shows
    // entry 1 selected, so Esc quits whichever entry is highlighted.
    EXPECT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(selected_entry(snapshots[1], 2), 1);
    EXPECT_FALSE(exists("c/APP"));
}

TEST_F(DialogTest, AVariantCountAboveFourIsTakenAsFour) {
    pack::PayloadPlan plan = standard_plan();
    plan.variant_count = 9;
    // The long name is drawn from column 19. Its first 47 letters reach column 65, the other three
    // wrap to columns 16 to 18 of the same row, and the blank behind the name then lands on column
    // 19, over the first letter. That leaves three letters, a blank and 46 letters, the text
    // expected below.
    plan.variant_name = {"A", "B", "C", std::string(50, 'D')};
    write_installer(plan);
    EXPECT_EQ(run(script("end esc")), DialogOutcome::quit);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(selected_entry(snapshots[1], 4), 3);
    EXPECT_EQ(test::dump_attribute(snapshots[1], 16, 15), 0x1E);  // rows 10 to 15
    EXPECT_EQ(test::dump_attribute(snapshots[1], 16, 16), 0x07);
    // A name of 50 characters widens its entry: it continues at the window's first column.
    EXPECT_EQ(dump_cells(snapshots[1], 14, 16, 65), "DDD " + std::string(46, 'D'));
}

// ---- the state table ----

TEST_F(DialogTest, EveryEscBeforeTheInstallQuitsWithoutWritingAFile) {
    // An update payload whose earlier version is present once C:\OLD exists.
    pack::PayloadPlan plan = standard_plan();
    // More than the 100 KB the runs below report as free, so "nospace" comes up on the way to
    // "copyinfo". Enter there continues the install; it is a warning, not an end.
    plan.required_kb = 500;
    const std::string old_data = "old version";
    uint32_t crc = standard_crc32(old_data);
    // The first entry holds the version's name with 1 in its last field, the second the file to
    // look for with its size, CRC-32 and name. The size and checksum are computed from the text
    // written to OLD.DAT, so the two match.
    plan.revisions = {{0, 0, "V1", 1}, {static_cast<uint32_t>(old_data.size()), crc, "OLD.DAT", 0}};
    plan.default_dir = "C:\\OLD";
    write_installer(plan);
    mkdir((temp / "c/OLD").c_str(), 0755);
    mkdir((temp / "c/EMPTY").c_str(), 0755);
    test::write_file(temp / "c/OLD/OLD.DAT", old_data);

    const struct {
        const char* what;
        const char* keys;
        std::vector<std::string> screens;
    } cases[] = {
        {"welcome", "esc", {"WELCOME"}},
        {"the directory field", "enter esc", {"WELCOME", "DIR"}},
        {"nodir", "enter end bs bs bs \"MISSING\" enter esc", {"WELCOME", "DIR", "NODIR"}},
        {"norev", "enter end bs bs bs \"EMPTY\" enter esc", {"WELCOME", "DIR", "NOREV"}},
        {"rev", "enter enter esc", {"WELCOME", "DIR", "REV"}},
        {"nospace", "enter enter enter esc", {"WELCOME", "DIR", "REV", "NOSPACE"}},
        {"copyinfo",
         "enter enter enter enter esc",
         {"WELCOME", "DIR", "REV", "NOSPACE", "COPYINFO"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(run(script(each.keys), 100), DialogOutcome::quit);
        // Typing MISSING or EMPTY reads many keys on the directory screen, so the path is compared
        // with repeats removed.
        EXPECT_EQ(distinct_screens(), each.screens);
        EXPECT_FALSE(exists("c/OLD/FILE.TXT"));
        EXPECT_FALSE(exists("c/EMPTY/FILE.TXT"));
        EXPECT_FALSE(exists("c/MISSING"));  // an update install creates no directory
    }
}

// The dialog shows its screens in the order of the list lint checks texts against
// (driver/screens.hpp): on two paths that between them show every screen, each screen first
// appears after every one the list puts before it. Reordering the dialog, or the list, fails
// here.
TEST_F(DialogTest, ScreensComeInTheOrderOfTheListLintUses) {
    pack::PayloadPlan plan = standard_plan();
    plan.required_kb = 500;
    const std::string old_data = "old version";
    plan.revisions = {
        {0, 0, "V1", 1},
        {static_cast<uint32_t>(old_data.size()), standard_crc32(old_data), "OLD.DAT", 0}};
    plan.default_dir = "C:\\MISSING";
    write_installer(plan);
    mkdir((temp / "c/OLD").c_str(), 0755);
    mkdir((temp / "c/EMPTY").c_str(), 0755);
    test::write_file(temp / "c/OLD/OLD.DAT", old_data);
    snapshots_at_delays = true;

    auto position = [](const std::string& word) {
        for (int index = 0; index < screens::kCount; ++index) {
            std::string name = screens::kInOrder[index];
            for (char& each : name)
                each = static_cast<char>(each - 'a' + 'A');
            if (name == word) return index;
        }
        return -1;
    };
    std::vector<bool> seen(screens::kCount, false);
    // nodir, then rev, nospace and the install to the end; and norev.
    const char* paths[] = {
        "enter enter enter end bs bs bs bs bs bs bs \"OLD\" enter enter enter enter esc",
        "enter end bs bs bs bs bs bs bs \"EMPTY\" enter esc",
    };
    for (const char* keys : paths) {
        SCOPED_TRACE(keys);
        run(script(keys), 100);
        int last = -1;
        std::vector<bool> here(screens::kCount, false);
        // Every window row's first word: "done" is printed under the file list.
        std::vector<std::string> words;
        for (const std::string& dump : snapshots)
            for (int row = 1; row <= 15; ++row) {
                std::string line = window_line(dump, row);
                words.push_back(line.substr(0, line.find(' ')));
            }
        for (const std::string& each : words) {
            int index = position(each);
            if (index < 0) continue;  // a file list's later rows, a blank window
            if (here[index]) continue;
            EXPECT_GT(index, last) << each << " after " << screens::kInOrder[last < 0 ? 0 : last];
            last = index;
            here[index] = seen[index] = true;
        }
    }
    for (int index = 0; index < screens::kCount; ++index)
        EXPECT_TRUE(seen[index]) << screens::kInOrder[index];
}

TEST_F(DialogTest, EscInTheFieldLeavesTheTextUnresolved) {
    // A new install: resolving the text would create the directory and enter it.
    write_installer(standard_plan());
    // The script needs its own escape for a backslash, so four in the C++ literal become two in
    // the script and one typed character. In the last case six deletions from the start remove all
    // of C:\APP before OTHER is typed.
    const struct {
        const char* keys;
        const char* text;     // the edit buffer afterwards
        const char* missing;  // the directory the text names, not created
    } cases[] = {
        {"enter esc", "C:\\APP", "c/APP"},
        {"enter \"\\\\NEW\" esc", "C:\\APP\\NEW", "c/APP"},
        {"enter home del del del del del del \"OTHER\" esc", "OTHER", "c/OTHER"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keys);
        EXPECT_EQ(run(script(each.keys)), DialogOutcome::quit);
        EXPECT_EQ(distinct_screens(), (std::vector<std::string>{"WELCOME", "DIR"}));
        EXPECT_EQ(std::string(g_state.edit_buffer), each.text);
        EXPECT_FALSE(exists(each.missing));
        // DOS counts drives from 0 for A:, so 2 is C:. Together with the next check, which
        // compares the current directory with the root, it shows that Esc changed neither drive
        // nor directory.
        EXPECT_EQ(dos_get_drive(), 2);
        EXPECT_EQ(host::resolve_dos_path(".", true), host::resolve_dos_path("C:\\", true));
    }
}

TEST_F(DialogTest, ARefusedDirectoryComesBackWithTheRefusedText) {
    write_installer(standard_plan());
    // Q: does not exist.
    EXPECT_EQ(run(script("enter home del \"Q\" enter enter esc")), DialogOutcome::quit);
    // One snapshot per key: welcome, four in the field (Home, Del, Q and Enter), then index 5 on
    // NODIR and index 6 back in the field.
    ASSERT_EQ(snapshots.size(), 7u);
    EXPECT_EQ(screen_of(snapshots[5]), "NODIR");
    EXPECT_EQ(screen_of(snapshots[6]), "DIR");
    // The field stands at window column 3 of the second row, 46 cells in 0x0F.
    EXPECT_EQ(window_line(snapshots[6], 2), "  Q:\\APP");
    EXPECT_EQ(test::dump_attribute(snapshots[6], 17, 7), 0x1E);
    EXPECT_EQ(test::dump_attribute(snapshots[6], 18, 7), 0x0F);
    EXPECT_EQ(test::dump_attribute(snapshots[6], 63, 7), 0x0F);
    EXPECT_EQ(test::dump_attribute(snapshots[6], 64, 7), 0x1E);
    // The field starts at screen column 18 and Q:\APP has six characters, so a cursor behind the
    // text stands at column 24. The user can go on typing at the end at once.
    EXPECT_EQ(test::dump_cursor(snapshots[6]), "cursor 24 7 shown");
    EXPECT_EQ(std::string(g_state.edit_buffer), "Q:\\APP");
}

TEST_F(DialogTest, ARelativePathAfterARefusalIsTakenFromWhereTheRefusalStopped) {
    pack::PayloadPlan plan = standard_plan();
    plan.default_dir =
        "C:\\GAMES\\BLOCK\\X";  // BLOCK is a file: kTargetDirNotCreated inside C:\GAMES
    // C:\GAMES is a real folder, so resolving the default directory enters it and then fails at
    // BLOCK, which is a file. The current directory is left at C:\GAMES, and that is where NEW
    // must appear afterwards.
    write_installer(plan);
    mkdir((temp / "c/GAMES").c_str(), 0755);
    test::write_file(temp / "c/GAMES/BLOCK", "");
    Keys keys = script("enter");
    keys = keys + script("enter enter");  // the field as it is, then Enter on nodir
    // C:\GAMES\BLOCK\X has 16 characters, so 16 backspaces empty the field. The cursor already
    // stands at the end when the field comes back, so no End key is needed.
    for (int index = 0; index < 16; ++index)
        keys = keys + script("bs");
    keys = keys + script("\"NEW\" enter esc");
    EXPECT_EQ(run(keys), DialogOutcome::quit);
    EXPECT_EQ(screens().back(), "COPYINFO");
    EXPECT_TRUE(exists("c/GAMES/NEW"));
    EXPECT_FALSE(exists("c/NEW"));
}

TEST_F(DialogTest, FreeSpaceIsZeroUntilMeasuredAndEqualSpaceIsEnough) {
    // The comparison is signed and strict: 199 against 200 warns, 200 against 200 does not, and a
    // requirement of -1 passes even with 0 KB free. 3000000 KB is shown as 2097151, one KB below 2
    // GiB, the largest value the measurement gives.
    const struct {
        const char* what;
        int16_t required_kb;
        uint32_t free_kb;
        std::vector<std::string> screens;
        const char* nospace_line;
        const char* copyinfo_line;
    } cases[] = {
        {"less free than required",
         200,
         199,
         {"WELCOME", "DIR", "NOSPACE", "COPYINFO"},
         "NOSPACE free 199 need 200",
         "COPYINFO free 199"},
        {"exactly the required space",
         200,
         200,
         {"WELCOME", "DIR", "COPYINFO"},
         "",
         "COPYINFO free 200"},
        {"a negative requirement", -1, 0, {"WELCOME", "DIR", "COPYINFO"}, "", "COPYINFO free 0"},
        {"a drive of 2 GiB or more",
         32767,
         3000000,
         {"WELCOME", "DIR", "COPYINFO"},
         "",
         "COPYINFO free 2097151"},
    };
    // The target folder is there already, so what is measured is --free-kb itself: a folder
    // the installer makes takes a cluster of it.
    mkdir((temp / "c/APP").c_str(), 0755);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        pack::PayloadPlan plan = standard_plan();
        plan.required_kb = each.required_kb;
        write_installer(plan);
        // The path with four screens has the additional NOSPACE and needs one more Enter to get
        // past it. In both cases Esc falls on COPYINFO, before a file is written.
        std::string keys = each.screens.size() == 4 ? "enter enter enter esc" : "enter enter esc";
        EXPECT_EQ(run(script(keys), each.free_kb), DialogOutcome::quit);
        EXPECT_EQ(screens(), each.screens);
        // The welcome text is shown before a target is chosen, so %f still has its reset value of
        // 0, whatever the drive would report.
        EXPECT_EQ(window_line(snapshots[0], 1), "WELCOME free 0");
        if (each.screens.size() == 4) {
            EXPECT_EQ(window_line(snapshots[2], 1), each.nospace_line);
        }
        EXPECT_EQ(window_line(snapshots.back(), 1), each.copyinfo_line);
    }
}

TEST_F(DialogTest, DoneStays250MsAndTheConfigurationOfferFollowsWithoutAKey) {
    pack::PayloadPlan plan = standard_plan();
    write_installer(plan);
    // "DONE" is never on a snapshot, because no key is read while it shows. The log of single cell
    // writes, each with the number of delays before it, is the evidence for what stood on the
    // screen and when.
    std::vector<host::CellWrite> log;
    host::record_cell_writes(&log);
    EXPECT_EQ(run(script("enter enter enter esc")), DialogOutcome::quit);
    host::record_cell_writes(nullptr);
    EXPECT_EQ(screens(), (std::vector<std::string>{"WELCOME", "DIR", "COPYINFO", "CONFIG"}));
    EXPECT_EQ(test::read_file(temp / "c/APP/FILE.TXT"), "hello");
    // One call of 250 ms, not several that add up to it. The counts are still there to be read
    // because the host run is not ended until TearDown.
    EXPECT_EQ(host::delay_calls(), 1u);
    EXPECT_EQ(host::delay_total_ms(), 250u);
    // "DONE" is written below the list before the pause; the clearing for "config" after it.
    std::string before_pause;
    // The log's size serves as "not found yet". The loop gathers the characters written before the
    // first delay and notes the index of the first write after it; if there is none, the ASSERT
    // below stops before the log is indexed.
    size_t first_after = log.size();
    for (size_t index = 0; index < log.size(); ++index) {
        if (log[index].delays_before == 0)
            before_pause += static_cast<char>(log[index].character);
        else if (first_after == log.size())
            first_after = index;
    }
    // The log keeps the order of writing, not the layout, so DONE follows [ok] directly here
    // although it stands on a row of its own. Finding the joined text shows that nothing was
    // written between the two.
    EXPECT_NE(before_pause.find("  FILE.TXT [ok]DONE"), std::string::npos);
    ASSERT_LT(first_after, log.size());
    // A blank at column 16, row 6, the window's top left cell, is the first step of its clearing.
    // The file list and DONE thus stay in view for the whole pause.
    EXPECT_EQ(log[first_after].column, 16);
    EXPECT_EQ(log[first_after].row, 6);
    EXPECT_EQ(log[first_after].character, ' ');
    EXPECT_EQ(window_line(snapshots.back(), 1), "CONFIG");
    EXPECT_EQ(window_line(snapshots.back(), 3), "");
}

TEST_F(DialogTest, TheConfigurationOfferComparesKeyCodesOneByOne) {
    write_installer(standard_plan());
    const Keys before_offer = script("enter enter enter");
    // A special key arrives as 0 and a second code, and the offer compares that second code like a
    // typed one. Delete's 83 is the character code of S and Ctrl+Left's 115 that of s, so both
    // start the configuration with the S outcome. Up and F1 bring codes that match nothing.
    const struct {
        const char* what;
        Keys keys;
        DialogOutcome outcome;
        size_t reads_at_offer;
    } cases[] = {
        {"Enter", script("enter"), DialogOutcome::start_config, 1},
        {"S", script("\"S\""), DialogOutcome::start_config_s, 1},
        {"s", script("\"s\""), DialogOutcome::start_config_s, 1},
        {"Delete is 0 and then 83", script("del"), DialogOutcome::start_config_s, 1},
        {"Ctrl+Left is 0 and then 115", Keys{extended(115)}, DialogOutcome::start_config_s, 1},
        {"every other key is ignored", script("\"x\" up f1 tab \"1\" bs esc"), DialogOutcome::quit,
         7},
        {"Esc", script("esc"), DialogOutcome::quit, 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(run(before_offer + each.keys), each.outcome);
        // Three reads lead to the offer; the rest were made there. In the case of ignored keys
        // seven more are read, so Up and F1, with two codes each, still count once, and the offer
        // stays until Esc.
        ASSERT_EQ(snapshots.size(), 3 + each.reads_at_offer);
        EXPECT_EQ(screen_of(snapshots.back()), "CONFIG");
    }
}

TEST_F(DialogTest, TheFieldGoesWhereTheLastPercentDPutIt) {
    // The cursor stands six cells behind the field's start, the length of C:\APP. Without %d,
    // window column 3 and row 8 give 18 + 6 = 24 and 8 + 5 = 13. Four blanks before %d in the
    // welcome text give 20 + 6 = 26 on row 7. In the last case the later %d replaces the earlier
    // one: 16 + 6 = 22 on row 8.
    const struct {
        const char* what;
        std::vector<pack::Section> sections;
        const char* cursor;  // the cursor on the directory screen
    } cases[] = {
        {"no %d anywhere: column 3, row 8",
         {{"welcome", {"WELCOME"}}, {"dir", {"DIR"}}},
         "cursor 24 13 shown"},
        {"a %d in an earlier section",
         {{"welcome", {"WELCOME", "    %d"}}, {"dir", {"DIR"}}},
         "cursor 26 7 shown"},
        {"the directory section's own %d",
         {{"welcome", {"WELCOME %d"}}, {"dir", {"DIR", "", "%d"}}},
         "cursor 22 8 shown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        pack::PayloadPlan plan = standard_plan();
        plan.default_dir = "C:\\APP";
        plan.text = pack::build_text_block(each.sections);
        write_installer(plan);
        EXPECT_EQ(run(script("enter esc")), DialogOutcome::quit);
        ASSERT_EQ(snapshots.size(), 2u);
        EXPECT_EQ(test::dump_cursor(snapshots[1]), each.cursor);
    }
}

TEST_F(DialogTest, MissingSectionsLeaveBlankScreensThatStillWaitForTheirKeys) {
    pack::PayloadPlan plan = standard_plan();
    plan.text = pack::build_text_block({{"other", {"OTHER"}}});
    write_installer(plan);
    // The four Enters go to the welcome screen, the field, copyinfo and the offer, although none
    // of them has a text. A missing section changes what is shown, not the order of steps, and the
    // file is installed all the same.
    EXPECT_EQ(run(script("enter enter enter enter")), DialogOutcome::start_config);
    EXPECT_EQ(screens(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_TRUE(exists("c/APP/FILE.TXT"));
}

TEST_F(DialogTest, AFileThatCannotBeWrittenEndsWithoutDoneOrConfig) {
    write_installer(standard_plan());
    mkdir((temp / "c/APP").c_str(), 0755);
    test::write_file(temp / "c/APP/FILE.TXT", "locked");
    // The target exists and is read-only, so opening it for writing fails in the middle of the
    // install, after all questions have been answered.
    chmod((temp / "c/APP/FILE.TXT").c_str(), 0444);
    EXPECT_EQ(run(script("enter enter enter enter")), DialogOutcome::install_failed);
    // The fourth Enter is read on the INSTALLING screen: a failed install waits for a key with the
    // list in view. The offer would have taken that key if the dialog had gone on, and the outcome
    // would have been start_config.
    EXPECT_EQ(screens(), (std::vector<std::string>{"WELCOME", "DIR", "COPYINFO", "INSTALLING"}));
    for (const std::string& each : snapshots)
        EXPECT_EQ(each.find("DONE"), std::string::npos);
    EXPECT_EQ(host::delay_total_ms(), 0u);
    chmod((temp / "c/APP/FILE.TXT").c_str(), 0644);
}

TEST_F(DialogTest, AnUpdateChecksAgainAfterNorev) {
    pack::PayloadPlan plan = standard_plan();
    const std::string old_data = "v1";
    uint32_t crc = standard_crc32(old_data);
    // The size 2 and the checksum belong to the text "v1". PROD exists without OLD.DAT and REAL
    // has it, so the first check fails and the second one can succeed within the same run.
    plan.revisions = {{0, 0, "Release 1", 1}, {2, crc, "OLD.DAT", 0}};
    plan.default_dir = "C:\\PROD";
    write_installer(plan);
    mkdir((temp / "c/PROD").c_str(), 0755);
    mkdir((temp / "c/REAL").c_str(), 0755);
    test::write_file(temp / "c/REAL/OLD.DAT", old_data);
    Keys keys = script("enter enter enter");  // welcome, field, norev
    // C:\PROD has seven characters. What is typed afterwards is \REAL without a drive letter, so
    // it is taken from the root of the current drive, C:.
    for (int index = 0; index < 7; ++index)
        keys = keys + script("bs");
    keys = keys + script("\"\\\\REAL\" enter enter esc");
    EXPECT_EQ(run(keys), DialogOutcome::quit);
    std::vector<std::string> names = screens();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(names[2], "NOREV");
    // %v holds the version name in both messages: the one that was tried in NOREV, and the one
    // that was found in REV.
    EXPECT_EQ(window_line(snapshots[2], 1), "NOREV Release 1");
    EXPECT_EQ(names[names.size() - 2], "REV");
    EXPECT_EQ(window_line(snapshots[names.size() - 2], 1), "REV Release 1");
    EXPECT_EQ(names.back(), "COPYINFO");
}

// ---- end to end, through instub run ----

TEST_F(DialogTest, TheConfigurationProgramTakesOverInTheTargetDirectory) {
    pack::PayloadPlan plan = standard_plan();
    plan.required_kb = 1000;
    write_installer(plan);
    // CONFIG.EXE is a DOS program and is never run here: --config-program names a stand-in
    // that records its arguments and ends with a status of its own.
    std::string stand_in = temp / "config-stand-in.sh";
    test::write_file(stand_in,
                     "#!/bin/sh\n"
                     "printf '%s|' \"$#\" \"$@\" > ARGS.TXT\n"
                     "exit 7\n");
    chmod(stand_in.c_str(), 0755);
    const struct {
        const char* what;
        const char* key;
        bool with_config;
        int status;
        const char* arguments;  // nullptr: CONFIG.EXE did not run
    } cases[] = {
        {"Enter: an empty command tail", "enter", true, 7, "0|"},
        {"S: the tail -s", "\"S\"", true, 7, "1|-s|"},
        {"s: the tail -s", "\"s\"", true, 7, "1|-s|"},
        {"Esc: nothing is started", "esc", true, 0, nullptr},
        {"Enter without CONFIG.EXE", "enter", false, 0, nullptr},
        {"S without CONFIG.EXE", "\"S\"", false, 0, nullptr},
    };
    int number = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::string drive = temp / ("drive" + std::to_string(++number));
        mkdir(drive.c_str(), 0755);
        mkdir((drive + "/APP").c_str(), 0755);
        if (each.with_config) test::write_file(drive + "/APP/CONFIG.EXE", "MZ, a DOS program");
        std::string keys = temp / ("keys" + std::to_string(number));
        // welcome, the field, copyinfo (1000 KB free is exactly enough), the offer.
        test::write_file(keys, std::string("enter enter enter ") + each.key + "\n");
        std::string snapshot_dir = temp / ("run" + std::to_string(number));
        test::ProcessResult result = test::run_instub(
            {"run", "--keys", keys, "--snapshots", snapshot_dir, "--drive", "C=" + drive,
             "--free-kb", "1000", "--config-program", stand_in, temp / "INSTALL.EXE"},
            "", temp.path());
        EXPECT_EQ(result.status, each.status) << result.err;
        EXPECT_EQ(test::read_file(drive + "/APP/FILE.TXT"), "hello");
        if (each.arguments != nullptr) {
            EXPECT_EQ(test::read_file(drive + "/APP/ARGS.TXT"), each.arguments);
        } else {
            EXPECT_FALSE(test::file_exists(drive + "/APP/ARGS.TXT"));
        }
        std::vector<std::string> names;
        for (int index = 1; test::file_exists(snapshot_dir + "/" + snapshot_name(index)); ++index)
            names.push_back(screen_of(test::read_file(snapshot_dir + "/" + snapshot_name(index))));
        EXPECT_EQ(names, (std::vector<std::string>{"WELCOME", "DIR", "COPYINFO", "CONFIG"}));
    }
}

// A payload's CONFIG.EXE, even an executable script put over a stand-in, is a DOS program:
// without --config-program the hand-off is said in one line and nothing runs.
TEST_F(DialogTest, TheTargetsConfigurationProgramIsNeverRunOnTheHost) {
    pack::PayloadPlan plan = standard_plan();
    plan.required_kb = 1000;
    write_installer(plan);
    std::string drive = temp / "hostile";
    mkdir(drive.c_str(), 0755);
    mkdir((drive + "/APP").c_str(), 0755);
    test::write_file(drive + "/APP/CONFIG.EXE",
                     "#!/bin/sh\necho ran > " + (temp / "RAN.TXT") + "\nexit 7\n");
    chmod((drive + "/APP/CONFIG.EXE").c_str(), 0755);
    std::string keys = temp / "hostilekeys";
    test::write_file(keys, "enter enter enter \"S\"\n");
    test::ProcessResult result = test::run_instub(
        {"run", "--keys", keys, "--drive", "C=" + drive, "--free-kb", "1000", temp / "INSTALL.EXE"},
        "", temp.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("/APP/CONFIG.EXE -s, a DOS program, which is not run on the host"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(test::file_exists(temp / "RAN.TXT"));
}

// The installer named on the command line is the user's choice: a link to it is followed.
TEST_F(DialogTest, AnInstallerNamedThroughALinkRuns) {
    pack::PayloadPlan plan = standard_plan();
    plan.required_kb = 1000;
    write_installer(plan);
    // Without the link the test would prove nothing, so a failure to create it ends the test here.
    // The installer reads its payload from its own file, so the run can succeed only if the link
    // leads to the real INSTALL.EXE.
    ASSERT_EQ(symlink((temp / "INSTALL.EXE").c_str(), (temp / "LINK.EXE").c_str()), 0);
    std::string drive = temp / "linked";
    mkdir(drive.c_str(), 0755);
    std::string keys = temp / "linkkeys";
    test::write_file(keys, "enter enter enter esc\n");
    // 1 KB more than needed: the folder C:\APP takes a cluster.
    test::ProcessResult result = test::run_instub(
        {"run", "--keys", keys, "--drive", "C=" + drive, "--free-kb", "1001", "LINK.EXE"}, "",
        temp.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::read_file(drive + "/APP/FILE.TXT"), "hello");
}

TEST_F(DialogTest, EscapesEndTheRunWithStatusZeroAndNoFile) {
    pack::PayloadPlan plan = standard_plan();
    // With three variants the menu is the first screen to read a key, so the cases can press Esc
    // in four places: the menu, the welcome text, the field and copyinfo.
    plan.variant_count = 3;
    plan.variant_name = {"One", "Two", "Three", ""};
    write_installer(plan);
    const struct {
        const char* keys;
        // Menu entries start at row 11 and message texts at row 6, so the row differs between the
        // first case and the others. The blanks around One are part of the drawn entry.
        int row;           // a screen row of the last snapshot
        const char* text;  // and what it shows
    } cases[] = {
        {"esc", 11, " One "},
        {"enter esc", 6, "WELCOME"},
        {"enter enter esc", 6, "DIR"},
        {"enter enter enter esc", 6, "COPYINFO"},
    };
    int number = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keys);
        std::string drive = temp / ("esc" + std::to_string(++number));
        mkdir(drive.c_str(), 0755);
        std::string keys = temp / ("esckeys" + std::to_string(number));
        test::write_file(keys, std::string(each.keys) + "\n");
        std::string screen = temp / ("escscreen" + std::to_string(number));
        std::string snapshot_dir = temp / ("escrun" + std::to_string(number));
        test::ProcessResult result =
            test::run_instub({"run", "--keys", keys, "--snapshots", snapshot_dir, "--screen",
                              screen, "--drive", "C=" + drive, temp / "INSTALL.EXE"},
                             "", temp.path());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        // The file is what must not exist, not the folder: in the last case the directory has been
        // accepted, and a new install creates it before copyinfo.
        EXPECT_FALSE(test::file_exists(drive + "/APP/FILE.TXT"));
        // Counts upwards until a number is missing, so count ends as the number of the last
        // snapshot. With none at all the ASSERT below stops the test before it reads 0000.txt, a
        // name that is not written.
        int count = 0;
        while (test::file_exists(snapshot_dir + "/" + snapshot_name(count + 1)))
            ++count;
        ASSERT_GT(count, 0);
        std::string last = test::read_file(snapshot_dir + "/" + snapshot_name(count));
        EXPECT_NE(test::dump_row(last, each.row).find(each.text), std::string::npos);
        // The clean-up has swept the screen plain.
        std::string after = test::read_file(screen);
        // The saved screen is the one left after the program has ended. Row 6, where the window's
        // text began, must hold 80 blanks, and the cursor must be back at the top left and
        // visible.
        EXPECT_EQ(test::dump_row(after, 6), std::string(80, ' '));
        EXPECT_EQ(test::dump_cursor(after), "cursor 1 1 shown");
    }
}

// ---- the free-space product ----

TEST(FreeSpace, ProductIsExactBelow2GiBAndSaturatesAbove) {
    // The result is clusters times sectors times bytes, divided by 1024 and rounded down: 3 x 1 x
    // 512 = 1536 bytes gives 1. 65535 x 64 x 512 is 32 KB short of 2 GiB and still exact at
    // 2097120, while 32768 x 64 x 1024 reaches it and is held at 2097151. Three factors of 65535
    // pass 32 bits by far, so a product that wrapped would show.
    const struct {
        uint16_t clusters, sectors_per_cluster, bytes_per_sector;
        int32_t free_kb;
    } cases[] = {
        {0, 8, 512, 0},
        {1, 1, 1023, 0},  // truncates
        {3, 1, 512, 1},   // 1536 bytes
        {400, 2, 512, 400},
        {65535, 64, 512, 2097120},  // 2 GiB less 32 KB
        {65535, 1, 0xFFFF, 2097151},
        {32768, 64, 1024, 2097151},  // exactly 2 GiB
        {65535, 65535, 65535, 2097151},
        {0, 0xFFFF, 0, 0},  // the answer for a drive that does not exist
    };
    for (const auto& each : cases) {
        // The members are filled by position: the cluster count goes into the first two, and bytes
        // per sector comes before sectors per cluster, the reverse of the table's order. As a
        // product does not depend on the order of its factors, a mix-up of the last two would not
        // fail the test.
        DiskFree free{each.clusters, each.clusters, each.bytes_per_sector,
                      each.sectors_per_cluster};
        SCOPED_TRACE(std::to_string(each.clusters) + " x " +
                     std::to_string(each.sectors_per_cluster) + " x " +
                     std::to_string(each.bytes_per_sector));
        EXPECT_EQ(free_kb_from(free), each.free_kb);
    }
}

}  // namespace
