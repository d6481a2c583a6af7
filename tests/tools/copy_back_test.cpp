// copy_back_test.cpp: a user's folder staged and brought back with instub run's rules.
#include "lib/copy_back.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/test_support.hpp"

namespace {

using runner::CopyBackReport;
using runner::DriveContents;
using runner::DriveEntry;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

DriveContents staged_of(const std::string& root) {
    DriveContents contents;
    std::string error;
    EXPECT_TRUE(runner::read_host_folder(root, &contents, &error)) << error;
    return contents;
}

DriveEntry* find(DriveContents& contents, const std::string& path) {
    for (DriveEntry& entry : contents)
        if (entry.path == path) return &entry;
    return nullptr;
}

DriveEntry file_entry(const std::string& path, const std::string& data) {
    DriveEntry entry;
    entry.path = path;
    entry.attributes = runner::kAttributeArchive;
    entry.dos_date = (27 << 9) | (3 << 5) | 14;  // 14 March 2007
    entry.dos_time = (10 << 11) | (20 << 5);
    entry.data = bytes_of(data);
    return entry;
}

DriveEntry folder_entry(const std::string& path) {
    DriveEntry entry;
    entry.path = path;
    entry.directory = true;
    entry.attributes = runner::kAttributeDirectory;
    return entry;
}

bool mentions(const CopyBackReport& report, const std::string& text) {
    return std::any_of(
        report.problems.begin(), report.problems.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string all_problems(const CopyBackReport& report) {
    std::string text;
    for (const std::string& line : report.problems)
        text += line + "\n";
    return text;
}

TEST(CopyBack, ReadsTheFolderInDosFormAndBringsBackWhatDosChanged) {
    test::TempDir root;
    mkdir((root / "game").c_str(), 0755);
    test::write_file(root / "game/readme.txt", "old text");
    test::write_file(root / "KEEP.DAT", "kept");
    test::write_file(root / "GONE.TMP", "to be removed");
    chmod((root / "KEEP.DAT").c_str(), 0444);
    DriveContents staged = staged_of(root.path());
    ASSERT_NE(find(staged, "GAME"), nullptr);
    EXPECT_TRUE(find(staged, "GAME")->directory);
    ASSERT_NE(find(staged, "GAME\\README.TXT"), nullptr);
    EXPECT_EQ(find(staged, "GAME\\README.TXT")->data, bytes_of("old text"));
    ASSERT_NE(find(staged, "KEEP.DAT"), nullptr);
    EXPECT_EQ(find(staged, "KEEP.DAT")->attributes & runner::kAttributeReadOnly,
              runner::kAttributeReadOnly);

    DriveContents left = staged;
    *find(left, "GAME\\README.TXT") = file_entry("GAME\\README.TXT", "new text");
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](const DriveEntry& entry) { return entry.path == "GONE.TMP"; }),
               left.end());
    left.push_back(folder_entry("GAME\\SAVES"));
    left.push_back(file_entry("GAME\\SAVES\\SLOT1.SAV", "saved"));
    left.push_back(file_entry("\x90T\x90.TXT", "summer"));  // ÉTÉ.TXT

    CopyBackReport report = runner::copy_back(staged, left, root.path(), 'C');
    EXPECT_EQ(report.status, 0) << all_problems(report);
    // The existing host name is kept: DOS's README.TXT is the host's readme.txt.
    EXPECT_EQ(test::read_file(root / "game/readme.txt"), "new text");
    EXPECT_FALSE(test::file_exists(root / "game/README.TXT"));
    EXPECT_EQ(test::read_file(root / "game/SAVES/SLOT1.SAV"), "saved");
    EXPECT_EQ(test::read_file(root / "\u00c9T\u00c9.TXT"), "summer");
    EXPECT_FALSE(test::file_exists(root / "GONE.TMP"));
    EXPECT_EQ(test::read_file(root / "KEEP.DAT"), "kept");
    // No temporary is left behind.
    EXPECT_EQ(test::names_in(root.path()),
              (std::vector<std::string>{"KEEP.DAT", "game", "\u00c9T\u00c9.TXT"}));
    // The time stamp DOS gave is the host's.
    struct stat info;
    ASSERT_EQ(stat((root / "game/SAVES/SLOT1.SAV").c_str(), &info), 0);
    std::tm local{};
    localtime_r(&info.st_mtime, &local);
    EXPECT_EQ(local.tm_year, 107);
    EXPECT_EQ(local.tm_hour, 10);
    EXPECT_EQ(local.tm_min, 20);
}

