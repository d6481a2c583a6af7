// dos_services_test.cpp: DOS paths over the drive map, and the file services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

class DosServices : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir((dir / "c").c_str(), 0755);
        mkdir((dir / "c/Games").c_str(), 0755);
        mkdir((dir / "d").c_str(), 0755);
        test::write_file(dir / "c/Games/ReadMe.Txt", "hello");
        test::write_file(dir / "outside.txt", "secret");
        std::string error;
        host::clear_drives();
        ASSERT_TRUE(host::map_drive('C', dir / "c", &error)) << error;
        ASSERT_TRUE(host::map_drive('d', dir / "d", &error)) << error;
        host::RunSettings settings;
        host::begin_run(settings);
    }
    void TearDown() override { host::end_run(); }
    test::TempDir dir;
};

TEST_F(DosServices, NamesMatchCaseInsensitivelyAndNewOnesTakeDosForm) {
    FileHandle file = dos_open_read("c:\\GAMES\\readme.txt");
    ASSERT_GE(file, 5);
    char buffer[8] = {};
    EXPECT_EQ(dos_read(file, buffer, 8), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(dos_read(file, buffer, 8), 0);
    EXPECT_EQ(dos_close(file), 0);
    EXPECT_EQ(dos_close(file), -1);

    EXPECT_EQ(dos_make_dir("\\games\\New"), 0);
    EXPECT_TRUE(test::file_exists(dir / "c/Games/NEW"));  // DOS upper-cases every name
    EXPECT_EQ(dos_make_dir("\\GAMES\\NEW"), -1);          // exists already
    EXPECT_EQ(dos_change_dir("games/new"), 0);
    FileHandle created = dos_create("Out.Bin", kArchiveAttribute);
    ASSERT_GE(created, 5);
    EXPECT_EQ(dos_write(created, "abc", 3), 3);
    EXPECT_EQ(dos_file_length(created), 3);
    EXPECT_EQ(dos_tell(created), 3);
    EXPECT_EQ(dos_close(created), 0);
    EXPECT_EQ(test::read_file(dir / "c/Games/NEW/OUT.BIN"), "abc");
}

TEST_F(DosServices, PathsNeverLeaveTheMappedDirectory) {
    const char* outside[] = {"..\\outside.txt",
                             "\\..\\outside.txt",
                             "C:..\\OUTSIDE.TXT",
                             "\\GAMES\\..\\..\\outside.txt",
                             "E:\\x",
                             "1:\\x"};
    for (const char* path : outside) {
        EXPECT_EQ(dos_open_read(path), kInvalidHandle) << path;
        EXPECT_EQ(dos_create(path, 0), kInvalidHandle) << path;
        EXPECT_EQ(dos_change_dir(path), -1) << path;
        EXPECT_EQ(host::resolve_dos_path(path, false), "") << path;
    }
    EXPECT_EQ(dos_change_dir(".."), -1);  // at the root, as on DOS
    EXPECT_EQ(dos_change_dir("\\"), 0);
    // A link inside the drive is never followed.
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (dir / "c/link.txt").c_str()), 0);
    EXPECT_EQ(dos_open_read("LINK.TXT"), kInvalidHandle);
    EXPECT_EQ(dos_create("LINK.TXT", 0), kInvalidHandle);
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "secret");
}

TEST_F(DosServices, DrivesHaveTheirOwnCurrentDirectory) {
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_change_dir("GAMES"), 0);
    dos_select_drive(3);
    EXPECT_EQ(dos_get_drive(), 3);
    dos_select_drive(4);  // E: is not mapped: nothing changes
    EXPECT_EQ(dos_get_drive(), 3);
    EXPECT_EQ(dos_change_dir("C:.."), 0);  // C:'s own directory, from D:
    FileHandle file = dos_open_read("C:GAMES\\README.TXT");
    EXPECT_GE(file, 5);
    dos_close(file);
    EXPECT_EQ(dos_change_dir(".."), -1);
}

TEST_F(DosServices, CreateRefusesAReadOnlyFileAndDeleteRemovesFiles) {
    test::write_file(dir / "c/LOCKED.TXT", "old");
    chmod((dir / "c/LOCKED.TXT").c_str(), 0444);
    EXPECT_EQ(dos_create("LOCKED.TXT", kArchiveAttribute), kInvalidHandle);
    EXPECT_EQ(test::read_file(dir / "c/LOCKED.TXT"), "old");
    EXPECT_EQ(dos_delete("GAMES\\README.TXT"), 0);
    EXPECT_FALSE(test::file_exists(dir / "c/Games/ReadMe.Txt"));
    EXPECT_EQ(dos_delete("GAMES"), -1);
}

TEST_F(DosServices, TimeStampTakesTheFatWordsAsLocalTime) {
    FileHandle file = dos_create("STAMP.TXT", kArchiveAttribute);
    // 1994-06-15 13:45:30
    uint16_t date = static_cast<uint16_t>((1994 - 1980) << 9 | 6 << 5 | 15);
    uint16_t time = static_cast<uint16_t>(13 << 11 | 45 << 5 | 15);
    EXPECT_EQ(dos_set_time_stamp(file, time, date), 0);
    dos_close(file);
    struct stat info;
    ASSERT_EQ(stat((dir / "c/STAMP.TXT").c_str(), &info), 0);
    std::tm parts{};
    localtime_r(&info.st_mtime, &parts);
    EXPECT_EQ(parts.tm_year, 94);
    EXPECT_EQ(parts.tm_mon, 5);
    EXPECT_EQ(parts.tm_mday, 15);
    EXPECT_EQ(parts.tm_hour, 13);
    EXPECT_EQ(parts.tm_min, 45);
    EXPECT_EQ(parts.tm_sec, 30);
}

