// run_image_test.cpp: what `instub run`, `tour` and `verify` take from the program file
// itself: the title from the load image only, and DOS's loader's verdict on the file, which
// `instub dosbox` and `instub qemu` give as `run` does where DOS refuses it.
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

// What DOS's loader does with a damaged program file, as run, verify and the emulators'
// runners take it from the one check: what DOS refuses is refused with its reason before any
// emulator starts, what it starts where none of the program is never runs as the installer,
// and what it runs although the file is short (a byte, as MS-DOS 2.0's SORT.EXE is 2) runs
// with a warning.
TEST(LoadCheck, EveryRunnerAndVerifyTakeDosLoadersVerdict) {
    std::string error;
    const std::vector<uint8_t> whole = pack::build_installer(small_plan({'h', 'i'}), &error);
    ASSERT_EQ(error, "");
    const uint32_t header_bytes = mz::header_area_bytes(whole.data());
    ASSERT_GT(whole.size(), header_bytes + 2);
    auto cut = [&](size_t length) {
        return std::vector<uint8_t>(whole.begin(), whole.begin() + length);
    };
    auto with_word = [&](uint16_t word, uint16_t value) {
        std::vector<uint8_t> bytes = whole;
        store_u16le(bytes.data() + word, value);
        return bytes;
    };
    auto word = [&](uint16_t at) { return load_u16le(whole.data() + at); };
    std::vector<uint8_t> repaired = cut(header_bytes + 2);
    test::match_mz_length_words(repaired.data(), repaired.size());
    std::vector<uint8_t> no_signature = whole;
    no_signature[0] = 'X';
    std::vector<uint8_t> old_signature = whole;
    old_signature[0] = 'Z';
    old_signature[1] = 'M';

    enum class Verdict { runs, runs_warned, refused, astray, com };
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        Verdict verdict;
        std::string what;   // the start of the line after "FILE: "
        int verify_status;  // a damaged payload is reported first (1)
    };
    const std::string stack = "DOS would start it with its stack at SS:SP ";
    const Case cases[] = {
        {"whole", whole, Verdict::runs, "", 0},
        {"the old signature ZM", old_signature, Verdict::runs, "", 0},
        {"one byte short", cut(whole.size() - 1), Verdict::runs_warned,
         "warning: the file is 1 bytes shorter than its length words say; DOS loads what it "
         "holds and starts it",
         0},
        {"cut inside the load image", cut(header_bytes + 2), Verdict::refused,
         "DOS cannot load it: invalid format (exec error 11): the file holds 2 bytes of the ", 2},
        {"cut inside the payload", cut(header_bytes - 40), Verdict::refused,
         "DOS cannot load it: invalid format (exec error 11): the file holds 0 bytes of the ", 1},
        {"length words repaired after a cut", repaired, Verdict::astray, stack, 2},
        // Neither kernel refuses it: they start it 16 bytes into its code, which nothing in
        // the header shows (the entry and the stack still lie where DOS loads).
        {"header size a paragraph too large",
         with_word(mz::kHeaderParagraphsWord,
                   static_cast<uint16_t>(word(mz::kHeaderParagraphsWord) + 1)),
         Verdict::runs, "", 0},
        {"pages one short",
         with_word(mz::kPageCountWord, static_cast<uint16_t>(word(mz::kPageCountWord) - 1)),
         Verdict::astray, stack, 2},
        {"CS past the image", with_word(mz::kCodeSegmentWord, 0x0800), Verdict::astray,
         "DOS would start it at CS:IP 0800:", 2},
        {"header area past the pages",
         with_word(mz::kHeaderParagraphsWord,
                   static_cast<uint16_t>(word(mz::kPageCountWord) * 32 + 1)),
         Verdict::refused, "DOS cannot load it: invalid format (exec error 11): the file holds ",
         2},
        // verify names the page count every loader takes first.
        {"2048 pages", with_word(mz::kPageCountWord, 2048), Verdict::refused,
         "DOS cannot load it: not enough memory (exec error 8): its header has DOS load ", 1},
        {"no signature", no_signature, Verdict::com,
         "not an MZ program: DOS runs it as a .COM image", 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        test::write_file(dir / "P.EXE", std::string(each.bytes.begin(), each.bytes.end()));
        const std::string line = dir / "P.EXE: " + each.what;
        bool runs = each.verdict == Verdict::runs || each.verdict == Verdict::runs_warned;

        test::ProcessResult run =
            test::run_instub({"run", "--drive", "C=" + dir.path(), "--keys", "-", "--screen",
                              dir / "screen.txt", dir / "P.EXE"});
        EXPECT_EQ(run.status, runs ? 125 : 2) << run.err;  // 125: the keys ran out at welcome
        EXPECT_EQ(test::file_exists(dir / "screen.txt"), runs);
        EXPECT_FALSE(test::file_exists(dir / "APP"));
        std::string used_up = "instub run: the key script is used up\n";
        std::string said = run.err;
        if (runs) {
            ASSERT_GE(said.size(), used_up.size()) << said;
            EXPECT_EQ(said.substr(said.size() - used_up.size()), used_up);
            said.resize(said.size() - used_up.size());
        }
        if (each.what.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.substr(0, line.size()), line) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line
        }

        // The emulators' runners refuse what DOS refuses before they look for their emulator,
        // so the refusal is the same with or without one installed.
        if (each.verdict == Verdict::refused) {
            for (const char* runner : {"dosbox", "qemu"}) {
                SCOPED_TRACE(runner);
                test::ProcessResult emulated = test::run_instub(
                    {runner, "--drive", "C=" + dir.path(), "--keys", "-", dir / "P.EXE"});
                EXPECT_EQ(emulated.status, 2);
                EXPECT_EQ(emulated.err, run.err);
                EXPECT_EQ(emulated.out, "");
            }
        }

        test::ProcessResult verify = test::run_instub({"verify", dir / "P.EXE"});
        EXPECT_EQ(verify.status, each.verify_status) << verify.out;
        // list shows what the payload holds and says what DOS does, status 1 where DOS does
        // not run it as the installer.
        test::ProcessResult list = test::run_instub({"list", dir / "P.EXE"});
        EXPECT_EQ(list.status, each.verify_status == 0 ? 0 : 1) << list.err;
        if (each.verify_status == 2) {
            EXPECT_EQ(list.err.substr(0, line.size()), line) << list.err;
        }
        if (each.verify_status != 1 && !each.what.empty()) {
            EXPECT_EQ(verify.out.substr(0, line.size()), line) << verify.out;
        }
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
