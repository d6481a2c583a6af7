// dos_services_test.cpp: DOS paths over the drive map, and the file services.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---- replacing the running program ----

// A stand-in program: a shell script that ends with the status.
std::string program_ending_with(int status) {
    return "#!/bin/sh\nexit " + std::to_string(status) + "\n";
}
constexpr int kReturned = 99;  // the death tests' status when the call came back with -1

TEST_F(DosServices, ReplaceTriesTheBareNameThenComThenExe) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // bare ends 11, .COM 12, .EXE 13, "!" not runnable
        const char* path;
        int status;
    } cases[] = {
        {"the bare name first", {"RUN", "RUN.COM", "RUN.EXE"}, "RUN", 11},
        {".COM before .EXE", {"RUN.COM", "RUN.EXE"}, "RUN", 12},
        {".EXE last", {"RUN.EXE"}, "RUN", 13},
        {"the name matches in any case", {"RUN.EXE"}, "run", 13},
        {"a name with an extension is used unchanged", {"RUN.COM"}, "RUN.EXE", kReturned},
        {"no file at all", {}, "RUN", kReturned},
        {"the file found is the program, runnable or not", {"!RUN", "RUN.EXE"}, "RUN", kReturned},
        {"a file the host cannot run", {"!RUN.EXE"}, "RUN.EXE", kReturned},
        {"a directory is no program", {"RUN/", "RUN.COM"}, "RUN", 12},
    };
    int number = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::string folder = "CASE" + std::to_string(++number);
        ASSERT_EQ(dos_make_dir(("\\" + folder).c_str()), 0);
        for (const std::string& name : each.files) {
            std::string host = dir / ("c/" + folder + "/");
            if (name.back() == '/') {
                mkdir((host + name).c_str(), 0755);
            } else if (name[0] == '!') {
                test::write_file(host + name.substr(1), "not a program");
                chmod((host + name.substr(1)).c_str(), name == "!RUN" ? 0644 : 0755);
            } else {
                int status = name == "RUN" ? 11 : name == "RUN.COM" ? 12 : 13;
                test::write_file(host + name, program_ending_with(status));
                chmod((host + name).c_str(), 0755);
            }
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

TEST_F(DosServices, ReplaceBuildsTheCommandTailUpTo126Characters) {
    test::write_file(dir / "c/Games/ARGS.EXE",
                     "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > ARGS.TXT\nexit 7\n");
    chmod((dir / "c/Games/ARGS.EXE").c_str(), 0755);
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
        // The program ran in the current DOS directory.
        EXPECT_EQ(test::read_file(dir / "c/Games/ARGS.TXT"), each.received);
    }
}

TEST_F(DosServices, ReplaceWritesTheScreenWhereTheRunWasStarted) {
    test::write_file(dir / "c/Games/RUN.EXE", program_ending_with(7));
    chmod((dir / "c/Games/RUN.EXE").c_str(), 0755);
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) _exit(1);
            host::RunSettings settings;
            settings.screen_file = "SCREEN.TXT";  // relative to the host's directory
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
    test::write_file(dir / "c/Games/BAD.EXE", "MZ, but not for this host");
    chmod((dir / "c/Games/BAD.EXE").c_str(), 0755);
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

}  // namespace