TEST_F(DosServices, PositionsAndLengthsAreThirtyTwoBitWithMinusOneForFailure) {
    FileHandle file = dos_open_read("GAMES\\README.TXT");  // "hello"
    ASSERT_GE(file, 5);
    const FileHandle kNotOpen = 77;
    const struct {
        const char* what;
        int32_t (*call)(FileHandle);
        FileHandle handle;
        int32_t result;
        int32_t position_after;  // of file; -2 when not looked at
    } cases[] = {
        {"seek from the start", [](FileHandle h) { return dos_seek_start(h, 2); }, file, 2, 2},
        {"length keeps the position", dos_file_length, file, 5, 2},
        {"seek back from the current position",
         [](FileHandle h) { return dos_seek_current(h, -1); }, file, 1, 1},
        {"seek forward from the current position",
         [](FileHandle h) { return dos_seek_current(h, 3); }, file, 4, 4},
        {"tell", dos_tell, file, 4, 4},
        {"a seek past the end is a position", [](FileHandle h) { return dos_seek_start(h, 9); },
         file, 9, 9},
        {"length after a seek past the end", dos_file_length, file, 5, 9},
        {"a position past 32 bits is taken but answers -1",
         [](FileHandle h) { return dos_seek_current(h, INT32_MAX); }, file, -1, -1},
        {"and a seek from there comes back",
         [](FileHandle h) { return dos_seek_current(h, -INT32_MAX); }, file, 9, 9},
        {"a position before the start fails", [](FileHandle h) { return dos_seek_start(h, -1); },
         file, -1, -2},
        {"seek on a handle not open", [](FileHandle h) { return dos_seek_start(h, 0); }, kNotOpen,
         -1, -2},
        {"seek from the current position on a handle not open",
         [](FileHandle h) { return dos_seek_current(h, 0); }, kNotOpen, -1, -2},
        {"tell on a handle not open", dos_tell, kNotOpen, -1, -2},
        {"length on a handle not open", dos_file_length, kNotOpen, -1, -2},
        {"length on the invalid handle", dos_file_length, kInvalidHandle, -1, -2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.call(each.handle), each.result);
        if (each.position_after != -2) {
            EXPECT_EQ(dos_tell(file), each.position_after);
        }
    }
    // Reads: what is there, then 0 at the end; -1 on a handle not open.
    char buffer[8] = {};
    EXPECT_EQ(dos_seek_start(file, 3), 3);
    EXPECT_EQ(dos_read(file, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    EXPECT_EQ(dos_read(file, buffer, 8), 0);
    EXPECT_EQ(dos_read(kNotOpen, buffer, 8), -1);
    EXPECT_EQ(dos_write(kNotOpen, "x", 1), -1);
    dos_close(file);
}

// Files are read at positions kept per handle; a program named as something else (a pipe)
// is read in order, and a seek on it fails as the host's does.
TEST_F(DosServices, AProgramThatIsAPipeIsReadInOrderAndCannotSeek) {
    std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        int descriptor = open(pipe.c_str(), O_WRONLY);
        if (descriptor < 0) return;
        EXPECT_EQ(write(descriptor, "abcdef", 6), 6);
        close(descriptor);
    });
    host::set_program("INSTALL.EXE", pipe);
    FileHandle file = dos_open_read("INSTALL.EXE");
    writer.join();
    ASSERT_GE(file, 5);
    char buffer[8] = {};
    EXPECT_EQ(dos_read(file, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(dos_seek_start(file, 0), -1);
    EXPECT_EQ(dos_tell(file), -1);
    EXPECT_EQ(dos_read(file, buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "def");
    EXPECT_EQ(dos_close(file), 0);
    host::set_program("", "");
}

// Reads of a file opened for reading give its bytes whatever the order and size of the
// reads: across the read-ahead's 64 KB, after seeks back and forth, of 16 KB or more (read
// straight from the file), and at and past the end.
TEST_F(DosServices, ReadsGiveTheFilesBytesInAnyOrderAndSize) {
    std::string bytes(200000, '\0');
    uint32_t mixed = 12345;
    for (char& each : bytes) {
        mixed = mixed * 1103515245u + 12345u;
        each = static_cast<char>(mixed >> 24);
    }
    test::write_file(dir / "c/big.bin", bytes);
    FileHandle file = dos_open_read("BIG.BIN");
    ASSERT_GE(file, 5);
    const struct {
        int32_t seek_to;  // -1: read on from where the last read ended
        uint16_t count;
        int32_t expected;
    } steps[] = {
        {0, 28, 28},        {-1, 8194, 8194},      {30, 8194, 8194}, {65530, 20, 20},
        {-1, 16384, 16384}, {65000, 16383, 16383}, {10, 5, 5},       {131072, 65535, 65535},
        {199990, 100, 10},  {-1, 100, 0},          {250000, 10, 0},  {65535, 1, 1},
        {-1, 1, 1},         {199999, 1, 1},
    };
    int64_t position = 0;
    std::string buffer(65535, '\0');
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.seek_to) + " " + std::to_string(step.count));
        if (step.seek_to >= 0) {
            EXPECT_EQ(dos_seek_start(file, step.seek_to), step.seek_to);
            position = step.seek_to;
        }
        ASSERT_EQ(dos_read(file, buffer.data(), step.count), step.expected);
        EXPECT_EQ(buffer.substr(0, step.expected),
                  bytes.substr(std::min<size_t>(position, bytes.size()), step.expected));
        position += step.expected;
        EXPECT_EQ(dos_tell(file), position);
    }
    // A file that grows after its end was read is read on to its new end.
    test::write_file(dir / "c/grow.txt", "abc");
    FileHandle growing = dos_open_read("GROW.TXT");
    ASSERT_GE(growing, 5);
    EXPECT_EQ(dos_read(growing, buffer.data(), 10), 3);
    {
        std::FILE* more = std::fopen((dir / "c/grow.txt").c_str(), "ab");
        ASSERT_NE(more, nullptr);
        std::fputs("def", more);
        std::fclose(more);
    }
    EXPECT_EQ(dos_read(growing, buffer.data(), 10), 3);
    EXPECT_EQ(buffer.substr(0, 3), "def");
    dos_close(growing);
    dos_close(file);
}

