// runner_test.cpp: the pieces of the DOSBox runner that need no emulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "lib/dosbox_runner.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

// Bytes as lower-case hex pairs with a blank between them, so that a failed comparison is
// readable: 0d 1c for the bytes 13 and 28. The loop variable is unsigned because a negative char
// from 0x80 up would index outside kHex.
std::string hex_of(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char each : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[each >> 4];
        out += kHex[each & 15];
    }
    return out;
}

// ---- the key script the harness reads ----

struct ScriptCase {
    const char* script;
    const char* encoded;  // hex bytes of KEYS.BIN
};

// Each token becomes a kind byte (0 typed, 1 typed ahead with ~, 2 nokey), a 16-bit key count with
// the low byte first, and that many pairs of character and scan code. So "enter" is 00, then 01
// 00, then 0d 1c. Quoted text and plain numbers get scan code 0, and an empty quoted text still
// makes a token, with count 0.
const ScriptCase kScriptCases[] = {
    {"", ""},
    {"enter", "00 01 00 0d 1c"},
    {"esc", "00 01 00 1b 01"},
    {"f1", "00 01 00 00 3b"},
    {"~esc", "01 01 00 1b 01"},
    {"nokey", "02 00 00"},
    {"\"ab\"", "00 02 00 61 00 62 00"},
    {"~\"C:\\\\\"", "01 03 00 43 00 3a 00 5c 00"},
    {"65 0 255", "00 01 00 41 00 00 01 00 00 00 00 01 00 ff 00"},
    {"enter nokey nokey ~esc", "00 01 00 0d 1c 02 00 00 02 00 00 01 01 00 1b 01"},
    {"\"\" down", "00 00 00 00 01 00 00 50"},
};

TEST(EncodeKeyScript, TokensBecomeKindCountAndPairs) {
    for (const ScriptCase& each : kScriptCases) {
        std::vector<host::KeyToken> tokens;
        std::string error;
        ASSERT_TRUE(host::parse_key_script(each.script, &tokens, &error))
            << each.script << ": " << error;
        std::string bytes;
        ASSERT_TRUE(runner::encode_key_script(tokens, &bytes, &error)) << each.script;
        EXPECT_EQ(hex_of(bytes), each.encoded) << each.script;
    }
}

TEST(EncodeKeyScript, RefusesWhatTheHarnessCannotHold) {
    struct Limit {
        size_t tokens;
        size_t keys_per_token;
        bool fits;
    };
    // 6144 keys in one token take 3 + 12288 bytes: past the byte limit although the key
    // count fits; 4095 single-key tokens take 20475 bytes; 2000 of them fit.
    const Limit kLimits[] = {
        {1, 4000, true},  {1, 6144, false}, {2, 3100, false}, {2000, 1, true},
        {4095, 1, false}, {4000, 0, true},  {4096, 0, false},
    };
    for (const Limit& limit : kLimits) {
        std::vector<host::KeyToken> tokens(
            limit.tokens,
            host::KeyToken{host::TokenKind::typed,
                           std::vector<host::Keystroke>(limit.keys_per_token, {'a', 0})});
        std::string bytes, error;
        EXPECT_EQ(runner::encode_key_script(tokens, &bytes, &error), limit.fits)
            << limit.tokens << " x " << limit.keys_per_token;
        if (!limit.fits) {
            EXPECT_NE(error.find("too long"), std::string::npos);
            EXPECT_TRUE(bytes.empty());
        } else {
            EXPECT_LE(bytes.size(), runner::kHarnessMaxScriptBytes);
        }
    }
}

// ---- screen records ----

std::string blank_record() {
    // The record is 4004 bytes: 2000 cells of character and attribute, row by row, then cursor
    // column, cursor row, start line and end line. The tests below start from it and patch single
    // bytes.
    std::string record;
    for (int cell = 0; cell < 2000; ++cell)
        record += std::string("\x20\x07", 2);
    // The explicit length 4 keeps the leading NUL bytes; without it the string would end at the
    // first one and nothing would be appended.
    record += std::string("\x00\x00\x06\x07", 4);  // cursor 0,0; start line 6, end line 7
    return record;
}

TEST(DumpOfScreenRecord, BlankScreenIsTheHostDumpOfAFreshRun) {
    host::begin_run(host::RunSettings{});
    std::string host_dump = host::screen_dump();
    host::end_run();
    EXPECT_EQ(runner::dump_of_screen_record(blank_record()), host_dump);
}

