// demo_run_test.cpp: the demo product (examples/demo) packs, installs and updates as its
// manifests say, and `instub run --png` draws every snapshot of its run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

const std::string kDemo = std::string(INSTUB_SOURCE_DIR) + "/examples/demo";

// Packs a manifest of the demo into dir/name; the status of instub pack.
int pack(const std::string& manifest, const std::string& output) {
    test::ProcessResult result = test::run_instub({"pack", "-q", manifest, "-o", output});
    EXPECT_EQ(result.err, "") << manifest;
    return result.status;
}

struct RunResult {
    int status;
    std::string screen;  // the last screen
    std::string err;
};

RunResult run_headless(const std::string& program, const std::string& drive_c,
                       const std::string& keys, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {
        "run", "--drive", "C=" + drive_c, "--keys", "-", "--screen", drive_c + "/../screen.txt"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(program);
    test::ProcessResult result = test::run_instub(arguments, keys);
    return {result.status, test::read_file(drive_c + "/../screen.txt"), result.err};
}

std::vector<std::string> sorted_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

time_t modification_time(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// The text of screen rows from..to of a dump, one string.
std::string rows_text(const std::string& dump, int from, int to) {
    std::string text;
    for (int row = from; row <= to; ++row)
        text += test::dump_row(dump, row) + "\n";
    return text;
}

class DemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pack(kDemo + "/demo.toml", dir / "INSTALL.EXE"), 0);
        ASSERT_EQ(pack(kDemo + "/update/update.toml", dir / "UPDATE.EXE"), 0);
        std::filesystem::create_directory(dir / "c");
    }
    test::TempDir dir;
};

// Both variants: which files each installs, with the bytes and time stamps of the sources.
TEST_F(DemoTest, EachVariantInstallsItsFiles) {
    struct Case {
        const char* what;
        const char* keys;
        std::vector<std::string> files;
        const char* ini_source;
    };
    const Case cases[] = {
        {"full",
         "enter enter enter enter esc",
         {"CONFIG.EXE", "KEYS.CFG", "LANTERN.EXE", "LANTERN.FNT", "LANTERN.HLP", "LANTERN.INI",
          "LICENSE.TXT", "LOGO.PCX", "LTFIND.EXE", "LTVIEW.EXE", "ORDER.FRM", "README.TXT",
          "WHATSNEW.TXT"},
         "files/full/lantern.ini"},
        {"minimal",
         "down enter enter enter enter esc",
         {"CONFIG.EXE", "KEYS.CFG", "LANTERN.EXE", "LANTERN.INI", "LICENSE.TXT", "README.TXT"},
         "files/minimal/lantern.ini"},
    };
    for (const Case& each : cases) {
        std::filesystem::remove_all(dir / "c");
        std::filesystem::create_directory(dir / "c");
        RunResult run =
            run_headless(dir / "INSTALL.EXE", dir / "c", each.keys, {"--free-kb", "20000"});
        ASSERT_EQ(run.status, 0) << each.what << ": " << run.err;
        std::string target = dir / "c/LANTERN";
        EXPECT_EQ(sorted_names(target), each.files) << each.what;
        EXPECT_EQ(test::read_file(target + "/LANTERN.INI"),
                  test::read_file(kDemo + "/" + each.ini_source))
            << each.what;
        EXPECT_EQ(test::read_file(target + "/LANTERN.EXE"),
                  test::read_file(kDemo + "/files/common/lantern.exe"))
            << each.what;
        for (const std::string& name : each.files)
            EXPECT_EQ(modification_time(target + "/" + name),
                      tool_test::local_seconds(1994, 11, 14, 2, 0, 0))
                << each.what << " " << name;
    }
}

TEST_F(DemoTest, TooLittleSpaceShowsBothCounts) {
    // "auto": the full variant's files, each rounded up to whole KB.
    const char* full_variant[] = {"common/lantern.exe", "common/config.exe", "common/readme.txt",
                                  "common/license.txt", "common/keys.cfg",   "full/lantern.ini",
                                  "full/ltview.exe",    "full/ltfind.exe",   "full/lantern.hlp",
                                  "full/lantern.fnt",   "full/logo.pcx",     "full/order.frm",
                                  "full/whatsnew.txt"};
    uintmax_t required_kb = 0;
    for (const char* source : full_variant)
        required_kb += (std::filesystem::file_size(kDemo + "/files/" + source) + 1023) / 1024;
    RunResult run =
        run_headless(dir / "INSTALL.EXE", dir / "c", "enter enter enter", {"--free-kb", "40"});
    EXPECT_EQ(run.status, 125);
    std::string window = rows_text(run.screen, 6, 20);
    EXPECT_NE(window.find("Lantern needs " + std::to_string(required_kb) + " KB, but"),
              std::string::npos)
        << run.screen;
    // The folder the installer made takes one cluster (1 KB) of the 40, as on a FAT disk.
    EXPECT_NE(window.find("has only 39 KB free."), std::string::npos) << run.screen;
}