TEST_F(DosServices, CreateTruncatesAndOpensForReadingAndWriting) {
    FileHandle file = dos_create("GAMES\\readme.txt", kArchiveAttribute);
    ASSERT_GE(file, 5);
    EXPECT_EQ(dos_file_length(file), 0);
    EXPECT_EQ(dos_write(file, "abc", 3), 3);
    EXPECT_EQ(dos_seek_start(file, 1), 1);
    char buffer[4] = {};
    EXPECT_EQ(dos_read(file, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(dos_close(file), 0);
    // The existing name was kept, in its own case.
    EXPECT_EQ(test::read_file(dir / "c/Games/ReadMe.Txt"), "abc");
    EXPECT_EQ(dos_create("GAMES", kArchiveAttribute), kInvalidHandle);  // a directory
    EXPECT_EQ(dos_create("NOPE\\NEW.TXT", kArchiveAttribute), kInvalidHandle);
}

TEST_F(DosServices, ChangeAndMakeDirectoryAnswerZeroOrMinusOne) {
    const struct {
        const char* what;
        int16_t (*call)(const char*);
        const char* path;
        int16_t result;
    } cases[] = {
        {"make a new directory", dos_make_dir, "\\NEW", 0},
        {"make it again", dos_make_dir, "\\new", -1},
        {"make over a file", dos_make_dir, "\\GAMES\\README.TXT", -1},
        {"make below a missing directory", dos_make_dir, "\\NOPE\\SUB", -1},
        {"make the root", dos_make_dir, "\\", -1},
        {"make on another drive", dos_make_dir, "D:\\OTHER", 0},
        {"make on a drive not mapped", dos_make_dir, "E:\\OTHER", -1},
        {"change to it", dos_change_dir, "\\NEW", 0},
        {"change relative to the current directory", dos_change_dir, "..\\GAMES", 0},
        {"change to a file", dos_change_dir, "README.TXT", -1},
        {"change to a missing directory", dos_change_dir, "\\NOPE", -1},
        {"change to the root", dos_change_dir, "\\", 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.call(each.path), each.result);
    }
    EXPECT_TRUE(test::file_exists(dir / "c/NEW"));
    EXPECT_TRUE(test::file_exists(dir / "d/OTHER"));
}

// ---- DOS's name rules (as MS-DOS 4.00 and FreeDOS apply them) ----

// Each path made as a directory (39h): the host folder it leaves, or the DOS error, on
// MS-DOS (the host's default) and on FreeDOS (--like freedos) where that differs.
TEST_F(DosServices, NamesAreCutUpperCasedAndRefusedAsDosDoes) {
    constexpr int kSame = -1;
    const struct {
        const char* path;
        const char* host_name;  // below c/, nullptr when refused
        uint16_t error;
        // FreeDOS, where it differs: its folder, or nullptr with its error.
        int freedos_error = kSame;
        const char* freedos_host_name = nullptr;
    } cases[] = {
        {"\\LONGDIRECTORYNAME", "LONGDIRE", 0},
        {"\\LONGNAME12345", "LONGNAME", 0},
        // Blanks only: MS-DOS refuses the name, FreeDOS makes an entry of eight blanks.
        {"\\ ", nullptr, 3, 0, "        "},
        {"\\ LEAD", nullptr, 3, 0, " LEAD"},
        {"\\AB.CDEF", "AB.CDE", 0},
        {"\\ABCDEFGHI.XYZW", "ABCDEFGH.XYZ", 0},
        {"\\P.", "P", 0},
        {"\\MY APP", "MY APP", 0},
        {"\\TRAIL ", "TRAIL", 0},
        {"\\Y .Z", "Y.Z", 0},
        {"\\Q. R", "Q. R", 0},
        {"\\lower", "LOWER", 0},
        {"\\X!#$%&'()", "X!#$%&'(", 0},
        {"\\A{}~.@^_", "A{}~.@^_", 0},
        {"\\CAF\x90", "CAF\xc3\x89", 0},  // É: code page 437 0x90 as UTF-8
        {"\\caf\x82x", "CAFEX", 0},       // é loses its accent, as in the kernels: E, not É
        {"\\\x81\x84\x94", "\xc3\x9c\xc3\x84\xc3\x96", 0},  // üäö: ÜÄÖ
        // A name DOS refuses: MS-DOS's 39h says 3, FreeDOS's 2.
        {"\\A.B.C", nullptr, 3, 2},
        {"\\A,B", nullptr, 3, 2},
        {"\\A|B", nullptr, 3, 2},
        {"\\A+B", nullptr, 3, 2},
        {"\\A;B", nullptr, 3, 2},
        {"\\A=B", nullptr, 3, 2},
        {"\\A[B", nullptr, 3, 2},
        {"\\A<B", nullptr, 3, 2},
        {"\\A\"B", nullptr, 3, 2},
        {"\\A\x01", nullptr, 3, 2},
        {"\\.X", nullptr, 3, 2},
        {"\\...", nullptr, 3, 2},
        {"\\A*B", nullptr, 3},
        {"\\A?B", nullptr, 3},
        {"\\..", nullptr, 3},
        {"\\E\\..\\..\\Z", nullptr, 3},
        {"\\NOPE\\SUB", nullptr, 3},
        {"\\A.B.C\\SUB", nullptr, 3},
    };
    for (host::DosLike like : {host::DosLike::msdos, host::DosLike::freedos}) {
        bool freedos = like == host::DosLike::freedos;
        host::RunSettings settings;
        settings.like = like;
        host::begin_run(settings);
        for (const auto& each : cases) {
            SCOPED_TRACE(std::string(freedos ? "FreeDOS " : "MS-DOS ") + each.path);
            bool differs = freedos && each.freedos_error != kSame;
            const char* host_name = differs ? each.freedos_host_name : each.host_name;
            uint16_t error = differs ? static_cast<uint16_t>(each.freedos_error) : each.error;
            int16_t result = dos_make_dir(each.path);
            if (host_name == nullptr) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(host::last_dos_error(), error);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(test::file_exists(dir / ("c/" + std::string(host_name))));
                std::filesystem::remove(dir / ("c/" + std::string(host_name)));
            }
        }
        host::end_run();
    }
    host::begin_run(host::RunSettings{});
    for (const char* again : {"\\LONGDIRECTORYNAME", "\\CAF\x90"})
        EXPECT_EQ(dos_make_dir(again), 0);
    // Paths are taken the same way all along: the long name finds the folder it made.
    EXPECT_EQ(dos_change_dir("\\LONGDIRECTORYNAME\\..\\longdire"), 0);
    EXPECT_EQ(host::resolve_dos_path(".", true), dir / "c/LONGDIRE");
    FileHandle file = dos_create("\\CAF\x90\\CAF\x90.TXT", kArchiveAttribute);
    EXPECT_GE(file, 5);
    dos_close(file);
    EXPECT_TRUE(test::file_exists(dir / "c/CAF\xc3\x89/CAF\xc3\x89.TXT"));
}

// Host names are seen from DOS when they are 8.3 names up to case; others are not there.
TEST_F(DosServices, HostNamesAreMatchedBackByTheSameRules) {
    test::write_file(dir / "c/caf\xc3\xa9.txt", "e acute");  // café.txt is CAFE.TXT
    test::write_file(dir /
                         "c/\xc3\x9c"
                         "BER.TXT",
                     "u umlaut");  // ÜBER.TXT
    test::write_file(dir / "c/LongFileName.txt", "long");
    test::write_file(dir / "c/P.", "trailing dot");
    const struct {
        const char* path;
        const char* contents;  // nullptr: not found
    } cases[] = {
        {"CAFE.TXT", "e acute"},
        {"caf\x82.txt", "e acute"},
        {"\x9a"
         "BER.TXT",
         "u umlaut"},
        {"\x81"
         "ber.txt",
         "u umlaut"},
        {"LONGFILE.TXT", nullptr},
        {"LongFileName.txt", nullptr},
        {"P", nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        FileHandle file = dos_open_read(each.path);
        if (each.contents == nullptr) {
            EXPECT_EQ(file, kInvalidHandle);
            continue;
        }
        ASSERT_GE(file, 5);
        char buffer[16] = {};
        EXPECT_GT(dos_read(file, buffer, 15), 0);
        EXPECT_STREQ(buffer, each.contents);
        dos_close(file);
    }
    // A new file of a name that only a host name too long for DOS had: a file of its own.
    FileHandle file = dos_create("LONGFILE.TXT", kArchiveAttribute);
    ASSERT_GE(file, 5);
    dos_close(file);
    EXPECT_EQ(test::read_file(dir / "c/LongFileName.txt"), "long");
    EXPECT_TRUE(test::file_exists(dir / "c/LONGFILE.TXT"));
}

TEST_F(DosServices, DeviceAndDriverNamesAreNeverFiles) {
    const char* names[] = {"CON",     "con.txt",     "NUL",      "PRN.DAT",        "AUX",
                           "CLOCK$",  "COM1",        "LPT9.X",   "EMMXXXX0",       "XMSXXXX0",
                           "MSCD001", "MSCD001.TXT", "SMARTAAR", "GAMES\\EMMXXXX0"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos_create(name, kArchiveAttribute), kInvalidHandle);
        EXPECT_EQ(host::last_dos_error(), 5);
        EXPECT_EQ(dos_make_dir(name), -1);
    }
    // A host folder of a device's name is no folder for DOS.
    mkdir((dir / "c/EMMXXXX0").c_str(), 0755);
    EXPECT_EQ(dos_change_dir("EMMXXXX0"), -1);
    EXPECT_EQ(dos_create("EMMXXXX0\\A.TXT", kArchiveAttribute), kInvalidHandle);
    EXPECT_EQ(host::last_dos_error(), 3);
    rmdir((dir / "c/EMMXXXX0").c_str());
    // Close to a device name is a plain name.
    FileHandle file = dos_create("MSCD01.TXT", kArchiveAttribute);
    EXPECT_GE(file, 5);
    dos_close(file);
    std::vector<std::string> left = test::names_in(dir / "c");
    EXPECT_EQ(left, (std::vector<std::string>{"Games", "MSCD01.TXT"}));
}

// ---- confinement ----

TEST_F(DosServices, ReplacingAHardLinkedFileLeavesTheOtherNameAlone) {
    ASSERT_EQ(link((dir / "outside.txt").c_str(), (dir / "c/A.TXT").c_str()), 0);
    chmod((dir / "c/A.TXT").c_str(), 0750);
    FileHandle file = dos_create("A.TXT", kArchiveAttribute);
    ASSERT_GE(file, 5);
    EXPECT_EQ(dos_file_length(file), 0);
    EXPECT_EQ(dos_write(file, "new", 3), 3);
    EXPECT_EQ(dos_close(file), 0);
    EXPECT_EQ(test::read_file(dir / "c/A.TXT"), "new");
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "secret");
    struct stat info;
    ASSERT_EQ(stat((dir / "c/A.TXT").c_str(), &info), 0);
    // The replaced file's host permissions stay, less the leave to run it: what DOS wrote
    // is no host program.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Deleting removes only the name.
    ASSERT_EQ(link((dir / "outside.txt").c_str(), (dir / "c/B.TXT").c_str()), 0);
    EXPECT_EQ(dos_delete("B.TXT"), 0);
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "secret");
    EXPECT_EQ(test::names_in(dir / "c"), (std::vector<std::string>{"A.TXT", "Games"}));
}

