// run_image_test.cpp: what `instub run`, `tour` and `verify` take from the program file
// itself: the title from the load image only, and the refusal of a file cut short of its length
// words, which `instub dosbox` and `instub qemu` give as `run` does, before any emulator starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/entry.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"
#include "support/test_support.hpp"

namespace {

pack::PayloadPlan small_plan(std::vector<uint8_t> data) {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Hello there"}}});
    pack::FileEntry file;
    file.name = "FILE.TXT";
    file.storage = pack::Storage::stored;
    file.data = std::move(data);
    plan.files.push_back(file);
    return plan;
}

std::vector<uint8_t> titled_stub(const std::string& title) {
    std::vector<uint8_t> stub = pack::minimal_stub();
    std::string error;
    EXPECT_TRUE(pack::set_stub_title(&stub, title, &error)) << error;
    return stub;
}

// The first screen row of a headless run that ends at the first key read.
std::string title_row(const test::TempDir& dir, const std::vector<uint8_t>& installer) {
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
    test::ProcessResult run =
        test::run_instub({"run", "--drive", "C=" + dir.path(), "--keys", "-", "--screen",
                          dir / "screen.txt", dir / "INSTALL.EXE"});
    EXPECT_EQ(run.status, 125) << run.err;  // the key script is used up at the first read
    return test::dump_row(test::read_file(dir / "screen.txt"), 1);
}

TEST(RunTitle, ComesFromTheLoadImageEvenWhenAStoredFileHoldsTheMarker) {
    // A stored file that carries a title constant of its own, as a stub or an installer
    // built by instub would.
    std::string fake =
        std::string(title_block::kMarker) + "    A file's own title, not the stub's  ";
    ASSERT_EQ(fake.size(), size_t{title_block::kMarkerBytes + title_block::kTextBytes});
    struct Case {
        const char* label;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"no marker in the payload", {'h', 'e', 'l', 'l', 'o'}},
        {"a marker in a stored file", std::vector<uint8_t>(fake.begin(), fake.end())},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        std::string error;
        std::vector<uint8_t> stub = titled_stub("Packed Title");
        std::vector<uint8_t> installer =
            pack::build_installer(small_plan(each.data), &error, &stub);
        ASSERT_EQ(error, "");
        std::string row = title_row(dir, installer);
        EXPECT_NE(row.find("Packed Title"), std::string::npos) << row;
        EXPECT_EQ(row.find("own title"), std::string::npos) << row;
        // The tour's runs on the host take the title the same way.
        test::ProcessResult tour =
            test::run_instub({"tour", dir / "INSTALL.EXE", "-o", dir / "tour"});
        std::string welcome = test::dump_row(test::read_file(dir / "tour/1-welcome.txt"), 1);
        EXPECT_NE(welcome.find("Packed Title"), std::string::npos) << welcome << tour.err;
        EXPECT_EQ(welcome.find("own title"), std::string::npos) << welcome;
    }
}

TEST(CutInstaller, EveryRunnerAndVerifyRefuseAFileShorterThanItsLengthWords) {
    std::string error;
    std::vector<uint8_t> whole = pack::build_installer(small_plan({'h', 'i'}), &error);
    ASSERT_EQ(error, "");
    uint32_t header_bytes = load_u16le(whole.data() + mz::kHeaderParagraphsWord) * 16u;
    ASSERT_GT(whole.size(), header_bytes + 2);
    struct Case {
        const char* label;
        size_t length;   // of the cut file
        size_t missing;  // bytes of the load image not in it
    };
    const Case cases[] = {
        {"one byte short", whole.size() - 1, 1},
        {"inside the load image", header_bytes + 2, whole.size() - header_bytes - 2},
        {"inside the payload", header_bytes - 40, whole.size() - header_bytes},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        test::write_file(dir / "CUT.EXE", std::string(whole.begin(), whole.begin() + each.length));
        std::string what = "cut: DOS would start " + std::to_string(each.missing) +
                           " bytes of code that are not there\n";
        // The emulators' runners refuse it before they look for their emulator, so the
        // refusal is the same with or without one installed.
        for (const char* runner : {"run", "dosbox", "qemu"}) {
            SCOPED_TRACE(runner);
            test::ProcessResult run =
                test::run_instub({runner, "--drive", "C=" + dir.path(), "--keys", "-", "--screen",
                                  dir / "screen.txt", dir / "CUT.EXE"});
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, dir / "CUT.EXE: " + what);
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(test::file_exists(dir / "APP"));  // nothing installed
            EXPECT_FALSE(test::file_exists(dir / "screen.txt"));
        }
        test::ProcessResult verify = test::run_instub({"verify", dir / "CUT.EXE"});
        EXPECT_EQ(verify.status, 2);
        EXPECT_EQ(verify.out, dir / "CUT.EXE: " + what);
    }
}

}  // namespace

namespace {

// A packed record whose stored size is 2^31 - 1: the check of the bytes it took must not
// add that to the position it started from. The file fails and nothing of it is left.
TEST(StoredSize, NearTwoGigabytesFailsTheFileAndLeavesNothing) {
    test::TempDir dir;
    pack::PayloadPlan plan = small_plan(test::pattern_bytes(3000));
    plan.files[0].name = "GAME.EXE";
    plan.files[0].storage = pack::Storage::packed;
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    const std::string name("GAME.EXE\0", 9);
    auto found = std::search(installer.begin(), installer.end(), name.begin(), name.end());
    ASSERT_NE(found, installer.end());
    size_t record = static_cast<size_t>(found - installer.begin()) - file_record::name;
    ASSERT_EQ(installer[record + file_record::packed], 1);
    for (int shift = 0; shift < 32; shift += 8)
        installer[record + file_record::stored_size + shift / 8] =
            static_cast<uint8_t>(0x7FFFFFFFu >> shift);
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
    test::write_file(dir / "keys", "enter enter enter enter esc\n");
    mkdir((dir / "c").c_str(), 0755);
    test::ProcessResult run = test::run_instub(
        {"run", "--keys", "keys", "--drive", "C=" + (dir / "c"), "INSTALL.EXE"}, "", dir.path());
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_FALSE(test::file_exists(dir / "c/APP/GAME.EXE"));
}

}  // namespace

namespace {

// An installer whose own file changes while it runs (here its payload replaces it: it
// installs into its own folder) fails, whatever the installer made of it.
TEST(InstallerIdentity, AnInstallerChangedWhileItRunsFailsTheRun) {
    test::TempDir dir;
    pack::PayloadPlan plan = small_plan({'n', 'e', 'w'});
    plan.default_dir = "C:\\";
    plan.files[0].name = "INSTALL.EXE";
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    mkdir((dir / "c").c_str(), 0755);
    test::write_file(dir / "c/INSTALL.EXE", std::string(installer.begin(), installer.end()));
    test::write_file(dir / "keys", "enter enter enter enter esc\n");
    test::ProcessResult run = test::run_instub(
        {"run", "--keys", "keys", "--drive", "C=" + (dir / "c"), dir / "c/INSTALL.EXE"}, "",
        dir.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("c/INSTALL.EXE: changed while the installer ran from it"),
              std::string::npos)
        << run.err;
}

}  // namespace
