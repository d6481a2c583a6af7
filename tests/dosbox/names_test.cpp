// names_test.cpp: DOS's name rules, one table of target directories and file names run
// through `instub run`, the real stub under DOSBox and the real stub on each DOS kernel
// under QEMU, compared with what each leaves.
//
// The reference is a real DOS kernel: MS-DOS 4.00 and FreeDOS (kernel 2040), asked name by
// name with NAMEPROBE.EXE (dos/tests), and every row's installer run there under
// HARNESS.EXE. Each row says what FreeDOS leaves, what MS-DOS leaves where it differs, and
// what DOSBox's own DOS leaves where it answers otherwise (docs/dos-differences.md).
// `instub run` must leave what the kernel of the instance leaves (the same folders, files,
// snapshots, last screen and status), answering as it does (--like); against DOSBox it
// answers as MS-DOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "lib/qemu_runner.hpp"
#include "platform/host/host.hpp"
#include "support/kernel_params.hpp"
#include "support/test_support.hpp"

namespace {

struct NameCase {
    const char* what;
    const char* default_dir;  // the target the installer offers and the keys accept
    const char* file_name;    // the one file installed
    // What C: holds afterwards: every folder with a '/' and every file, sorted, blank
    // separated; "" for nothing at all. `dosbox` is nullptr where it agrees with FreeDOS.
    const char* freedos;
    const char* dosbox;
    int status;
    int dosbox_status = -1;  // -1: as on FreeDOS
    // Where `instub qemu` brings back other folders than `freedos`: what it leaves, and
    // why. Status and screens still agree, unless the run takes another way through the
    // screens there.
    const char* qemu = nullptr;
    const char* qemu_gap = nullptr;
    bool qemu_other_screens = false;
    // What MS-DOS 4.00 leaves where it differs from FreeDOS: nullptr where they agree.
    const char* msdos = nullptr;
};

// A folder path of 56 characters and the folders it leaves.
#define DEEP_PATH "C:\\P0000000\\P1111111\\P2222222\\P3333333\\P4444444\\P5555555"
#define DEEP_TREE                                                                         \
    "P0000000/ P0000000/P1111111/ P0000000/P1111111/P2222222/ "                           \
    "P0000000/P1111111/P2222222/P3333333/ P0000000/P1111111/P2222222/P3333333/P4444444/ " \
    "P0000000/P1111111/P2222222/P3333333/P4444444/P5555555/"
#define DEEP_FOLDER "P0000000/P1111111/P2222222/P3333333/P4444444/P5555555/"

// clang-format off
const NameCase kCases[] = {
    {"long components are cut to 8", "C:\\LONGDIRECTORYNAME\\SUB", "A.TXT",
     "LONGDIRE/ LONGDIRE/SUB/ LONGDIRE/SUB/A.TXT", nullptr, 0},
    {"a long name", "C:\\LONGNAME12345", "A.TXT", "LONGNAME/ LONGNAME/A.TXT", nullptr, 0},
    {"a long extension is cut to 3", "C:\\AB.CDEF", "A.TXT", "AB.CDE/ AB.CDE/A.TXT", nullptr, 0},
    {"both cut", "C:\\ABCDEFGHI.XYZW", "A.TXT", "ABCDEFGH.XYZ/ ABCDEFGH.XYZ/A.TXT", nullptr, 0},
    {"two dots: no name", "C:\\A.B.C", "A.TXT", "", nullptr, 0},
    {"a comma: no name", "C:\\A,B", "A.TXT", "", nullptr, 0},
    {"a bar: no name", "C:\\A|B", "A.TXT", "", nullptr, 0},
    {"a trailing dot goes", "C:\\P.", "A.TXT", "P/ P/A.TXT", nullptr, 0},
    {"a blank inside stays on FreeDOS", "C:\\MY APP", "A.TXT", "MY APP/ MY APP/A.TXT",
     "MYAPP/ MYAPP/A.TXT", 0},
    {"lower case is upper-cased", "c:\\lower\\dir", "A.TXT", "LOWER/ LOWER/DIR/ LOWER/DIR/A.TXT",
     nullptr, 0},
    {"a trailing blank goes", "C:\\TRAIL ", "A.TXT", "TRAIL/ TRAIL/A.TXT", nullptr, 0},
    // FreeDOS keeps a name of blanks only as eight blanks; MS-DOS and DOSBox refuse it
    // ("nodir").
    {"a name of blanks only is eight blanks on FreeDOS", "C:\\ ", "A.TXT",
     "        /         /A.TXT", "", 0, -1, nullptr, nullptr, false, ""},
    // MS-DOS refuses it; DOSBox drops the blank in one call and not in the next: "nodir".
    {"a leading blank stays on FreeDOS", "C:\\ LEAD", "A.TXT", " LEAD/  LEAD/A.TXT", "", 0, -1,
     nullptr, nullptr, false, ""},
    {"\".\" stays where it is", "C:\\E\\.\\F", "A.TXT", "E/ E/F/ E/F/A.TXT", nullptr, 0},
    {"\".\" at the end stays where it is", "C:\\E\\.", "A.TXT", "E/ E/A.TXT", nullptr, 0},
    {"\".\" two levels down", "C:\\E\\G\\.\\F", "A.TXT", "E/ E/G/ E/G/F/ E/G/F/A.TXT", nullptr,
     0},
    {"\".\" at the root", "C:\\.\\F", "A.TXT", "F/ F/A.TXT", nullptr, 0},
    {"\"..\" below the root goes up", "C:\\E\\..\\F", "A.TXT", "E/ F/ F/A.TXT", nullptr, 0},
    {"a long file name is no name", "C:\\LONGFILE", "LONGFILENAME.TXT", "LONGFILE/", nullptr, 3},
    {"\"..\" at the root fails on FreeDOS", "C:\\..", "A.TXT", "", "A.TXT", 0},
    {"\"..\" past the root fails on FreeDOS", "C:\\E\\..\\..\\Z", "A.TXT", "E/",
     "E/ Z/ Z/A.TXT", 0},
    // DOSBox refuses the byte in a folder name ("nodir"), and fails the file ("[error]").
    {"code page 437 folder names are UTF-8 on the host", "C:\\CAF\x90", "A.TXT",
     "CAF\xc3\x89/ CAF\xc3\x89/A.TXT", "", 0},
    {"code page 437 file names are UTF-8 on the host", "C:\\CAFE", "CAF\x90.TXT",
     "CAFE/ CAFE/CAF\xc3\x89.TXT", "CAFE/", 0, 3},
    // A folder's path holds at most 66 characters: 3Bh cannot enter a deeper one and 39h
    // cannot make it, so the installer shows "nodir" and the folders up to 66 stay.
    // DOSBox knows no such limit: it makes and enters every folder, and then fails the file
    // in a folder path of 79 characters.
    {"a folder path of 66 characters", DEEP_PATH "\\QRSTUVW.A", "A.TXT",
     DEEP_TREE " " DEEP_FOLDER "QRSTUVW.A/ " DEEP_FOLDER "QRSTUVW.A/A.TXT", nullptr, 0},
    {"a folder path of 67 characters is refused", DEEP_PATH "\\QRSTUVWX.A", "A.TXT", DEEP_TREE,
     DEEP_TREE " " DEEP_FOLDER "QRSTUVWX.A/ " DEEP_FOLDER "QRSTUVWX.A/A.TXT", 0},
    {"79 characters: the folders up to 66 stay", DEEP_PATH "\\QRSTUVWX\\AB.CDE\\FGH\\IJ",
     "A.TXT", DEEP_TREE " " DEEP_FOLDER "QRSTUVWX/",
     DEEP_TREE " " DEEP_FOLDER "QRSTUVWX/ " DEEP_FOLDER "QRSTUVWX/AB.CDE/ " DEEP_FOLDER
     "QRSTUVWX/AB.CDE/FGH/ " DEEP_FOLDER "QRSTUVWX/AB.CDE/FGH/IJ/", 0, 3},
};
// clang-format on

pack::PayloadPlan plan_of(const NameCase& each) {
    pack::PayloadPlan plan;
    plan.required_kb = 1;
    plan.default_dir = each.default_dir;
    plan.variant_count = 1;
    plan.text = pack::build_text_block({{"welcome", {"Names"}},
                                        {"dir", {"Into %d"}},
                                        {"nodir", {"That directory cannot be used."}},
                                        {"copyinfo", {"Ready."}},
                                        {"installing", {"Installing:"}},
                                        {"done", {"Done."}}});
    pack::FileEntry file;
    file.name = each.file_name;
    file.data = {'o', 'k'};
    file.storage = pack::Storage::stored;
    file.file_time = 12 << 11;
    file.file_date = (1995 - 1980) << 9 | 1 << 5 | 1;
    plan.files = {file};
    return plan;
}

// Welcome, the folder, copy info, done: Enter each; on "nodir" the last Enter goes back to
// the folder and Esc ends the run there.
constexpr const char* kKeys = "enter enter enter enter esc";

// The screen dumps of a host run's --snapshots folder, in order.
std::vector<std::string> snapshots_in(const std::string& folder) {
    std::vector<std::string> names;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> dumps;
    for (const std::string& name : names)
        dumps.push_back(test::read_file(name));
    return dumps;
}

// Every file below the folder with its bytes, for comparing two runs' results.
std::string contents_of(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), folder).string() + ": " +
                            test::read_file(entry.path().string()));
    std::sort(files.begin(), files.end());
    std::string listed;
    for (const std::string& file : files)
        listed += file + "\n";
    return listed;
}