TEST_F(DosServices, AFolderSwappedForALinkAfterItWasEnteredLeadsNowhere) {
    mkdir((dir / "elsewhere").c_str(), 0755);
    ASSERT_EQ(dos_change_dir("\\GAMES"), 0);
    ASSERT_EQ(rename((dir / "c/Games").c_str(), (dir / "c/Old").c_str()), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "c/Games").c_str()), 0);
    EXPECT_EQ(dos_create("NEW.TXT", kArchiveAttribute), kInvalidHandle);
    EXPECT_EQ(dos_make_dir("SUB"), -1);
    EXPECT_EQ(dos_open_read("README.TXT"), kInvalidHandle);
    EXPECT_EQ(dos_create("\\GAMES\\NEW.TXT", kArchiveAttribute), kInvalidHandle);
    EXPECT_EQ(dos_change_dir("\\GAMES"), -1);
    EXPECT_TRUE(test::names_in(dir / "elsewhere").empty());
}

TEST_F(DosServices, AFolderReplacedAfterItWasUsedIsOpenedAgain) {
    // The folders of a walk stay open between calls; each call checks that the name still
    // stands for the folder held.
    mkdir((dir / "elsewhere").c_str(), 0755);
    ASSERT_EQ(dos_change_dir("\\GAMES"), 0);
    FileHandle first = dos_create("A.TXT", kArchiveAttribute);
    ASSERT_GE(first, 5);
    dos_close(first);
    ASSERT_EQ(rename((dir / "c/Games").c_str(), (dir / "c/Old").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "c/Games").c_str(), 0755), 0);
    FileHandle second = dos_create("B.TXT", kArchiveAttribute);
    ASSERT_GE(second, 5);
    dos_close(second);
    EXPECT_EQ(test::names_in(dir / "c/Games"), (std::vector<std::string>{"B.TXT"}));
    ASSERT_EQ(rename((dir / "c/Games").c_str(), (dir / "c/Older").c_str()), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "c/Games").c_str()), 0);
    EXPECT_EQ(dos_create("C.TXT", kArchiveAttribute), kInvalidHandle);
    EXPECT_TRUE(test::names_in(dir / "elsewhere").empty());
    EXPECT_EQ(test::names_in(dir / "c/Old"), (std::vector<std::string>{"A.TXT", "ReadMe.Txt"}));
}

TEST_F(DosServices, AFolderAboveTheCurrentOneReplacedIsOpenedAgain) {
    // The walk's folders are checked one by one: the one replaced need not be the last.
    ASSERT_EQ(dos_make_dir("\\GAMES\\SUB"), 0);
    ASSERT_EQ(dos_change_dir("\\GAMES\\SUB"), 0);
    FileHandle first = dos_create("A.TXT", kArchiveAttribute);
    ASSERT_GE(first, 5);
    dos_close(first);
    ASSERT_EQ(rename((dir / "c/Games").c_str(), (dir / "c/Old").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "c/Games").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "c/Games/SUB").c_str(), 0755), 0);
    FileHandle second = dos_create("B.TXT", kArchiveAttribute);
    ASSERT_GE(second, 5);
    dos_close(second);
    EXPECT_EQ(test::names_in(dir / "c/Games/SUB"), (std::vector<std::string>{"B.TXT"}));
    EXPECT_EQ(test::names_in(dir / "c/Old/SUB"), (std::vector<std::string>{"A.TXT"}));
}

// ---- the folder cache ----

TEST_F(DosServices, ChangesMadeBehindOurBackAreSeen) {
    FileHandle file = dos_create("\\GAMES\\OURS.TXT", kArchiveAttribute);
    ASSERT_GE(file, 5);
    dos_close(file);
    EXPECT_EQ(host::resolve_dos_path("\\GAMES\\ours.txt", true), dir / "c/Games/OURS.TXT");
    // Added, removed and renamed by someone else between two calls.
    test::write_file(dir / "c/Games/Theirs.Txt", "theirs");
    unlink((dir / "c/Games/ReadMe.Txt").c_str());
    EXPECT_EQ(host::resolve_dos_path("\\GAMES\\THEIRS.TXT", true), dir / "c/Games/Theirs.Txt");
    EXPECT_EQ(dos_open_read("\\GAMES\\README.TXT"), kInvalidHandle);
    ASSERT_EQ(rename((dir / "c/Games/OURS.TXT").c_str(), (dir / "c/Games/Mine.Txt").c_str()), 0);
    EXPECT_EQ(host::resolve_dos_path("\\GAMES\\OURS.TXT", true), "");
    EXPECT_EQ(host::resolve_dos_path("\\GAMES\\MINE.TXT", true), dir / "c/Games/Mine.Txt");
    // Our own removal and re-creation, in a folder of many names.
    for (int index = 0; index < 300; ++index) {
        FileHandle each = dos_create(("\\GAMES\\F" + std::to_string(index)).c_str(), 0);
        ASSERT_GE(each, 5);
        dos_close(each);
    }
    EXPECT_EQ(dos_delete("\\GAMES\\F7"), 0);
    EXPECT_EQ(dos_open_read("\\GAMES\\F7"), kInvalidHandle);
    EXPECT_EQ(dos_delete("\\GAMES\\F7"), -1);
    EXPECT_EQ(host::last_dos_error(), 2);
    EXPECT_EQ(test::names_in(dir / "c/Games").size(), 301u);
}

