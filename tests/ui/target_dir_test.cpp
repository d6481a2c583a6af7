// target_dir_test.cpp: resolving the entered directory on a temporary drive map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "ui/target_dir.hpp"

namespace {

// Drive C: holds GAMES\OLD and the file GAMES\README.TXT; drive D: holds WORK; C: starts
// in GAMES and D: in WORK, with C: the current drive.
class TargetDir : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir((temp / "c").c_str(), 0755);
        mkdir((temp / "c/GAMES").c_str(), 0755);
        mkdir((temp / "c/GAMES/OLD").c_str(), 0755);
        mkdir((temp / "d").c_str(), 0755);
        mkdir((temp / "d/WORK").c_str(), 0755);
        test::write_file(temp / "c/GAMES/README.TXT", "x");
        std::string error;
        host::clear_drives();
        ASSERT_TRUE(host::map_drive('C', temp / "c", &error)) << error;
        ASSERT_TRUE(host::map_drive('D', temp / "d", &error)) << error;
        host::begin_run(host::RunSettings{});
        ASSERT_EQ(dos_change_dir("D:\\WORK"), 0);
        ASSERT_EQ(dos_change_dir("C:\\GAMES"), 0);
        ASSERT_EQ(dos_get_drive(), 2);
    }
    void TearDown() override {
        host::end_run();
        host::clear_drives();
    }

    // The current drive and directory as "X:" and the host path below the drive's folder.
    std::string where() const {
        uint8_t drive = dos_get_drive();
        std::string root = real(temp / std::string(1, static_cast<char>('a' + drive)));
        std::string path = host::resolve_dos_path(".", true);
        if (path.compare(0, root.size(), root) != 0) return "?" + path;
        return std::string(1, static_cast<char>('A' + drive)) + ":" + path.substr(root.size());
    }
    // The other drive's current directory, the same way.
    std::string where_on(char letter) const {
        std::string root = real(temp / std::string(1, static_cast<char>(letter - 'A' + 'a')));
        std::string path = host::resolve_dos_path(std::string(1, letter) + ":.", true);
        return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : "?" + path;
    }
    static std::string real(const std::string& path) {
        char resolved[PATH_MAX];
        return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    }
    bool exists(const std::string& relative) const { return test::file_exists(temp / relative); }

    test::TempDir temp;
};

struct PathCase {
    const char* what;
    std::string path;
    bool update_install;
    int16_t result;
    std::string where;    // current drive and directory afterwards
    std::string created;  // a directory that must now exist (below the test folder), or ""
    std::string absent;   // one that must not, or ""
};
void PrintTo(const PathCase& each, std::ostream* out) {
    *out << each.what;
}

const std::string kLongest(65, 'L');

// Each row runs on fresh drives.
class TargetDirPath : public TargetDir, public ::testing::WithParamInterface<PathCase> {};

const PathCase kPathCases[] = {
    {"an empty path changes nothing", "", false, kTargetDirOk, "C:/GAMES", "", ""},
    {"a drive alone keeps that drive's own directory", "D:", false, kTargetDirOk, "D:/WORK", "",
     ""},
    {"a drive and backslash give its root", "D:\\", false, kTargetDirOk, "D:", "", ""},
    {"a single backslash gives the current drive's root", "\\", false, kTargetDirOk, "C:", "", ""},
    {"a lower-case drive names the same drive", "d:\\work", false, kTargetDirOk, "D:/WORK", "", ""},
    {"a drive and a name resolve from that drive's directory", "D:SUB", false, kTargetDirOk,
     "D:/WORK/SUB", "d/WORK/SUB", ""},
    {"a relative path starts from the current directory", "OLD", true, kTargetDirOk, "C:/GAMES/OLD",
     "", ""},
    {"a trailing backslash changes nothing", "C:\\GAMES\\OLD\\", true, kTargetDirOk, "C:/GAMES/OLD",
     "", ""},
    {".. moves up", "OLD\\..\\..", true, kTargetDirOk, "C:", "", ""},
    {". stays", "D:.\\.", true, kTargetDirOk, "D:/WORK", "", ""},
    {"every missing level is created in turn", "C:\\NEW\\A\\B", false, kTargetDirOk, "C:/NEW/A/B",
     "c/NEW/A/B", ""},
    {"a drive that does not exist", "E:\\X", false, kTargetDirNoDrive, "C:/GAMES", "", ""},
    {"a character before the colon that is no letter", "1:\\X", false, kTargetDirNoDrive,
     "C:/GAMES", "", ""},
    {"two backslashes at the start", "\\\\GAMES", false, kTargetDirBadShape, "C:/GAMES", "", ""},
    {"two backslashes in the middle", "D:\\NEW\\\\X", false, kTargetDirBadShape, "C:/GAMES", "",
     "d/NEW"},
    {"two backslashes at the end", "D:\\NEW\\\\", false, kTargetDirBadShape, "C:/GAMES", "",
     "d/NEW"},
    {"a colon first", ":\\X", false, kTargetDirBadShape, "C:/GAMES", "", ""},
    {"a colon after the second character", "D:\\NEW\\A:B", false, kTargetDirBadShape, "C:/GAMES",
     "", "d/NEW"},
    {"a forbidden character", "D:\\NEW\\A+B", false, kTargetDirBadShape, "C:/GAMES", "", "d/NEW"},
    {"a component that is an existing file, new install", "C:\\GAMES\\README.TXT\\X", false,
     kTargetDirNotCreated, "C:/GAMES", "", ""},
    {"a component that is an existing file, update install", "C:\\GAMES\\README.TXT\\X", true,
     kTargetDirNotEntered, "C:/GAMES", "", ""},
    {"an update install creates nothing", "D:\\WORK\\NEW\\DEEP", true, kTargetDirNotEntered,
     "D:/WORK", "", "d/WORK/NEW"},
    {"a component of 65 characters is taken, cut to 8 as DOS does", "D:\\" + kLongest, false,
     kTargetDirOk, "D:/" + kLongest.substr(0, 8), "d/" + kLongest.substr(0, 8), ""},
    {"a component of 66 characters is refused before anything changes",
     "D:\\NEW\\" + kLongest + "M", false, kTargetDirBadShape, "C:/GAMES", "", "d/NEW"},
    {"a long component is refused on an update install too", "D:\\WORK\\" + kLongest + "M", true,
     kTargetDirBadShape, "C:/GAMES", "", ""},
};