TEST(DumpOfScreenRecord, CellsAttributesAndCursor) {
    std::string record = blank_record();
    auto set_cell = [&](int column, int row, char character, char attribute) {
        size_t at = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2);
        record[at] = character;
        record[at + 1] = attribute;
    };
    set_cell(1, 1, '\xB1', '\x7E');
    set_cell(80, 1, 'Z', '\x1F');
    set_cell(2, 25, '\0', '\x4E');  // NUL shows as a blank
    set_cell(3, 25, '\xDB', '\x00');
    record[4000] = 79;    // column 80
    record[4001] = 24;    // row 25
    record[4002] = 0x20;  // the cursor-disabled bit
    record[4003] = 0;
    std::string dump = runner::dump_of_screen_record(record);
    EXPECT_EQ(test::dump_row(dump, 1), "▒" + std::string(78, ' ') + "Z");
    EXPECT_EQ(test::dump_row(dump, 25), "  █" + std::string(77, ' '));
    EXPECT_EQ(test::dump_attribute(dump, 1, 1), 0x7E);
    EXPECT_EQ(test::dump_attribute(dump, 80, 1), 0x1F);
    EXPECT_EQ(test::dump_attribute(dump, 2, 25), 0x4E);
    EXPECT_EQ(test::dump_attribute(dump, 3, 25), 0x00);
    EXPECT_EQ(test::dump_attribute(dump, 4, 25), 0x07);
    EXPECT_EQ(test::dump_cursor(dump), "cursor 80 25 hidden");
}

TEST(DumpOfScreenRecord, CursorShapes) {
    struct Shape {
        uint8_t start, end;
        bool shown;
    };
    const Shape kShapes[] = {{0x06, 0x07, true},
                             {0x20, 0x00, false},
                             {0x26, 0x07, false},
                             {0x00, 0x0F, true},
                             {0x0E, 0x0F, true}};
    for (const Shape& shape : kShapes) {
        std::string record = blank_record();
        record[4002] = static_cast<char>(shape.start);
        record[4003] = static_cast<char>(shape.end);
        EXPECT_EQ(test::dump_cursor(runner::dump_of_screen_record(record)),
                  shape.shown ? "cursor 1 1 shown" : "cursor 1 1 hidden")
            << int(shape.start) << "," << int(shape.end);
    }
}

TEST(DumpOfScreenRecord, RefusesRecordsOfAnotherSize) {
    for (size_t size : {0u, 4000u, 4003u, 4005u})
        EXPECT_EQ(runner::dump_of_screen_record(std::string(size, ' ')), "");
}

// ---- free space through the mount size ----

TEST(FreeSizeOption, GivesExactlyTheKilobytesAsked) {
    struct Size {
        uint32_t kb;
        const char* option;
    };
    // The fields are bytes per sector, sectors per cluster, total clusters and free clusters. Up
    // to 65535 KB one 1 KB sector per cluster is enough; 65536 needs two, which halves the count
    // to 32768. When 255 sectors no longer suffice, the sector size doubles. For 0 KB the drive
    // still has one cluster, with none free.
    const Size kSizes[] = {
        {0, "-size 1024,1,1,0"},
        {1, "-size 1024,1,1,1"},
        {400, "-size 1024,1,400,400"},
        {65535, "-size 1024,1,65535,65535"},
        {65536, "-size 1024,2,32768,32768"},
        {100000, "-size 1024,2,50000,50000"},
        {65535u * 255u, "-size 1024,255,65535,65535"},
        {65535u * 255u * 2u, "-size 2048,255,65535,65535"},
        {65535u * 255u * 32u, "-size 32768,255,65535,65535"},
    };
    for (const Size& size : kSizes) {
        std::string error;
        EXPECT_EQ(dosbox::free_size_option(size.kb, &error), size.option) << size.kb;
        EXPECT_EQ(error, "") << size.kb;
    }
}

TEST(FreeSizeOption, RefusesCountsItsFieldsCannotExpress) {
    // 65537 is prime and too many clusters at one sector each; the others pass what
    // 255 sectors of 32 KB in 65535 clusters hold, or have no fitting divisor.
    for (uint32_t kb : {65537u, 65535u * 255u * 32u + 32u, 4294967295u, 65537u * 3u}) {
        std::string error = "";
        EXPECT_EQ(dosbox::free_size_option(kb, &error), "") << kb;
        // The message has to name the size asked for, so that the user can tell which value was
        // refused.
        EXPECT_NE(error.find(std::to_string(kb)), std::string::npos) << error;
    }
}

// ---- host and DOS paths ----

class DrivePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "c/sub");
        std::filesystem::create_directories(dir / "c/LongFolderName");
        std::filesystem::create_directories(dir / "d");
        for (const char* name : {"c/PROG.EXE", "c/sub/inst.exe", "c/LongFolderName/A.EXE",
                                 "c/sub/installer.exe", "c/noext", "d/X.COM", "outside.exe"})
            test::write_file(dir / name, "MZ");
        drives = {{'C', dir / "c"}, {'d', dir / "d"}};
    }
    test::TempDir dir;
    std::vector<runner::DriveMapping> drives;
};

TEST_F(DrivePaths, DosPathOfFilesBelowTheDrives) {
    struct Expected {
        std::string host;
        std::string dos;
        bool error;
    };
    const Expected kExpected[] = {
        {"c/PROG.EXE", "C:\\PROG.EXE", false}, {"c/sub/inst.exe", "C:\\SUB\\INST.EXE", false},
        {"c/noext", "C:\\NOEXT", false},       {"c/./sub/../PROG.EXE", "C:\\PROG.EXE", false},
        {"d/X.COM", "D:\\X.COM", false},       {"c/sub/installer.exe", "", true},
        {"c/LongFolderName/A.EXE", "", true},  {"outside.exe", "", false},
        {"c/MISSING.EXE", "", false},
    };
    for (const Expected& each : kExpected) {
        std::string error;
        EXPECT_EQ(runner::dos_path_of(dir / each.host, drives, &error), each.dos) << each.host;
        EXPECT_EQ(!error.empty(), each.error) << each.host << ": " << error;
    }
}