TEST_F(DosServices, ANameMadeInAnotherCaseRightAfterOurOwnIsTakenForIt) {
    // Between two of our creates, in the same instant: a third create of that DOS name
    // finds the other program's file (and replaces it), instead of making a second name
    // DOS cannot tell from it.
    FileHandle ours = dos_create("\\GAMES\\A.TXT", kArchiveAttribute);
    ASSERT_GE(ours, 5);
    dos_close(ours);
    test::write_file(dir / "c/Games/b.txt", "theirs");
    FileHandle again = dos_create("\\GAMES\\B.TXT", kArchiveAttribute);
    ASSERT_GE(again, 5);
    EXPECT_EQ(dos_write(again, "ours", 4), 4);
    dos_close(again);
    EXPECT_EQ(test::names_in(dir / "c/Games"),
              (std::vector<std::string>{"A.TXT", "ReadMe.Txt", "b.txt"}));
    EXPECT_EQ(test::read_file(dir / "c/Games/b.txt"), "ours");
}

// ---- a write-protected drive ----

TEST_F(DosServices, AWriteProtectedDriveFailsEveryChangeWithAccessDenied) {
    test::write_file(dir / "d/OLD.TXT", "old");
    mkdir((dir / "d/SUB").c_str(), 0755);
    host::RunSettings settings;
    settings.read_only_drives = "d";
    host::begin_run(settings);
    // The error FreeDOS returns once the critical error (write protect) is failed: 5. A
    // path that is not there fails as on any disk, before anything is written.
    const struct {
        const char* what;
        int (*call)();
        uint16_t error;
    } cases[] = {
        {"create a new file", [] { return int{dos_create("D:\\NEW.TXT", 0)}; }, 5},
        {"create over a file", [] { return int{dos_create("D:\\OLD.TXT", 0)}; }, 5},
        {"create in a folder", [] { return int{dos_create("D:\\SUB\\NEW.TXT", 0)}; }, 5},
        {"create in a missing folder", [] { return int{dos_create("D:\\NOPE\\NEW.TXT", 0)}; }, 3},
        {"make a directory", [] { return int{dos_make_dir("D:\\NEWDIR")}; }, 5},
        {"make one in a missing folder", [] { return int{dos_make_dir("D:\\NOPE\\SUB")}; }, 3},
        {"delete a file", [] { return int{dos_delete("D:\\OLD.TXT")}; }, 5},
        {"delete a missing file", [] { return int{dos_delete("D:\\NONE.TXT")}; }, 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.call(), -1);
        EXPECT_EQ(host::last_dos_error(), each.error);
    }
    // Reading works; a handle of the drive neither writes nor takes a time stamp.
    FileHandle file = dos_open_read("D:\\OLD.TXT");
    ASSERT_GE(file, 5);
    EXPECT_EQ(dos_write(file, "x", 1), -1);
    EXPECT_EQ(host::last_dos_error(), 5);
    EXPECT_EQ(dos_set_time_stamp(file, 0, 33), -1);
    EXPECT_EQ(dos_close(file), 0);
    EXPECT_EQ(dos_change_dir("D:\\SUB"), 0);
    EXPECT_EQ(test::read_file(dir / "d/OLD.TXT"), "old");
    EXPECT_EQ(test::names_in(dir / "d"), (std::vector<std::string>{"OLD.TXT", "SUB"}));
    // The other drive is not protected.
    FileHandle other = dos_create("C:\\NEW.TXT", kArchiveAttribute);
    EXPECT_GE(other, 5);
    dos_close(other);
}

// ---- replacing the running program ----

// A stand-in program: a shell script that ends with the status.
constexpr int kReturned = 99;  // the death tests' status when the call came back with -1

// Starts a run whose hand-off starts the stand-in at path, a shell script of body.
void run_with_stand_in(const std::string& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    host::RunSettings settings;
    settings.config_program = path;
    host::begin_run(settings);
}

TEST_F(DosServices, ReplaceTriesTheBareNameThenComThenExe) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // "/" at the end: a folder
        const char* path;
        int status;  // 11 the bare name was found, 12 the .COM, 13 the .EXE
    } cases[] = {
        {"the bare name first", {"RUN", "RUN.COM", "RUN.EXE"}, "RUN", 11},
        {".COM before .EXE", {"RUN.COM", "RUN.EXE"}, "RUN", 12},
        {".EXE last", {"RUN.EXE"}, "RUN", 13},
        {"the name matches in any case", {"RUN.EXE"}, "run", 13},
        {"a name with an extension is used unchanged", {"RUN.COM"}, "RUN.EXE", kReturned},
        {"no file at all", {}, "RUN", kReturned},
        {"the file found is the program, whatever it holds", {"RUN", "RUN.EXE"}, "RUN", 11},
        {"a directory is no program", {"RUN/", "RUN.COM"}, "RUN", 12},
    };
    // The stand-in tells by its status which DOS program it stands in for.
    run_with_stand_in(dir / "stand-in.sh",
                      "case \"$INSTUB_DOS_PROGRAM\" in\n"
                      "  */RUN) exit 11;; */RUN.COM) exit 12;; */RUN.EXE) exit 13;;\n"
                      "esac\nexit 1\n");
    int number = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::string folder = "CASE" + std::to_string(++number);
        ASSERT_EQ(dos_make_dir(("\\" + folder).c_str()), 0);
        for (const std::string& name : each.files) {
            std::string host = dir / ("c/" + folder + "/");
            if (name.back() == '/')
                mkdir((host + name).c_str(), 0755);
            else
                test::write_file(host + name, "MZ, a DOS program");
        }
        ASSERT_EQ(dos_change_dir(("\\" + folder).c_str()), 0);
        EXPECT_EXIT(
            {
                if (dos_replace_program(each.path, 0, nullptr) == -1) _exit(kReturned);
                _exit(1);
            },
            ::testing::ExitedWithCode(each.status), "");
    }
}

// A payload's CONFIG.EXE is a DOS program: the host never runs it, executable or not,
// script or not. Without a stand-in the hand-off is one line and status 0.
TEST_F(DosServices, ReplaceNeverRunsTheFileOfAMappedDrive) {
    test::write_file(dir / "c/Games/CONFIG.EXE",
                     "#!/bin/sh\necho ran > " + (dir / "RAN.TXT") + "\nexit 7\n");
    chmod((dir / "c/Games/CONFIG.EXE").c_str(), 0755);
    ASSERT_EQ(dos_change_dir("\\GAMES"), 0);
    const char* arguments[] = {"C:\\INSTALL.EXE", "-s"};
    EXPECT_EXIT(
        {
            dos_replace_program("CONFIG.EXE", 2, arguments);
            _exit(kReturned);
        },
        // Said, and back to the installer, which then ends as after any start that did not
        // replace it.
        ::testing::ExitedWithCode(kReturned),
        "instub run: the installer hands over to .*/c/Games/CONFIG.EXE -s, a DOS program, which "
        "is not run on the host \\(--config-program CMD runs CMD in its place\\)");
    EXPECT_FALSE(test::file_exists(dir / "RAN.TXT"));
}

