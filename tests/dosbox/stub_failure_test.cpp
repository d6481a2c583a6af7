// stub_failure_test.cpp: the real-mode stub under DOSBox refuses what the host tests refuse
// on Linux: a file name that DOS resolves to a loaded driver's device, and a payload that
// runs on past the MZ header area into the stub's own load image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "platform/host/host.hpp"
#include "support/damaged_installers.hpp"
#include "support/test_support.hpp"

namespace {

// DOSBox loads its expanded-memory driver, whose device is EMMXXXX0: a name that passes
// every check of the name alone.
constexpr const char* kDriverDevice = "EMMXXXX0";

std::vector<uint8_t> installer_of(const pack::PayloadPlan& plan) {
    std::string error;
    std::vector<uint8_t> bytes = pack::build_installer(plan, &error);
    EXPECT_EQ(error, "");
    return bytes;
}

// The second of three files named after the device.
std::vector<uint8_t> device_file() {
    pack::PayloadPlan plan = damaged::three_files(10);
    plan.files[1] = damaged::stored_file(kDriverDevice, "never written\r\n");
    return installer_of(plan);
}

// An update whose one earlier-version group is the device, length 0 and the CRC-32 of no
// bytes: what reading the device instead of a file would find.
std::vector<uint8_t> device_in_revision_table() {
    pack::PayloadPlan plan = damaged::three_files(10);
    plan.text = pack::build_text_block({
        {"welcome", {"Welcome"}},
        {"dir", {"Into?", "  %d"}},
        {"rev", {"Found version %v."}},
        {"norev", {"No earlier version; tried %v."}},
        {"copyinfo", {"Ready."}},
        {"installing", {"Installing:"}},
        {"done", {"Done."}},
        {"config", {"Configure now?"}},
    });
    plan.revisions = {{0, 0, "V9.9", 1}, {0, 0, kDriverDevice, 0}};
    return installer_of(plan);
}

struct StubCase {
    const char* name;
    std::vector<uint8_t> installer;
    const char* keys;
    int status;
    std::string shown;                   // a text that some snapshot holds
    std::vector<std::string> installed;  // the files in C:\GAME afterwards
    bool earlier_folder;                 // C:\GAME exists before the run, as updates need
};

std::vector<StubCase> stub_cases() {
    const std::vector<uint8_t> stub = pack::default_stub();
    return {
        {"device_name",
         device_file(),
         "enter enter enter enter",
         3,
         "  " + std::string(kDriverDevice) + " [error]",
         {"FIRST.TXT"},
         false},
        {"device_in_revision_table",
         device_in_revision_table(),
         "enter enter esc",
         0,
         "No earlier version; tried V9.9.",
         {},
         true},
        {"end_record_missing",
         damaged::without_end_record(stub).bytes,
         "enter enter enter enter",
         3,
         "   [error]",
         {"FIRST.TXT", "SECOND.TXT", "THIRD.TXT"},
         false},
        {"data_into_image",
         damaged::data_into_image(stub).bytes,
         "enter enter enter enter",
         3,
         "  THIRD.TXT [error]",
         {"FIRST.TXT", "SECOND.TXT"},
         false},
    };
}

TEST(StubUnderDosbox, RefusesDevicesAndReadsNothingPastTheHeaderArea) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (!dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed";
    if (runner::harness_program().empty()) GTEST_SKIP() << "HARNESS.EXE not built";

    test::TempDir dir;
    const std::vector<StubCase> cases = stub_cases();
    std::vector<runner::Case> runs;
    for (const StubCase& each : cases) {
        std::string c_dir = dir / (std::string(each.name) + "/c");
        std::string d_dir = dir / (std::string(each.name) + "/d");
        std::filesystem::create_directories(c_dir);
        std::filesystem::create_directories(d_dir);
        if (each.earlier_folder) std::filesystem::create_directories(c_dir + "/GAME");
        test::write_file(d_dir + "/INSTALL.EXE",
                         std::string(each.installer.begin(), each.installer.end()));
        runner::Case run;
        run.program = d_dir + "/INSTALL.EXE";
        run.drives = {{'C', c_dir}, {'D', d_dir}};
        std::string error;
        ASSERT_TRUE(host::parse_key_script(each.keys, &run.keys, &error)) << error;
        run.free_kb = 8000;
        runs.push_back(run);
    }
    std::vector<runner::CaseResult> results;
    std::string error;
    ASSERT_TRUE(dosbox::run_session(runs, &results, &error)) << error;
    ASSERT_EQ(results.size(), cases.size());

    for (size_t index = 0; index < cases.size(); ++index) {
        const StubCase& each = cases[index];
        const runner::CaseResult& result = results[index];
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(result.status, each.status);
        EXPECT_FALSE(result.keys_used_up);
        bool shown = false;
        for (const std::string& dump : result.snapshots)
            shown = shown || dump.find(each.shown) != std::string::npos;
        EXPECT_TRUE(shown) << "no snapshot shows \"" << each.shown << "\"; the last:\n"
                           << (result.snapshots.empty() ? "" : result.snapshots.back());
        std::vector<std::string> installed;
        std::string game = dir / (std::string(each.name) + "/c/GAME");
        if (std::filesystem::is_directory(game))
            for (const auto& entry : std::filesystem::directory_iterator(game))
                installed.push_back(entry.path().filename().string());
        std::sort(installed.begin(), installed.end());
        EXPECT_EQ(installed, each.installed);
    }
}

}  // namespace