TEST(DosProgramName, AHostNameThatIsNo83NameTakesTheFormDosMakesOfIt) {
    EXPECT_EQ(runner::dos_program_name("install.exe"), "INSTALL.EXE");
    EXPECT_EQ(runner::dos_program_name("setup-lantern.exe"), "SETUP-LA.EXE");
    EXPECT_EQ(runner::dos_program_name("Lantern Setup.exe"), "LANTERNS.EXE");
    EXPECT_EQ(runner::dos_program_name("a.b.exe"), "PROGRAM.EXE");
}

// The emulators run such a program under that name and say so in one line, first, before
// they start (so whether an emulator is installed does not matter here).
TEST(DosProgramName, TheEmulatorsSayUnderWhichNameDosRunsIt) {
    test::TempDir dir;
    ASSERT_EQ(test::run_instub({"stub", "-o", dir / "setup-lantern.exe"}).status, 0);
    test::write_file(dir / "keys.txt", "esc\n");
    for (const std::string runner : {"dosbox", "qemu"}) {
        test::ProcessResult result =
            test::run_instub({runner, "--keys", dir / "keys.txt", "--timeout", "60", "--drive",
                              "C=" + dir.path(), dir / "setup-lantern.exe"});
        const std::string line = "instub " + runner + ": " + (dir / "setup-lantern.exe") +
                                 " is not a DOS 8.3 name: DOS runs it as SETUP-LA.EXE\n";
        EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
        EXPECT_EQ(result.err.find("setup-lantern.exe: setup-lantern.exe"), std::string::npos)
            << result.err;
    }
}

TEST_F(DrivePaths, TheDeepestDriveHoldingAFileNamesIt) {
    drives.push_back({'E', dir / "c/sub"});
    std::string error;
    EXPECT_EQ(runner::dos_path_of(dir / "c/sub/inst.exe", drives, &error), "E:\\INST.EXE");
    EXPECT_EQ(runner::dos_path_of(dir / "c/PROG.EXE", drives, &error), "C:\\PROG.EXE");
}

TEST_F(DrivePaths, HostPathOfCanonicalDosNames) {
    struct Expected {
        const char* dos;
        std::string host;  // empty: none
    };
    const Expected kExpected[] = {
        {"C:\\PROG.EXE", dir / "c/PROG.EXE"},
        {"C:\\SUB\\INST.EXE", dir / "c/sub/inst.exe"},
        {"c:\\sub\\Inst.Exe", dir / "c/sub/inst.exe"},
        {"C:\\LONGFOLDERNAME\\A.EXE", dir / "c/LongFolderName/A.EXE"},
        {"D:\\X.COM", dir / "d/X.COM"},
        {"C:\\", dir / "c"},
        {"C:\\MISSING.TXT", ""},
        {"C:\\SUB\\..\\PROG.EXE", ""},
        {"E:\\PROG.EXE", ""},
        {"PROG.EXE", ""},
    };
    for (const Expected& each : kExpected)
        EXPECT_EQ(runner::host_path_of(each.dos, drives), each.host) << each.dos;
}

TEST(ApplyTimeStamp, SetsTheLocalTimeOfTheFatWords) {
    test::TempDir dir;
    test::write_file(dir / "F.TXT", "x");
    struct Stamp {
        uint16_t time, date;
        int year, month, day, hour, minute, second;
    };
    const Stamp kStamps[] = {
        {0x6000, 0x2C21, 2002, 1, 1, 12, 0, 0},
        {(23 << 11) | (59 << 5) | 29, ((2107 - 1980) << 9) | (12 << 5) | 31, 2107, 12, 31, 23, 59,
         58},
        {0, 0x0021, 1980, 1, 1, 0, 0, 0},
    };
    for (const Stamp& stamp : kStamps) {
        ASSERT_TRUE(runner::apply_time_stamp(dir / "F.TXT", stamp.time, stamp.date));
        struct stat info;
        ASSERT_EQ(stat((dir / "F.TXT").c_str(), &info), 0);
        std::tm parts{};
        localtime_r(&info.st_mtime, &parts);
        EXPECT_EQ(parts.tm_year + 1900, stamp.year);
        EXPECT_EQ(parts.tm_mon + 1, stamp.month);
        EXPECT_EQ(parts.tm_mday, stamp.day);
        EXPECT_EQ(parts.tm_hour, stamp.hour);
        EXPECT_EQ(parts.tm_min, stamp.minute);
        EXPECT_EQ(parts.tm_sec, stamp.second);
    }
    EXPECT_FALSE(runner::apply_time_stamp(dir / "NONE.TXT", 0, 0x0021));
}

}  // namespace