TEST_F(DosServices, ReplaceBuildsTheCommandTailUpTo126Characters) {
    test::write_file(dir / "c/Games/ARGS.EXE", "MZ, a DOS program");
    run_with_stand_in(dir / "args.sh", "printf '%s|' \"$#\" \"$@\" > ARGS.TXT\nexit 7\n");
    const std::string a60(60, 'a'), b64(64, 'b'), a125(125, 'a'), a126(126, 'a');
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string received;
    } cases[] = {
        {"no arguments at all", {}, "0|"},
        {"the zeroth is not in the tail", {"C:\\INSTALL.EXE"}, "0|"},
        {"one argument", {"C:\\INSTALL.EXE", "-s"}, "1|-s|"},
        {"exactly 126 characters", {"X", a60, b64}, "2|" + a60 + "|" + b64 + "|"},
        {"one more is left out, with all that follow",
         {"X", a60, b64, "c", "d"},
         "2|" + a60 + "|" + b64 + "|"},
        {"125 and a blank", {"X", a125, "x"}, "1|" + a125 + "|"},
        {"a first argument too long", {"X", a126}, "0|"},
        {"a short argument after a long one is left out too", {"X", "x", a126 + "a", "y"}, "1|x|"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        unlink((dir / "c/Games/ARGS.TXT").c_str());
        std::vector<const char*> arguments;
        for (const std::string& argument : each.arguments)
            arguments.push_back(argument.c_str());
        ASSERT_EQ(dos_change_dir("\\GAMES"), 0);
        EXPECT_EXIT(
            {
                dos_replace_program("ARGS.EXE", static_cast<int16_t>(arguments.size()),
                                    arguments.data());
                _exit(kReturned);
            },
            ::testing::ExitedWithCode(7), "");
        // The stand-in ran in the current DOS directory.
        EXPECT_EQ(test::read_file(dir / "c/Games/ARGS.TXT"), each.received);
    }
}

TEST_F(DosServices, ReplaceWritesTheScreenWhereTheRunWasStarted) {
    test::write_file(dir / "c/Games/RUN.EXE", "MZ, a DOS program");
    test::write_file(dir / "stand-in.sh", "#!/bin/sh\nexit 7\n");
    chmod((dir / "stand-in.sh").c_str(), 0755);
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) _exit(1);
            host::RunSettings settings;
            settings.screen_file = "SCREEN.TXT";  // relative to the host's directory
            settings.config_program = dir / "stand-in.sh";
            host::begin_run(settings);
            dos_change_dir("GAMES");
            dos_replace_program("RUN.EXE", 0, nullptr);
            _exit(kReturned);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(test::file_exists(dir / "SCREEN.TXT"));
    EXPECT_FALSE(test::file_exists(dir / "c/Games/SCREEN.TXT"));
}

TEST_F(DosServices, ReplaceThatCannotStartLeavesTheHostDirectory) {
    test::write_file(dir / "c/Games/BAD.EXE", "MZ, a DOS program");
    host::RunSettings settings;
    settings.config_program = dir / "no-such-command";
    host::begin_run(settings);
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(dos_change_dir("GAMES"), 0);
    const char* arguments[] = {"C:\\INSTALL.EXE", "-s"};
    EXPECT_EQ(dos_replace_program("BAD.EXE", 2, arguments), -1);
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
}

TEST(DosFreeSpace, OverrideGivesExactCountsAndLargeDisksDoNotOverflow) {
    test::TempDir dir;
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', dir.path(), &error));
    const uint32_t kbs[] = {0, 1, 400, 65535, 65536, 1000000, 2097151, 2097152, 4000000000u};
    for (uint32_t kb : kbs) {
        host::RunSettings settings;
        settings.free_kb = kb;
        host::begin_run(settings);
        DiskFree free{};
        dos_disk_free(0, &free);
        uint64_t bytes =
            uint64_t{free.available_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
        EXPECT_EQ(bytes, uint64_t{kb} * 1024) << kb;
        dos_disk_free(5, &free);  // E: is not mapped
        EXPECT_EQ(free.sectors_per_cluster, 0xFFFF);
    }
    host::begin_run(host::RunSettings{});
    DiskFree free{};
    dos_disk_free(3, &free);  // C: itself, from statvfs
    EXPECT_NE(free.sectors_per_cluster, 0xFFFF);
    EXPECT_GT(uint64_t{free.available_clusters} * free.sectors_per_cluster, 0u);
    host::end_run();
}

// The split is the one a search of every sector count from the fewest upwards finds: the
// fewest sectors per cluster that divide the size and leave at most 65535 clusters. (An
// amount a FAT16 disk reports exactly, up to about 2 GB, has that disk's clusters instead,
// which for the amounts here are the same or do not apply: see
// TheClusterSizeIsTheDisksForThatMuchFree.)
TEST(DosFreeSpace, TheSplitIsTheFewestSectorsPerClusterThatDivide) {
    auto by_search = [](uint64_t kb) {
        if (kb > 65535ull * 65535ull) kb = 65535ull * 65535ull;
        uint64_t sectors = kb <= 65535 ? 1 : (kb + 65534) / 65535;
        uint64_t exact = sectors;
        while (exact <= 65535 && kb % exact != 0)
            ++exact;
        if (exact <= 65535) sectors = exact;
        DiskFree split{};
        split.sectors_per_cluster = static_cast<uint16_t>(sectors);
        split.available_clusters = static_cast<uint16_t>(kb / sectors);
        split.total_clusters = split.available_clusters;
        split.bytes_per_sector = 1024;
        return split;
    };
    std::vector<uint64_t> kbs = {
        65536,
        65537,  // a prime above 65535: no exact split
        131070,
        131071,            // 2 * 65535; a prime
        65521ull * 65521,  // the square of the largest prime below 65536
        65521ull * 65519,  // two large primes
        65537ull * 65521,  // one factor above 65535: no exact split
        4294967291ull,     // the largest prime below 2^32
        65535ull * 65535,
        65535ull * 65535 + 1,
        5000000000ull,  // at and past the limit
        1ull << 31,
        3ull * 5 * 7 * 11 * 13 * 17 * 19 * 23,  // many divisors
        257ull * 257 * 257,
        251ull * 241 * 239 * 233,
    };
    uint64_t mixed = 0x9E3779B97F4A7C15ull;
    for (int index = 0; index < 2000; ++index) {
        mixed = mixed * 6364136223846793005ull + 1442695040888963407ull;
        kbs.push_back(65536 + (mixed >> 32) % (65535ull * 65535 - 65536));
    }
    test::TempDir dir;
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', dir.path(), &error));
    for (uint64_t kb : kbs) {
        host::RunSettings settings;
        settings.free_kb = static_cast<uint32_t>(std::min<uint64_t>(kb, UINT32_MAX));
        host::begin_run(settings);
        DiskFree free{};
        dos_disk_free(0, &free);
        DiskFree expected = by_search(*settings.free_kb);
        EXPECT_EQ(free.sectors_per_cluster, expected.sectors_per_cluster) << kb;
        EXPECT_EQ(free.available_clusters, expected.available_clusters) << kb;
        EXPECT_EQ(free.total_clusters, expected.total_clusters) << kb;
        EXPECT_EQ(free.bytes_per_sector, 1024) << kb;
    }
    host::end_run();
}

}  // namespace