TEST(CopyBack, AHardLinkKeepsTheFileElsewhereAsItWas) {
    test::TempDir root, elsewhere;
    test::write_file(elsewhere / "original", "outside");
    ASSERT_EQ(link((elsewhere / "original").c_str(), (root / "SETUP.CFG").c_str()), 0);
    ASSERT_EQ(link((elsewhere / "original").c_str(), (root / "OLD.CFG").c_str()), 0);
    DriveContents staged = staged_of(root.path());
    DriveContents left;
    left.push_back(file_entry("SETUP.CFG", "written by DOS"));  // OLD.CFG removed

    CopyBackReport report = runner::copy_back(staged, left, root.path(), 'C');
    EXPECT_EQ(report.status, 0) << all_problems(report);
    EXPECT_EQ(test::read_file(root / "SETUP.CFG"), "written by DOS");
    EXPECT_FALSE(test::file_exists(root / "OLD.CFG"));
    EXPECT_EQ(test::read_file(elsewhere / "original"), "outside");
}

TEST(CopyBack, NoLinkIsFollowedOrWrittenThrough) {
    test::TempDir root, elsewhere;
    test::write_file(elsewhere / "secret", "outside");
    mkdir((elsewhere / "dir").c_str(), 0755);
    test::write_file(elsewhere / "dir/PRECIOUS.TXT", "outside too");
    ASSERT_EQ(symlink((elsewhere / "secret").c_str(), (root / "CONFIG.SYS").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "dir").c_str(), (root / "GAME").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "nothing").c_str(), (root / "DANGLING.TXT").c_str()), 0);
    DriveContents staged = staged_of(root.path());
    // Each link is a name DOS finds taken and cannot change.
    for (const char* name : {"CONFIG.SYS", "GAME", "DANGLING.TXT"}) {
        ASSERT_NE(find(staged, name), nullptr) << name;
        EXPECT_FALSE(find(staged, name)->directory);
        EXPECT_TRUE(find(staged, name)->data.empty());
        EXPECT_EQ(find(staged, name)->attributes, runner::kAttributeReadOnly);
    }
    // A guest that went round DOS's refusal anyway.
    DriveContents left;
    left.push_back(file_entry("CONFIG.SYS", "hostile"));
    left.push_back(file_entry("DANGLING.TXT", "hostile"));
    left.push_back(folder_entry("GAME"));
    left.push_back(file_entry("GAME\\NEW.TXT", "hostile"));

    CopyBackReport report = runner::copy_back(staged, left, root.path(), 'C');
    EXPECT_EQ(report.status, 2);
    EXPECT_TRUE(mentions(report, "C:\\CONFIG.SYS: Access denied")) << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\DANGLING.TXT: Access denied")) << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\GAME: the host holds a file or link"))
        << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\GAME\\NEW.TXT: not copied back")) << all_problems(report);
    EXPECT_EQ(test::read_file(elsewhere / "secret"), "outside");
    EXPECT_FALSE(test::file_exists(elsewhere / "nothing"));
    EXPECT_EQ(test::names_in(elsewhere / "dir"), std::vector<std::string>{"PRECIOUS.TXT"});

    // DOS removing every name: the links stay, and so does all behind them.
    report = runner::copy_back(staged, DriveContents{}, root.path(), 'C');
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(test::names_in(root.path()),
              (std::vector<std::string>{"CONFIG.SYS", "DANGLING.TXT", "GAME"}));
    EXPECT_EQ(test::read_file(elsewhere / "dir/PRECIOUS.TXT"), "outside too");
}