TEST_P(TargetDirPath, GivesItsResultAndLeavesTheDirectoryWhereItStopped) {
    const PathCase& each = GetParam();
    EXPECT_EQ(enter_target_dir(each.path.c_str(), each.update_install), each.result);
    EXPECT_EQ(where(), each.where);
    if (!each.created.empty()) {
        EXPECT_TRUE(exists(each.created));
    }
    if (!each.absent.empty()) {
        EXPECT_FALSE(exists(each.absent));
    }
}
INSTANTIATE_TEST_SUITE_P(Paths, TargetDirPath, ::testing::ValuesIn(kPathCases));

TEST_F(TargetDir, DriveSelectionStaysWhenItsRootCannotBeEntered) {
    // A mapped drive whose folder has gone: selecting it works, its root does not.
    mkdir((temp / "gone").c_str(), 0755);
    std::string error;
    ASSERT_TRUE(host::map_drive('F', temp / "gone", &error)) << error;
    rmdir((temp / "gone").c_str());
    EXPECT_EQ(enter_target_dir("F:\\X", false), kTargetDirNoRoot);
    EXPECT_EQ(dos_get_drive(), 5);
}

TEST_F(TargetDir, ARelativePathAfterARefusalStartsWhereTheRefusalStopped) {
    test::write_file(temp / "c/GAMES/OLD/FILE", "x");
    // New install: the second level is a file, so the first stays current.
    EXPECT_EQ(enter_target_dir("OLD\\FILE", false), kTargetDirNotCreated);
    EXPECT_EQ(where(), "C:/GAMES/OLD");
    EXPECT_EQ(enter_target_dir("NEWDIR", false), kTargetDirOk);
    EXPECT_EQ(where(), "C:/GAMES/OLD/NEWDIR");
    EXPECT_TRUE(exists("c/GAMES/OLD/NEWDIR"));

    // Update install: the second level is missing; the same path again now looks for the
    // first level inside it.
    ASSERT_EQ(dos_change_dir("C:\\GAMES"), 0);
    EXPECT_EQ(enter_target_dir("OLD\\MISSING", true), kTargetDirNotEntered);
    EXPECT_EQ(where(), "C:/GAMES/OLD");
    EXPECT_EQ(enter_target_dir("OLD\\MISSING", true), kTargetDirNotEntered);
    EXPECT_EQ(where(), "C:/GAMES/OLD");
    EXPECT_FALSE(exists("c/GAMES/OLD/OLD"));

    // A backslash without a drive uses the drive the last attempt left current.
    EXPECT_EQ(enter_target_dir("D:", true), kTargetDirOk);
    EXPECT_EQ(enter_target_dir("\\WORK", true), kTargetDirOk);
    EXPECT_EQ(where(), "D:/WORK");
    EXPECT_EQ(where_on('C'), "/GAMES/OLD");
}

}  // namespace