// The update finds 2.0 by the files every variant installs, and replaces two of them.
TEST_F(DemoTest, UpdateFindsVersion20AndReplacesItsProgram) {
    ASSERT_EQ(run_headless(dir / "INSTALL.EXE", dir / "c", "down enter enter enter enter esc",
                           {"--free-kb", "20000"})
                  .status,
              0);
    RunResult found =
        run_headless(dir / "UPDATE.EXE", dir / "c", "enter enter", {"--free-kb", "20000"});
    EXPECT_EQ(found.status, 125);
    EXPECT_NE(rows_text(found.screen, 6, 20).find("LANTERN 2.0 found."), std::string::npos)
        << found.screen;

    RunResult updated = run_headless(dir / "UPDATE.EXE", dir / "c", "enter enter enter enter esc",
                                     {"--free-kb", "20000"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(test::read_file(dir / "c/LANTERN/LANTERN.EXE"),
              test::read_file(kDemo + "/update/files/lantern.exe"));
    EXPECT_EQ(modification_time(dir / "c/LANTERN/WHATSNEW.TXT"),
              tool_test::local_seconds(1995, 4, 3, 2, 10, 0));
    EXPECT_EQ(test::read_file(dir / "c/LANTERN/LANTERN.INI"),
              test::read_file(kDemo + "/files/minimal/lantern.ini"));
}

TEST_F(DemoTest, UpdateOverAnEmptyFolderFindsNothing) {
    std::filesystem::create_directory(dir / "c/LANTERN");
    RunResult run =
        run_headless(dir / "UPDATE.EXE", dir / "c", "enter enter", {"--free-kb", "20000"});
    EXPECT_EQ(run.status, 125);
    std::string window = rows_text(run.screen, 6, 20);
    EXPECT_NE(window.find("No complete earlier Lantern in this folder."), std::string::npos)
        << run.screen;
    EXPECT_NE(window.find("last one LANTERN 2.0,"), std::string::npos) << run.screen;
}

// Every snapshot dump has its picture, and the picture is what `instub shot` draws of it.
TEST_F(DemoTest, RunPngDrawsEverySnapshot) {
    RunResult run =
        run_headless(dir / "INSTALL.EXE", dir / "c", "enter enter enter enter esc",
                     {"--free-kb", "20000", "--snapshots", dir / "dumps", "--png", dir / "png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> dumps = {"0001.txt", "0002.txt", "0003.txt", "0004.txt",
                                            "0005.txt"};
    ASSERT_EQ(sorted_names(dir / "dumps"), dumps);
    ASSERT_EQ(
        sorted_names(dir / "png"),
        (std::vector<std::string>{"0001.png", "0002.png", "0003.png", "0004.png", "0005.png"}));
    for (const std::string& dump : dumps) {
        std::string number = dump.substr(0, 4);
        test::ProcessResult shot =
            test::run_instub({"shot", dir / "dumps" + "/" + dump, "-o", dir / "shot.png"});
        ASSERT_EQ(shot.status, 0) << shot.err;
        EXPECT_EQ(test::read_file(dir / "png" + "/" + number + ".png"),
                  test::read_file(dir / "shot.png"))
            << number;
    }
}

TEST_F(DemoTest, RunPngWithoutSnapshotsLeavesOnlyPictures) {
    RunResult run = run_headless(dir / "INSTALL.EXE", dir / "c", "enter enter",
                                 {"--free-kb", "20000", "--png", dir / "png"});
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(sorted_names(dir / "png"),
              (std::vector<std::string>{"0001.png", "0002.png", "0003.png"}));
}

// The private folder of the dumps goes on every way out: a run used up, and one that ends
// at the offer with Enter (the hand-off to CONFIG.EXE).
TEST_F(DemoTest, RunPngWithoutSnapshotsLeavesNoTemporaryFolder) {
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "c");
    test::write_file(dir / "used-up.txt", "enter enter");
    test::write_file(dir / "to-config.txt", "down enter enter enter enter enter enter");
    for (const char* keys : {"used-up.txt", "to-config.txt"}) {
        SCOPED_TRACE(keys);
        test::ProcessResult result = test::run_process(
            {"/usr/bin/env", "TMPDIR=" + dir / "tmp", INSTUB_PATH, "run", "--drive",
             "C=" + dir / "c", "--keys", dir / keys, "--png", dir / "png", dir / "INSTALL.EXE"});
        EXPECT_NE(result.status, 2) << result.err;
        EXPECT_TRUE(sorted_names(dir / "tmp").empty());
    }
}

TEST_F(DemoTest, RunPngNeedsKeys) {
    test::ProcessResult result =
        test::run_instub({"run", "--png", dir / "png", dir / "INSTALL.EXE"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "instub run: --screen, --snapshots and --png need --keys\n");
}

}  // namespace