TEST(CopyBack, AReadOnlyHostFileIsKeptAndReported) {
    test::TempDir root;
    test::write_file(root / "LOCKED.TXT", "as it was");
    chmod((root / "LOCKED.TXT").c_str(), 0444);
    DriveContents staged = staged_of(root.path());
    DriveContents left{file_entry("LOCKED.TXT", "changed")};
    CopyBackReport report = runner::copy_back(staged, left, root.path(), 'D');
    EXPECT_EQ(report.status, 2);
    EXPECT_TRUE(mentions(report, "D:\\LOCKED.TXT: Access denied (read-only"))
        << all_problems(report);
    EXPECT_EQ(test::read_file(root / "LOCKED.TXT"), "as it was");
    // Nor is it removed.
    report = runner::copy_back(staged, DriveContents{}, root.path(), 'D');
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(test::read_file(root / "LOCKED.TXT"), "as it was");
}

TEST(CopyBack, OnlyWhatWasStagedAndDosRemovedIsRemoved) {
    test::TempDir root;
    mkdir((root / "OLD").c_str(), 0755);
    test::write_file(root / "OLD/A.TXT", "a");
    DriveContents staged = staged_of(root.path());
    // Made on the host while DOS ran, and a name DOS never sees.
    test::write_file(root / "OLD/later.txt", "the user's");
    test::write_file(root / "OLD/long file name.txt", "the user's too");
    CopyBackReport report = runner::copy_back(staged, DriveContents{}, root.path(), 'C');
    EXPECT_FALSE(test::file_exists(root / "OLD/A.TXT"));
    EXPECT_EQ(test::read_file(root / "OLD/later.txt"), "the user's");
    EXPECT_EQ(test::read_file(root / "OLD/long file name.txt"), "the user's too");
    // The folder DOS removed still holds the host's files: kept, and said.
    EXPECT_EQ(report.status, 2);
    EXPECT_TRUE(mentions(report, "C:\\OLD: DOS removed it, but it stays")) << all_problems(report);
}

TEST(CopyBack, NamesTheHostCannotHoldAreReportedNotDropped) {
    test::TempDir root;
    DriveContents staged = staged_of(root.path());
    DriveContents left;
    left.push_back(folder_entry("COM5"));
    left.push_back(file_entry("COM5\\INSIDE.TXT", "x"));
    left.push_back(file_entry("LPT9.TXT", "x"));
    left.push_back(
        file_entry("A\x01"
                   "B.TXT",
                   "x"));
    left.push_back(file_entry("\x82T\x82.TXT", "x"));  // small é, which DOS never stores
    left.push_back(file_entry("FINE.TXT", "fine"));
    CopyBackReport report = runner::copy_back(staged, left, root.path(), 'C');
    EXPECT_EQ(report.status, 2);
    EXPECT_TRUE(mentions(report, "C:\\COM5: DOS kept this folder, but the host cannot hold"))
        << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\COM5\\INSIDE.TXT: not copied back")) << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\LPT9.TXT: DOS kept this file")) << all_problems(report);
    EXPECT_TRUE(mentions(report,
                         "C:\\A\x01"
                         "B.TXT: DOS kept"))
        << all_problems(report);
    EXPECT_TRUE(mentions(report, "C:\\\u00e9T\u00e9.TXT: DOS kept")) << all_problems(report);
    EXPECT_EQ(report.problems.size(), 5u) << all_problems(report);
    EXPECT_EQ(test::names_in(root.path()), std::vector<std::string>{"FINE.TXT"});
}

TEST(CopyBack, StagingNeverWaitsOnAFifoNorReadsWithoutBound) {
    test::TempDir root;
    ASSERT_EQ(mkfifo((root / "PIPE").c_str(), 0644), 0);
    test::write_file(root / "SMALL.TXT", "small");
    DriveContents staged = staged_of(root.path());
    ASSERT_NE(find(staged, "PIPE"), nullptr);
    EXPECT_EQ(find(staged, "PIPE")->attributes, runner::kAttributeReadOnly);

    int file = open((root / "HUGE.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, off_t{1} << 40), 0);  // 1 TiB, sparse
    close(file);
    DriveContents contents;
    std::string error;
    EXPECT_FALSE(runner::read_host_folder(root.path(), &contents, &error));
    EXPECT_NE(error.find("HUGE.BIN"), std::string::npos) << error;
}

}  // namespace
