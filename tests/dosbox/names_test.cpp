// names_test.cpp: DOS's name rules, one table of target directories and file names run
// through `instub run` and the real stub under DOSBox, compared with what each leaves.
//
// The reference is a real DOS kernel: FreeDOS (kernel 2040) under QEMU, asked name by name
// with NAMEPROBE.EXE (dos/tests), and every row's installer run there under HARNESS.EXE.
// Each row says what FreeDOS leaves, which `instub run` must leave too, and what DOSBox's
// own DOS leaves where it answers otherwise (its quirks, in docs/dosbox-quirks.md). A
// runner for FreeDOS itself takes the `freedos` column.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "platform/host/host.hpp"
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
};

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
    // DOSBox drops the blank in one call and not in the next: "nodir".
    {"a leading blank stays on FreeDOS", "C:\\ LEAD", "A.TXT", " LEAD/  LEAD/A.TXT", "",
     0},
    {"\".\" stays where it is", "C:\\E\\.\\F", "A.TXT", "E/ E/F/ E/F/A.TXT", nullptr, 0},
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

TEST(Names, EveryRunnerLeavesWhatDosLeaves) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    bool with_dosbox = dosbox::dosbox_available() && !dosbox::harness_program().empty();
    test::TempDir dir;
    std::vector<dosbox::Case> dos_cases;
    std::vector<std::string> host_drives, dos_drives;
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const NameCase& each = kCases[index];
        std::string root = dir / ("case" + std::to_string(index));
        std::string error;
        std::vector<uint8_t> installer = pack::build_installer(plan_of(each), &error);
        ASSERT_TRUE(error.empty()) << each.what << ": " << error;
        for (const char* side : {"host", "dos"}) {
            std::filesystem::create_directories(root + "/" + side + "_c");
            std::filesystem::create_directories(root + "/" + side + "_d");
            test::write_file(root + "/" + side + "_d/INSTALL.EXE",
                             std::string(installer.begin(), installer.end()));
        }
        host_drives.push_back(root + "/host_c");
        dos_drives.push_back(root + "/dos_c");
        dosbox::Case run;
        run.program = root + "/dos_d/INSTALL.EXE";
        run.drives = {{'C', root + "/dos_c"}, {'D', root + "/dos_d"}};
        ASSERT_TRUE(host::parse_key_script(kKeys, &run.keys, &error)) << error;
        run.free_kb = 8000;
        dos_cases.push_back(run);
    }
    std::vector<dosbox::CaseResult> dos_results;
    std::string session_error;
    std::future<bool> session;
    if (with_dosbox)
        session = std::async(std::launch::async, [&] {
            return dosbox::run_session(dos_cases, &dos_results, &session_error);
        });
    test::write_file(dir / "keys.txt", std::string(kKeys) + "\n");
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const NameCase& each = kCases[index];
        SCOPED_TRACE(each.what);
        std::string root = dir / ("case" + std::to_string(index));
        test::ProcessResult result = test::run_instub(
            {"run", "--keys", dir / "keys.txt", "--drive", "C=" + host_drives[index], "--drive",
             "D=" + root + "/host_d", "--free-kb", "8000", root + "/host_d/INSTALL.EXE"},
            "", root);
        EXPECT_EQ(result.status, each.status) << result.err;
        EXPECT_EQ(tree_of(host_drives[index]), each.freedos);
    }
    if (!with_dosbox) GTEST_SKIP() << "dosbox or HARNESS.EXE is not at hand";
    ASSERT_TRUE(session.get()) << session_error;
    ASSERT_EQ(dos_results.size(), std::size(kCases));
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const NameCase& each = kCases[index];
        SCOPED_TRACE(std::string("DOSBox: ") + each.what);
        ASSERT_TRUE(dos_results[index].completed) << dos_results[index].error;
        EXPECT_EQ(dos_results[index].status,
                  each.dosbox_status >= 0 ? each.dosbox_status : each.status);
        EXPECT_EQ(tree_of(dos_drives[index]), each.dosbox != nullptr ? each.dosbox : each.freedos);
    }
}

}  // namespace