// ---- the clusters a FAT drive hands out under --free-kb ----

constexpr uint16_t kDiskFull = 28;  // FreeDOS's error for a folder or entry with no cluster

// One call and the free clusters 36h reports after it: 'M' 39h, 'W' 3Ch and then the
// writes given (results: what each write returned, or 3Ch's -1), 'D' 41h (results: 0 or
// -1). error: the DOS error of a failing call.
struct ClusterStep {
    char call;
    const char* path;
    std::vector<uint16_t> writes;
    std::vector<int32_t> results;
    uint16_t free_clusters;
    uint16_t error = 0;
};

// Runs the steps on a fresh drive (letter) with kb KB free; the folder E holds
// existing_files empty files beforehand, and GAMES\README.TXT five bytes.
void run_cluster_steps(const char* what, char letter, uint32_t kb, int existing_files,
                       const std::vector<ClusterStep>& steps,
                       host::DosLike like = host::DosLike::freedos) {
    SCOPED_TRACE(what);
    test::TempDir dir;
    std::filesystem::create_directories(dir / "E");
    std::filesystem::create_directories(dir / "GAMES");
    test::write_file(dir / "GAMES/README.TXT", "hello");
    for (int number = 1; number <= existing_files; ++number)
        test::write_file(dir / ("E/F" + std::to_string(number)), "");
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive(letter, dir.path(), &error)) << error;
    host::RunSettings settings;
    settings.free_kb = kb;
    settings.like = like;
    host::begin_run(settings);
    dos_select_drive(static_cast<uint8_t>(letter - 'A'));
    std::vector<uint8_t> bytes(65535, 0x5A);
    for (const ClusterStep& step : steps) {
        SCOPED_TRACE(std::string(1, step.call) + " " + step.path);
        std::vector<int32_t> results;
        if (step.call == 'M') results.push_back(dos_make_dir(step.path));
        if (step.call == 'D') results.push_back(dos_delete(step.path));
        if (step.call == 'W') {
            FileHandle file = dos_create(step.path, kArchiveAttribute);
            if (file == kInvalidHandle) results.push_back(-1);
            for (uint16_t count : step.writes)
                if (file != kInvalidHandle) results.push_back(dos_write(file, bytes.data(), count));
            if (file != kInvalidHandle) {
                EXPECT_EQ(dos_close(file), 0);
            }
        }
        EXPECT_EQ(results, step.results);
        if (step.error != 0) {
            EXPECT_EQ(host::last_dos_error(), step.error);
        }
        DiskFree free{};
        dos_disk_free(0, &free);
        EXPECT_EQ(free.available_clusters, step.free_clusters);
    }
    host::end_run();
    host::clear_drives();
}

// What FreeDOS (kernel 2040) did for the same calls on a FAT disk formatted as instub qemu
// formats one for that much free space.
TEST(DosFreeSpace, FoldersAndFilesTakeWholeClustersAndGiveThemBack) {
    run_cluster_steps("a folder, files at cluster edges, 3Ch over a file, 41h", 'C', 44, 0,
                      {
                          {'M', "GAME", {}, {0}, 43},
                          {'W', "GAME\\A", {1}, {1}, 42},
                          {'W', "GAME\\B", {1024}, {1024}, 41},
                          {'W', "GAME\\C", {1025, 1023, 1}, {1025, 1023, 1}, 38},
                          {'W', "GAME\\B", {}, {}, 39},  // emptied: its cluster is free
                          {'D', "GAME\\C", {}, {0}, 42},
                          {'W', "GAME\\BIG", {40000}, {40000}, 2},
                          {'W', "GAME\\X", {1, 10}, {1, 10}, 1},
                          {'W', "GAME\\Y", {0}, {0}, 1},           // an empty file takes nothing
                          {'D', "GAMES\\README.TXT", {}, {0}, 2},  // there before the run
                      });
    // A write that needs more clusters than are free writes to the end of the last one
    // the file can have and returns that count; nothing fits at a cluster's end.
    run_cluster_steps("a write past the end, after 100 bytes", 'C', 9, 0,
                      {
                          {'W', "A", {100, 8192, 8192}, {100, 8192, 924}, 0},
                          {'W', "B", {5}, {0}, 0},  // a root entry needs no cluster
                          {'W', "A", {}, {}, 9},
                      });
    run_cluster_steps("one write of one byte more than fits", 'C', 9, 0,
                      {{'W', "A", {100, 9117}, {100, 9116}, 0}});
    run_cluster_steps("a write past the end, after a whole cluster", 'C', 8, 0,
                      {{'W', "A", {1024, 8192}, {1024, 7168}, 0}});
    run_cluster_steps("a write past the end, inside a cluster", 'C', 8, 0,
                      {{'W', "A", {1000, 8192}, {1000, 7192}, 0}});
    run_cluster_steps("exactly the free clusters", 'C', 8, 0,
                      {{'W', "A", {8192, 5}, {8192, 0}, 0}});
    // Without a free cluster neither a folder nor an entry that needs its folder to grow
    // can be made: error 28, and nothing appears.
    run_cluster_steps("a full disk", 'C', 1, 30,
                      {
                          {'W', "A", {1024}, {1024}, 0},
                          {'M', "D", {}, {-1}, 0, kDiskFull},
                          {'W', "E\\NEW", {}, {-1}, 0, kDiskFull},
                          {'M', "E\\SUB", {}, {-1}, 0, kDiskFull},
                          {'W', "ROOTNEW", {}, {}, 0},
                          {'D', "A", {}, {0}, 1},
                          {'W', "E\\NEW", {}, {}, 0},
                      });
    // MS-DOS 4.00 writes nothing of a write that needs more clusters than are free, and
    // takes none for it.
    constexpr host::DosLike kMsdos = host::DosLike::msdos;
    run_cluster_steps("MS-DOS: a write past the end, after 100 bytes", 'C', 9, 0,
                      {
                          {'W', "A", {100, 8192, 8192}, {100, 8192, 0}, 0},
                          {'W', "B", {5}, {0}, 0},
                          {'W', "A", {}, {}, 9},
                      },
                      kMsdos);
    run_cluster_steps("MS-DOS: one write of one byte more than fits", 'C', 9, 0,
                      {{'W', "A", {100, 9117}, {100, 0}, 8}}, kMsdos);
    run_cluster_steps("MS-DOS: a write past the end, inside a cluster", 'C', 8, 0,
                      {{'W', "A", {1000, 8192}, {1000, 0}, 7}}, kMsdos);
    run_cluster_steps("MS-DOS: exactly the free clusters", 'C', 8, 0,
                      {{'W', "A", {8192, 5}, {8192, 0}, 0}}, kMsdos);
    run_cluster_steps("MS-DOS: no cluster for a folder", 'C', 1, 0,
                      {{'W', "A", {1024}, {1024}, 0}, {'M', "D", {}, {-1}, 0, 5}}, kMsdos);
    // A 1.44 MB floppy's clusters are one 512-byte sector.
    run_cluster_steps("a floppy", 'A', 100, 0,
                      {
                          {'W', "X", {1}, {1}, 199},
                          {'W', "Y", {513}, {513}, 197},
                          {'M', "D", {}, {0}, 196},
                      });
}