std::string tree_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string relative = std::filesystem::relative(entry.path(), folder).string();
        names.push_back(relative + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names)
        listed += (listed.empty() ? "" : " ") + name;
    return listed;
}

// The host against one emulator at a time: DOSBox, then each DOS kernel under QEMU.
class NamesOn : public ::testing::TestWithParam<std::string> {};

TEST_P(NamesOn, EveryRunnerLeavesWhatDosLeaves) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (runner::harness_program().empty()) GTEST_SKIP() << "HARNESS.EXE not built";
    const qemu::DosKernel* kernel = test::kernel_named(GetParam());
    bool with_dosbox = GetParam() == test::kDosboxSide;
    if (with_dosbox && !dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed";
    if (!with_dosbox && kernel == nullptr) GTEST_SKIP() << qemu::no_kernel_message();
    if (!with_dosbox && !qemu::qemu_available())
        GTEST_SKIP() << "qemu-system-i386 or mtools is not installed";
    bool with_qemu = kernel != nullptr;
    // The host answers as the instance's DOS does; against DOSBox as MS-DOS.
    bool freedos = with_qemu && kernel->family == qemu::DosFamily::freedos;
    auto left_by_dos = [&](const NameCase& each) {
        return freedos || each.msdos == nullptr ? each.freedos : each.msdos;
    };
    test::TempDir dir;
    const char* kSides[] = {"host", "dosbox", "qemu"};
    std::vector<runner::Case> dos_cases[3];
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const NameCase& each = kCases[index];
        std::string root = dir / ("case" + std::to_string(index));
        std::string error;
        std::vector<uint8_t> installer = pack::build_installer(plan_of(each), &error);
        ASSERT_TRUE(error.empty()) << each.what << ": " << error;
        for (int side = 0; side < 3; ++side) {
            std::string prefix = root + "/" + kSides[side];
            std::filesystem::create_directories(prefix + "_c");
            std::filesystem::create_directories(prefix + "_d");
            test::write_file(prefix + "_d/INSTALL.EXE",
                             std::string(installer.begin(), installer.end()));
            if (side == 0) continue;
            runner::Case run;
            run.program = prefix + "_d/INSTALL.EXE";
            run.drives = {{'C', prefix + "_c"}, {'D', prefix + "_d"}};
            ASSERT_TRUE(host::parse_key_script(kKeys, &run.keys, &error)) << error;
            run.free_kb = 8000;
            dos_cases[side].push_back(run);
        }
    }
    std::vector<runner::CaseResult> dos_results[3];
    std::string session_error[3];
    std::future<bool> dosbox_session, qemu_session;
    if (with_dosbox)
        dosbox_session = std::async(std::launch::async, [&] {
            return dosbox::run_session(dos_cases[1], &dos_results[1], &session_error[1]);
        });
    if (with_qemu)
        qemu_session = std::async(std::launch::async, [&] {
            return qemu::run_session(*kernel, dos_cases[2], &dos_results[2], &session_error[2]);
        });
    test::write_file(dir / "keys.txt", std::string(kKeys) + "\n");
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const NameCase& each = kCases[index];
        SCOPED_TRACE(each.what);
        std::string root = dir / ("case" + std::to_string(index));
        test::ProcessResult result = test::run_instub(
            {"run", "--like", freedos ? "freedos" : "msdos", "--keys", dir / "keys.txt", "--drive",
             "C=" + root + "/host_c", "--drive", "D=" + root + "/host_d", "--free-kb", "8000",
             "--snapshots", root + "/snapshots", "--screen", root + "/screen.txt",
             root + "/host_d/INSTALL.EXE"},
            "", root);
        EXPECT_EQ(result.status, each.status) << result.err;
        EXPECT_EQ(tree_of(root + "/host_c"), left_by_dos(each));
    }
    bool dosbox_ran = with_dosbox && dosbox_session.get();
    bool qemu_ran = with_qemu && qemu_session.get();
    if (with_qemu) {
        // The kernel leaves what the table says, and what the host left, screen by screen;
        // FreeDOS's own gaps hold on FreeDOS only.
        ASSERT_TRUE(qemu_ran) << session_error[2];
        ASSERT_EQ(dos_results[2].size(), std::size(kCases));
        for (size_t index = 0; index < std::size(kCases); ++index) {
            const NameCase& each = kCases[index];
            SCOPED_TRACE(kernel->name + ": " + each.what);
            std::string root = dir / ("case" + std::to_string(index));
            const runner::CaseResult& result = dos_results[2][index];
            ASSERT_TRUE(result.completed) << result.error;
            const char* gap = freedos ? each.qemu_gap : nullptr;
            if (gap != nullptr && each.qemu_other_screens) {
                // "nodir" there: Esc ends the run at the folder.
                EXPECT_EQ(tree_of(root + "/qemu_c"), each.qemu);
                std::printf("%s: FreeDOS gap (%s): status %d, %zu snapshots\n", each.what, gap,
                            result.status, result.snapshots.size());
                continue;
            }
            EXPECT_EQ(result.status, each.status);
            if (gap != nullptr) {
                std::printf("%s: FreeDOS gap (%s)\n", each.what, gap);
                EXPECT_EQ(tree_of(root + "/qemu_c"), each.qemu);
            } else {
                EXPECT_EQ(tree_of(root + "/qemu_c"), left_by_dos(each));
                EXPECT_EQ(contents_of(root + "/qemu_c"), contents_of(root + "/host_c"));
            }
            std::vector<std::string> host_snapshots = snapshots_in(root + "/snapshots");
            ASSERT_EQ(result.snapshots.size(), host_snapshots.size());
            for (size_t at = 0; at < host_snapshots.size(); ++at)
                EXPECT_TRUE(result.snapshots[at] == host_snapshots[at])
                    << "snapshot " << at + 1 << " differs";
            EXPECT_TRUE(result.final_screen == test::read_file(root + "/screen.txt"))
                << "the last screen differs";
        }
    }
    if (with_dosbox) {
        ASSERT_TRUE(dosbox_ran) << session_error[1];
        ASSERT_EQ(dos_results[1].size(), std::size(kCases));
        for (size_t index = 0; index < std::size(kCases); ++index) {
            const NameCase& each = kCases[index];
            SCOPED_TRACE(std::string("DOSBox: ") + each.what);
            std::string root = dir / ("case" + std::to_string(index));
            ASSERT_TRUE(dos_results[1][index].completed) << dos_results[1][index].error;
            EXPECT_EQ(dos_results[1][index].status,
                      each.dosbox_status >= 0 ? each.dosbox_status : each.status);
            EXPECT_EQ(tree_of(root + "/dosbox_c"),
                      each.dosbox != nullptr ? each.dosbox : left_by_dos(each));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emulators, NamesOn, ::testing::ValuesIn(test::emulator_params()),
                         test::emulator_param_name);

}  // namespace
