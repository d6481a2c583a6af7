// dos_services_test.cpp: DOS paths over the drive map, and the file services.
#include <gtest/gtest.h>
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

TEST_F(DosServices, NamesMatchCaseInsensitivelyAndNewOnesAreCreatedAsGiven) {
    FileHandle file = dos_open_read("c:\\GAMES\\readme.txt");
    ASSERT_GE(file, 5);
    char buffer[8] = {};
    EXPECT_EQ(dos_read(file, buffer, 8), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(dos_read(file, buffer, 8), 0);
    EXPECT_EQ(dos_close(file), 0);
    EXPECT_EQ(dos_close(file), -1);

    EXPECT_EQ(dos_make_dir("\\games\\New"), 0);
    EXPECT_TRUE(test::file_exists(dir / "c/Games/New"));
    EXPECT_EQ(dos_make_dir("\\GAMES\\NEW"), -1);  // exists already
    EXPECT_EQ(dos_change_dir("games/new"), 0);
    FileHandle created = dos_create("Out.Bin", kArchiveAttribute);
    ASSERT_GE(created, 5);
    EXPECT_EQ(dos_write(created, "abc", 3), 3);
    EXPECT_EQ(dos_file_length(created), 3);
    EXPECT_EQ(dos_tell(created), 3);
    EXPECT_EQ(dos_close(created), 0);
    EXPECT_EQ(test::read_file(dir / "c/Games/New/Out.Bin"), "abc");
}

TEST_F(DosServices, PathsNeverLeaveTheMappedDirectory) {
    const char* outside[] = {"..\\outside.txt", "\\..\\outside.txt", "C:..\\OUTSIDE.TXT",
                             "\\GAMES\\..\\..\\outside.txt", "E:\\x", "1:\\x"};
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
        uint64_t bytes = uint64_t{free.available_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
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