// A folder's entries take 32 bytes each, "." and ".." among them: a 1 KB cluster holds
// 30 more, the next takes a cluster, and removed entries are used again.
TEST(DosFreeSpace, AFolderTakesAClusterWhenItsEntriesOutgrowIt) {
    std::vector<std::string> names;  // the steps point into it
    std::vector<ClusterStep> steps = {{'M', "D", {}, {0}, 48}};
    for (int number = 1; number <= 31; ++number)
        names.push_back("D\\F" + std::to_string(number));
    for (int number = 0; number < 31; ++number)
        steps.push_back({'W', names[number].c_str(), {}, {}, uint16_t(number < 30 ? 48 : 47)});
    steps.push_back({'D', "D\\F1", {}, {0}, 47});
    steps.push_back({'D', "D\\F2", {}, {0}, 47});
    steps.push_back({'W', "D\\G1", {}, {}, 47});
    steps.push_back({'W', "D\\G2", {}, {}, 47});
    steps.push_back({'W', "D\\G3", {}, {}, 47});
    run_cluster_steps("a new folder", 'C', 49, 0, steps);
    // A folder there before the run is as full as its entries make it.
    run_cluster_steps("a folder of 29 files", 'C', 49, 29,
                      {{'W', "E\\NEW", {}, {}, 49}, {'W', "E\\NEW2", {}, {}, 48}});
    run_cluster_steps("a folder of 30 files", 'C', 49, 30,
                      {{'W', "E\\NEW", {}, {}, 48}, {'W', "E\\F3", {}, {}, 48}});
}

// The cluster size is the one DOS has for that much free space: a 1.44 MB floppy's 512
// bytes; FAT16's 1 KB doubled until no more than 64,500 clusters are free; the split of
// 36h's fields for amounts no such disk reports exactly.
TEST(DosFreeSpace, TheClusterSizeIsTheDisksForThatMuchFree) {
    const struct {
        char letter;
        uint32_t kb;
        uint16_t bytes_per_sector;
        uint16_t sectors_per_cluster;
        uint16_t clusters;
    } cases[] = {
        {'C', 45, 1024, 1, 45},        {'C', 64500, 1024, 1, 64500},  {'C', 64502, 1024, 2, 32251},
        {'C', 129000, 1024, 2, 64500}, {'C', 129004, 1024, 4, 32251}, {'C', 180000, 1024, 4, 45000},
        {'C', 65535, 1024, 1, 65535},  {'A', 100, 512, 1, 200},       {'B', 1419, 512, 1, 2838},
        {'A', 1420, 1024, 1, 1420},    {'D', 100, 1024, 1, 100},
    };
    test::TempDir dir;
    std::string error;
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(1, each.letter) + ": " + std::to_string(each.kb) + " KB");
        host::clear_drives();
        ASSERT_TRUE(host::map_drive(each.letter, dir.path(), &error)) << error;
        host::RunSettings settings;
        settings.free_kb = each.kb;
        host::begin_run(settings);
        DiskFree free{};
        dos_disk_free(static_cast<uint8_t>(each.letter - 'A' + 1), &free);
        EXPECT_EQ(free.bytes_per_sector, each.bytes_per_sector);
        EXPECT_EQ(free.sectors_per_cluster, each.sectors_per_cluster);
        EXPECT_EQ(free.available_clusters, each.clusters);
        // The folder's cluster is one of that size.
        std::string folder = std::string(1, each.letter) + ":\\NEW";
        ASSERT_EQ(dos_make_dir(folder.c_str()), 0);
        dos_disk_free(static_cast<uint8_t>(each.letter - 'A' + 1), &free);
        EXPECT_EQ(free.available_clusters, each.clusters - 1);
        std::filesystem::remove(dir / "NEW");
    }
    host::end_run();
    host::clear_drives();
}

// Without --free-kb nothing is counted: a folder and a file leave 36h's figure to the host.
TEST(DosFreeSpace, WithoutFreeKbNoWriteIsCut) {
    test::TempDir dir;
    std::string error;
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', dir.path(), &error)) << error;
    host::begin_run(host::RunSettings{});
    ASSERT_EQ(dos_make_dir("C:\\NEW"), 0);
    FileHandle file = dos_create("C:\\NEW\\BIG.DAT", kArchiveAttribute);
    ASSERT_NE(file, kInvalidHandle);
    std::vector<uint8_t> bytes(65535, 1);
    EXPECT_EQ(dos_write(file, bytes.data(), 65535), 65535);
    EXPECT_EQ(dos_close(file), 0);
    host::end_run();
    host::clear_drives();
}

namespace {

// A root folder holds 224 entries on a floppy (A: and B:) and 512 on a hard disk, those
// there before the run among them; below the root a folder grows as it must. A full root
// refuses a new file or folder, with error 5 on MS-DOS and 4 on FreeDOS (seen on both with
// NAMEPROBE.EXE: tests/platform/kernel_answers/root.* for a hard disk).
TEST(DosRootFolder, HoldsWhatFatGivesAFloppyAndAHardDisk) {
    struct Root {
        char letter;
        uint32_t entries;
        host::DosLike like;
        uint16_t error;
    };
    const Root kRoots[] = {
        {'A', 224, host::DosLike::msdos, 5},
        {'B', 224, host::DosLike::freedos, 4},
        {'C', 512, host::DosLike::msdos, 5},
    };
    for (const Root& each : kRoots) {
        SCOPED_TRACE(std::string(1, each.letter));
        test::TempDir dir;
        test::write_file(dir / "THERE.TXT", "before the run");
        test::write_file(dir / "Long host name.txt", "not a DOS name: takes no entry");
        std::string error;
        host::clear_drives();
        ASSERT_TRUE(host::map_drive(each.letter, dir.path(), &error)) << error;
        host::RunSettings settings;
        settings.like = each.like;
        host::begin_run(settings);
        std::string root = std::string(1, each.letter) + ":\\";
        for (uint32_t number = 1; number < each.entries; ++number) {
            FileHandle file = dos_create((root + "F" + std::to_string(number)).c_str(), 0x20);
            ASSERT_NE(file, kInvalidHandle) << number;
            dos_close(file);
        }
        EXPECT_EQ(dos_create((root + "FULL").c_str(), 0x20), kInvalidHandle);
        EXPECT_EQ(host::last_dos_error(), each.error);
        EXPECT_EQ(dos_make_dir((root + "DIR").c_str()), -1);
        EXPECT_EQ(host::last_dos_error(), each.error);
        // An existing name is emptied, and a freed entry is there to use again.
        FileHandle again = dos_create((root + "F1").c_str(), 0x20);
        EXPECT_NE(again, kInvalidHandle);
        dos_close(again);
        EXPECT_EQ(dos_delete((root + "THERE.TXT").c_str()), 0);
        EXPECT_EQ(dos_make_dir((root + "DIR").c_str()), 0);
        FileHandle below = dos_create((root + "DIR\\INSIDE").c_str(), 0x20);
        EXPECT_NE(below, kInvalidHandle);
        dos_close(below);
        host::end_run();
        host::clear_drives();
    }
}

}  // namespace
