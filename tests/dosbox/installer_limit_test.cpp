// installer_limit_test.cpp: the largest installer pack writes runs under DOSBox, and one
// page more is what DOS refuses (exec error 8: the count of the image overflows into one
// larger than memory), which is why pack stops at 2047 pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "support/test_support.hpp"

namespace {

// An installer of the real stub with one stored file of size bytes.
std::vector<uint8_t> installer_with(size_t size) {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Hi"}}, {"dir", {"Into %d"}}});
    pack::FileEntry file;
    file.name = "A.BIN";
    file.storage = pack::Storage::stored;
    file.data = test::noise_bytes(size, 9);
    plan.files.push_back(file);
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    EXPECT_EQ(error, "");
    return installer;
}

TEST(InstallerLimitUnderDosbox, TheLargestInstallsAndOnePageMoreIsRefusedByTheLoader) {
    if (!dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed";
    if (runner::harness_program().empty()) GTEST_SKIP() << "HARNESS.EXE not built";
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub built in";
    // The file size that brings the installer to the last paragraph within 2047 pages.
    size_t small_size = 1000;
    size_t small_installer = installer_with(small_size).size();
    size_t largest = small_size + (pack::kMaxInstallerBytes - small_installer) / 16 * 16;
    struct Case {
        const char* label;
        size_t file_size;
        int status;
        bool installed;
        const char* err;
    };
    const Case cases[] = {
        {"2047 pages", largest, 0, true, ""},
        {"2048 pages", largest + 16, 2, false,
         "DOS cannot load it: not enough memory (exec error 8)"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        std::vector<uint8_t> installer = installer_with(each.file_size);
        test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
        mkdir((dir / "c").c_str(), 0755);
        test::ProcessResult run = test::run_instub(
            {"dosbox", "--drive", "C=" + dir / "c", "--keys", "-", dir / "INSTALL.EXE"},
            "enter enter enter esc\n");
        EXPECT_EQ(run.status, each.status) << run.err;
        EXPECT_NE(run.err.find(each.err), std::string::npos) << run.err;
        EXPECT_EQ(test::file_exists(dir / "c/APP/A.BIN"), each.installed);
        if (each.installed) {
            EXPECT_EQ(test::read_file(dir / "c/APP/A.BIN").size(), each.file_size);
        }
    }
}

}  // namespace
