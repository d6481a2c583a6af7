// extract_test.cpp: extract_files on built payloads: which files, their bytes and time
// stamps, the list on the screen with its move at row 12, and Esc between files.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/extract_support.hpp"

namespace {

using extract_test::file_entry;
using extract_test::Installation;
using extract_test::padded;
using extract_test::window_row;
using pack::Storage;

const std::vector<std::string> kFourLines = {"Installing the files:", "line two", "line three",
                                             "line four"};

struct PayloadCase {
    const char* label;
    std::vector<pack::FileEntry> files;
};

std::vector<PayloadCase> payload_cases() {
    using extract_test::noise_bytes;
    using extract_test::pattern_bytes;
    return {
        {"stored_and_packed",
         {file_entry("README.TXT", pattern_bytes(100), Storage::stored),
          file_entry("PROGRAM.DAT", pattern_bytes(5000, 3), Storage::packed),
          file_entry("NOISE.BIN", noise_bytes(300), Storage::smaller)}},
        {"piece_edges",
         {file_entry("S16384.BIN", pattern_bytes(16384, 1), Storage::stored),
          file_entry("S16385.BIN", pattern_bytes(16385, 2), Storage::stored),
          file_entry("P16384.BIN", pattern_bytes(16384, 4), Storage::packed),
          file_entry("P16385.BIN", pattern_bytes(16385, 5), Storage::packed)}},
        // Noise adds one dictionary entry per code, so a 16384-byte piece passes 4096 entries
        // and the dictionary starts over inside the block; the file after it must still be
        // found at its place.
        {"dictionary_reset",
         {file_entry("NOISE1.BIN", noise_bytes(16384, 7), Storage::packed),
          file_entry("NOISE2.BIN", noise_bytes(40000, 8), Storage::packed),
          file_entry("TAIL.TXT", extract_test::bytes_of("after the noise\r\n"), Storage::stored)}},
        {"variants",
         {file_entry("V0.TXT", pattern_bytes(10, 0), Storage::stored, 0),
          file_entry("V1.TXT", pattern_bytes(2000, 1), Storage::packed, 1),
          file_entry("V2.TXT", pattern_bytes(30, 2), Storage::stored, 2),
          file_entry("VFF.TXT", pattern_bytes(40, 3), Storage::packed, -1),
          file_entry("V5.TXT", pattern_bytes(3000, 4), Storage::packed, 5),
          file_entry("V4.TXT", pattern_bytes(60, 5), Storage::stored, 4),
          file_entry("V80.TXT", pattern_bytes(70, 6), Storage::stored, -128)}},
        {"zero_files", {}},
    };
}

bool installed_for(const pack::FileEntry& file, int16_t selected_variant) {
    return file.variant <= 0 || file.variant == selected_variant + 1;
}

// Every case for every entry of a four-entry menu: exactly the files of that variant, byte
// for byte, each with its record's time stamp, listed in payload order under the text, and
// nothing for a skipped record.
TEST(ExtractFiles, InstallsExactlyTheSelectedVariantsFiles) {
    for (const PayloadCase& payload : payload_cases()) {
        for (int16_t selected = 0; selected < 4; ++selected) {
            SCOPED_TRACE(std::string(payload.label) + ", variant index " +
                         std::to_string(selected));
            Installation installation;
            pack::PayloadPlan plan;
            plan.files = payload.files;
            ASSERT_TRUE(installation.build(plan));
            installation.begin("", kFourLines);
            EXPECT_EQ(installation.extract(selected), ExtractResult::completed);

            std::map<std::string, std::string> expected;
            std::vector<std::string> listed;
            for (const pack::FileEntry& file : payload.files) {
                if (!installed_for(file, selected)) continue;
                expected[file.name] = extract_test::text_of(file.data);
                listed.push_back(padded("  " + file.name + " [ok]"));
            }
            EXPECT_EQ(installation.installed(), expected);
            for (const auto& [name, bytes] : expected) {
                extract_test::DosStamp stamp =
                    extract_test::dos_stamp_of(installation.target() + "/" + name);
                EXPECT_EQ(stamp.time, extract_test::kTime) << name;
                EXPECT_EQ(stamp.date, extract_test::kDate) << name;
            }
            for (size_t index = 0; index < listed.size(); ++index)
                EXPECT_EQ(window_row(static_cast<int>(5 + index)), listed[index]);
            EXPECT_EQ(window_row(static_cast<int>(5 + listed.size())), padded(""));
            EXPECT_EQ(console_cursor_column(), 1);
            EXPECT_EQ(console_cursor_row(), static_cast<int16_t>(5 + listed.size()));
            EXPECT_EQ(host::key_reads(), 0u);
        }
    }
}

std::vector<pack::FileEntry> numbered_files(int count) {
    std::vector<pack::FileEntry> files;
    for (int number = 1; number <= count; ++number) {
        std::string name =
            std::string("FILE") + (number < 10 ? "0" : "") + std::to_string(number) + ".TXT";
        files.push_back(file_entry(
            name, extract_test::pattern_bytes(50 + number, static_cast<uint8_t>(number))));
    }
    return files;
}

std::string listed_line(int number) {
    return padded("  " + numbered_files(number).back().name + " [ok]");
}

TEST(ExtractFiles, TwelveFilesMoveUpUnderAFourLineText) {
    Installation installation;
    pack::PayloadPlan plan;
    plan.files = numbered_files(12);
    ASSERT_TRUE(installation.build(plan));
    installation.begin("", kFourLines);
    ASSERT_EQ(installation.extract(0), ExtractResult::completed);

    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(window_row(row), padded(kFourLines[row - 1]));
    for (int number = 7; number <= 12; ++number)
        EXPECT_EQ(window_row(number - 2), listed_line(number)) << number;
    EXPECT_EQ(console_cursor_column(), 1);
    EXPECT_EQ(console_cursor_row(), 11);  // where "done" begins
    EXPECT_EQ(window_row(15), window_row(14));
    EXPECT_EQ(installation.installed().size(), 12u);
}

// The move copies window row 15 up without clearing it: a line standing there is doubled
// at the first move and spreads upwards at every later one.
TEST(ExtractFiles, MoveCopiesTheBottomRowUpWithoutClearingIt) {
    Installation installation;
    pack::PayloadPlan plan;
    plan.files = numbered_files(8);
    ASSERT_TRUE(installation.build(plan));
    installation.begin("", kFourLines);
    console_move_cursor(1, 15);
    console_write_text("bottom line");
    console_move_cursor(1, 5);
    ASSERT_EQ(installation.extract(0), ExtractResult::completed);

    // Files 1 to 7 filled rows 5 to 11; two moves (after files 7 and 8) dropped files 1, 2.
    for (int number = 3; number <= 8; ++number)
        EXPECT_EQ(window_row(number + 2), listed_line(number)) << number;
    EXPECT_EQ(window_row(11), padded(""));
    EXPECT_EQ(window_row(12), padded(""));
    for (int row = 13; row <= 15; ++row)
        EXPECT_EQ(window_row(row), padded("bottom line")) << row;
    EXPECT_EQ(console_cursor_row(), 11);
}

// A text that ends below row 11 never triggers the move: the list grows to the bottom row
// and the whole window scrolls from there, text included.
TEST(ExtractFiles, ALongTextScrollsWithTheListInsteadOfMoving) {
    std::vector<std::string> lines;
    for (int number = 1; number <= 11; ++number)
        lines.push_back("text " + std::to_string(number));
    Installation installation;
    pack::PayloadPlan plan;
    plan.files = numbered_files(6);
    ASSERT_TRUE(installation.build(plan));
    installation.begin("", lines);
    ASSERT_EQ(installation.extract(0), ExtractResult::completed);

    // 11 text lines, 6 list lines and the empty line under them: the top three scrolled away.
    for (int row = 1; row <= 8; ++row)
        EXPECT_EQ(window_row(row), padded(lines[row + 2])) << row;
    for (int number = 1; number <= 6; ++number)
        EXPECT_EQ(window_row(8 + number), listed_line(number)) << number;
    EXPECT_EQ(window_row(15), padded(""));
    EXPECT_EQ(console_cursor_row(), 15);
}

TEST(ExtractFiles, EscTypedDuringTheThirdOfFiveFilesStopsAfterIt) {
    Installation installation;
    pack::PayloadPlan plan;
    plan.files = numbered_files(5);
    ASSERT_TRUE(installation.build(plan));
    // The checks after files 1 and 2 find nothing; Esc arrives while file 3 is copied.
    installation.begin("nokey nokey ~esc", kFourLines);
    EXPECT_EQ(installation.extract(0), ExtractResult::aborted);

    auto installed = installation.installed();
    EXPECT_EQ(installed.size(), 3u);
    for (int number = 1; number <= 3; ++number) {
        EXPECT_EQ(window_row(4 + number), listed_line(number));
        EXPECT_EQ(installed.count(plan.files[number - 1].name), 1u);
    }
    EXPECT_EQ(installed["FILE03.TXT"], extract_test::text_of(plan.files[2].data));
    EXPECT_EQ(window_row(8), padded(""));
}

// Every other code is dropped, an extended key as two codes: the extraction goes on.
TEST(ExtractFiles, KeysOtherThanEscAreDroppedBetweenFiles) {
    Installation installation;
    pack::PayloadPlan plan;
    plan.files = numbered_files(4);
    ASSERT_TRUE(installation.build(plan));
    installation.begin("~\"ab\" ~enter nokey ~f1 ~\"x\" ~del", kFourLines);
    EXPECT_EQ(installation.extract(0), ExtractResult::completed);
    EXPECT_EQ(installation.installed().size(), 4u);
    // Six keystrokes read (F1 and Del each as 0 and then its scan code), none left over.
    EXPECT_EQ(host::key_reads(), 6u);
    EXPECT_FALSE(console_key_available());
}

host::KeyToken no_key() {
    return {host::TokenKind::nokey, {}};
}
host::KeyToken typed_ahead(uint8_t code, uint8_t scan = 0) {
    return {host::TokenKind::typed_ahead, {{code, scan}}};
}
std::vector<host::KeyToken> no_keys_then_esc(int checks) {
    std::vector<host::KeyToken> keys(static_cast<size_t>(checks), no_key());
    keys.push_back(typed_ahead(27, 0x01));
    return keys;
}

// What the keyboard is asked between files, seen through when an Esc takes effect: every
// "nokey" answers one check, so a check too many or too few moves the file after which the
// extraction ends.
TEST(ExtractFiles, TheKeyboardIsDrainedOnlyAfterAListedFile) {
    struct KeyCase {
        const char* label;
        std::vector<pack::FileEntry> files;
        std::vector<host::KeyToken> keys;
        ExtractResult result;
        std::vector<std::string> listed;  // on window rows 5 on
        int16_t cursor_row;
    };
    using extract_test::pattern_bytes;
    const std::vector<KeyCase> cases = {
        // Two records of other variants between the first and second file look at nothing:
        // the second "nokey" answers the check after B.TXT, and the Esc ends after C.TXT.
        {"skipped records read no key",
         {file_entry("A.TXT", pattern_bytes(10)),
          file_entry("SKIP3.TXT", pattern_bytes(20), Storage::stored, 3),
          file_entry("SKIP4.TXT", pattern_bytes(30), Storage::packed, 4),
          file_entry("B.TXT", pattern_bytes(40)), file_entry("C.TXT", pattern_bytes(50)),
          file_entry("D.TXT", pattern_bytes(60))},
         no_keys_then_esc(2),
         ExtractResult::aborted,
         {"A.TXT", "B.TXT", "C.TXT"},
         8},
        // Codes are compared one by one: the 0 of an extended key is dropped and its scan
        // code 27 is an Esc.
        {"an extended key's scan code 27",
         {file_entry("A.TXT", pattern_bytes(10)), file_entry("B.TXT", pattern_bytes(20))},
         {typed_ahead(0, 27)},
         ExtractResult::aborted,
         {"A.TXT"},
         6},
        // The seventh line leaves the cursor on row 12; the Esc found there ends the
        // extraction before the list moves.
        {"Esc after the line that reaches row 12",
         numbered_files(8),
         no_keys_then_esc(6),
         ExtractResult::aborted,
         {"FILE01.TXT", "FILE02.TXT", "FILE03.TXT", "FILE04.TXT", "FILE05.TXT", "FILE06.TXT",
          "FILE07.TXT"},
         12},
    };
    for (const KeyCase& each : cases) {
        SCOPED_TRACE(each.label);
        Installation installation;
        pack::PayloadPlan plan;
        plan.files = each.files;
        ASSERT_TRUE(installation.build(plan));
        installation.begin(each.keys, kFourLines);
        EXPECT_EQ(installation.extract(0), each.result);

        std::map<std::string, std::string> expected;
        for (size_t index = 0; index < each.listed.size(); ++index) {
            EXPECT_EQ(window_row(static_cast<int>(5 + index)),
                      padded("  " + each.listed[index] + " [ok]"));
            for (const pack::FileEntry& file : each.files)
                if (file.name == each.listed[index])
                    expected[file.name] = extract_test::text_of(file.data);
        }
        EXPECT_EQ(window_row(static_cast<int>(5 + each.listed.size())), padded(""));
        EXPECT_EQ(console_cursor_column(), 1);
        EXPECT_EQ(console_cursor_row(), each.cursor_row);
        EXPECT_EQ(installation.installed(), expected);
    }
}

TEST(ExtractFiles, AnExistingFileIsOverwrittenToTheNewLength) {
    Installation installation;
    test::write_file(installation.target() + "/data.txt", std::string(5000, 'o'));
    pack::PayloadPlan plan;
    plan.files = {file_entry("DATA.TXT", extract_test::bytes_of("new text"), Storage::stored),
                  file_entry("PACKED.BIN", extract_test::pattern_bytes(300), Storage::packed)};
    test::write_file(installation.target() + "/PACKED.BIN", std::string(70000, 'p'));
    ASSERT_TRUE(installation.build(plan));
    installation.begin("", kFourLines);
    ASSERT_EQ(installation.extract(0), ExtractResult::completed);
    std::map<std::string, std::string> expected = {
        {"data.txt", "new text"},  // an existing name is matched whatever its case
        {"PACKED.BIN", extract_test::text_of(plan.files[1].data)}};
    EXPECT_EQ(installation.installed(), expected);
}

}  // namespace
