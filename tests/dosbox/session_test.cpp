// session_test.cpp: DOSBox sessions of the probe program KEYPROBE.EXE, which shows on its
// screen and in its files what the harness fed it, and the instub dosbox command itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "lib/dosbox_runner.hpp"
#include "lib/qemu_runner.hpp"
#include "platform/host/host.hpp"
#include "support/kernel_params.hpp"
#include "support/test_support.hpp"

namespace {

std::string probe_program() {
    return runner::built_dos_program("KEYPROBE.EXE");
}

// Skips the test when the emulator or the built DOS programs are missing.
#define SKIP_WITHOUT_DOSBOX()                                                       \
    do {                                                                            \
        if (!dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed"; \
        if (runner::harness_program().empty() || probe_program().empty())           \
            GTEST_SKIP() << "HARNESS.EXE or KEYPROBE.EXE not built";                \
    } while (false)

// Parses a script that is expected to be valid. EXPECT_TRUE is used because the ASSERT macros
// return without a value and so cannot stand in a function that returns one; after a failure the
// caller still gets whatever was parsed.
std::vector<host::KeyToken> keys_of(const std::string& script) {
    std::vector<host::KeyToken> tokens;
    std::string error;
    EXPECT_TRUE(host::parse_key_script(script, &tokens, &error)) << error;
    return tokens;
}

// For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
// empty.
std::string trimmed_row(const std::string& dump, int row) {
    std::string text = test::dump_row(dump, row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::time_t local_time_of(int year, int month, int day, int hour) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    // -1 lets mktime work out whether summer time applies on that date; a fixed 0 could put the
    // result an hour off.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// One row drives both halves of a test: probe_cases turns the first fields into a session case,
// and check_probe_results compares the rest with what came back.
struct ProbeCase {
    const char* name;
    const char* keys;
    const char* tail;  // arguments, blank-separated
    std::optional<uint32_t> free_kb;
    bool program_outside;  // the program lies outside every drive
    // What the probe shows and returns.
    const char* key_row;
    // A std::string, not a C string, because f1 is read as code 0 and the text goes on after it.
    std::string codes;  // PROBE.TXT: the codes read
    // One mark for each check the probe makes before a read: + when a key was already waiting, -
    // when none was. A typed key therefore gives -, a ~ key gives +, and a ~ key behind nokey
    // gives -.
    const char* poll_row;
    // The number of keys the probe read, or 125 when the script ran out.
    int status;
    bool used_up;
    // One for each read, taken before the key arrives. A read that finds the script used up counts
    // too, so the single key of used_up gives two.
    size_t snapshots;
    const char* cursor;  // of the last screen
    bool real_time;      // the probe's one-second INT 15h wait really waits
};

// Results are matched to these rows by index, so the order here is the order of the session. The
// names become folder names and must differ from one another.
const ProbeCase kProbeCases[] = {
    // Typed keys wait for a read on an empty buffer; ~ keys are there at once; nokey lets
    // one check find nothing; f1 is 0 and its scan code 59 (';').
    {"keys", "\"a\" ~\"b\" nokey \"c\" f1 esc", "", 8000, false, "abc;\x1b",
     std::string("abc\0\x1b", 5), "-+---", 5, false, 5, "cursor 6 3 shown", false},
    {"typed_ahead_first", "~\"xy\" esc", "", 8000, false, "xy\x1b", "xy\x1b", "++-", 3, false, 3,
     "cursor 4 3 shown", false},
    {"nokey_before_typed_ahead", "nokey ~esc", "", 8000, false, "\x1b", "\x1b", "-", 1, false, 1,
     "cursor 2 3 shown", false},
    {"used_up", "\"a\"", "", 8000, false, "a", "a", "--", 125, true, 2, "cursor 2 3 shown", false},
    {"tail_and_hidden_cursor", "esc", "x H", 8000, false, "\x1b", "\x1b", "-", 1, false, 1,
     "cursor 2 3 hidden", false},
    {"free_space", "esc", "", 400, false, "\x1b", "\x1b", "-", 1, false, 1, "cursor 2 3 shown",
     false},
    {"default_free_space", "esc", "", std::nullopt, false, "\x1b", "\x1b", "-", 1, false, 1,
     "cursor 2 3 shown", false},
    {"program_outside_drives", "esc", "", 8000, true, "\x1b", "\x1b", "-", 1, false, 1,
     "cursor 2 3 shown", false},
    {"real_time", "esc", "", 8000, false, "\x1b", "\x1b", "-", 1, false, 1, "cursor 2 3 shown",
     true},
};

// Turns the code page 437 bytes of a key row into the UTF-8 of a dump; the byte 0x1B, for
// instance, shows as a left arrow. The cast to uint8_t keeps bytes above 0x7F from turning
// negative.
std::string display(const char* row) {
    std::string text;
    for (const char* each = row; *each != 0; ++each) {
        std::string one;
        host::append_utf8(&one, host::cp437_to_unicode(static_cast<uint8_t>(*each)));
        text += one;
    }
    return text;
}

// The probe's cases with their own drives below dir.
std::vector<runner::Case> probe_cases(const test::TempDir& dir) {
    std::vector<runner::Case> cases;
    for (const ProbeCase& each : kProbeCases) {
        std::string c_dir = dir / (std::string(each.name) + "_c");
        std::string d_dir = dir / (std::string(each.name) + "_d");
        std::filesystem::create_directories(c_dir);
        std::filesystem::create_directories(d_dir);
        std::string program = (each.program_outside ? dir.path() : d_dir) + "/KEYPROBE.EXE";
        if (!test::file_exists(program)) std::filesystem::copy_file(probe_program(), program);
        runner::Case run;
        run.program = program;
        std::string tail = each.tail;
        for (size_t start = 0; start < tail.size();) {
            size_t end = tail.find(' ', start);
            if (end == std::string::npos) end = tail.size();
            run.arguments.push_back(tail.substr(start, end - start));
            start = end + 1;
        }
        run.drives = {{'C', c_dir}, {'D', d_dir}};
        run.keys = keys_of(each.keys);
        run.free_kb = each.free_kb;
        run.real_time = each.real_time;
        cases.push_back(run);
    }
    return cases;
}

// What each probe case must have shown, written and returned.
void check_probe_results(const test::TempDir& dir, const std::vector<runner::Case>& cases,
                         const std::vector<runner::CaseResult>& results) {
    ASSERT_EQ(results.size(), cases.size());

    for (size_t index = 0; index < cases.size(); ++index) {
        const ProbeCase& each = kProbeCases[index];
        const runner::CaseResult& result = results[index];
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(result.status, each.status);
        EXPECT_EQ(result.keys_used_up, each.used_up);
        EXPECT_EQ(result.snapshots.size(), each.snapshots);
        std::string tail = *each.tail != 0 ? " " + std::string(each.tail) : "";
        EXPECT_EQ(trimmed_row(result.final_screen, 1),
                  tail.empty() ? "KEYPROBE" : "KEYPROBE " + tail);
        EXPECT_EQ(trimmed_row(result.final_screen, 2), display(each.key_row));
        EXPECT_EQ(trimmed_row(result.final_screen, 4), each.poll_row);
        EXPECT_EQ(test::dump_cursor(result.final_screen), each.cursor);
        EXPECT_EQ(test::dump_attribute(result.final_screen, 1, 1), 0x1E);
        // The first snapshot: the probe's title written, no key yet; the screen of mode 3
        // around it.
        ASSERT_FALSE(result.snapshots.empty());
        EXPECT_EQ(trimmed_row(result.snapshots[0], 2), "");
        EXPECT_EQ(test::dump_attribute(result.snapshots[0], 80, 25), 0x07);
        if (each.free_kb)
            EXPECT_EQ(trimmed_row(result.final_screen, 5), std::to_string(*each.free_kb));
        else
            EXPECT_NE(trimmed_row(result.final_screen, 5), "0");

        std::string probe_file = dir / (std::string(each.name) + "_c/PROBE.TXT");
        if (each.used_up) {
            EXPECT_FALSE(test::file_exists(probe_file));
            EXPECT_EQ(result.standard_output, "");
            continue;
        }
        // The probe runs on C:\ and writes there, whichever drive it came from.
        EXPECT_EQ(test::read_file(probe_file), each.codes);
        EXPECT_EQ(result.standard_output, tail + "\r\n");
        ASSERT_EQ(result.time_stamps.size(), 1u);
        EXPECT_EQ(result.time_stamps[0].dos_name, "C:\\PROBE.TXT");
        EXPECT_EQ(result.time_stamps[0].host_path, probe_file);
        EXPECT_EQ(result.time_stamps[0].time, 0x6000);
        EXPECT_EQ(result.time_stamps[0].date, 0x2C21);
        struct stat info;
        ASSERT_EQ(stat(probe_file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, local_time_of(2002, 1, 1, 12));
    }
}

// All cases in one session: the batching that the differential suite relies on, with the
// drives of each case mounted only for it.
TEST(DosboxSession, ProbeSeesKeysScreensFilesAndStatusAsScripted) {
    SKIP_WITHOUT_DOSBOX();
    test::TempDir dir;
    std::vector<runner::Case> cases = probe_cases(dir);
    std::vector<runner::CaseResult> results;
    std::string error;
    ASSERT_TRUE(dosbox::run_session(cases, &results, &error)) << error;
    check_probe_results(dir, cases, results);
}

// The same cases on each DOS kernel: one boot each, their disks built from the folders
// and read back into them.
class QemuSession : public ::testing::TestWithParam<std::string> {};

TEST_P(QemuSession, ProbeSeesKeysScreensFilesAndStatusAsScripted) {
    KERNEL_OR_SKIP(kernel);
    if (runner::harness_program().empty() || probe_program().empty())
        GTEST_SKIP() << "HARNESS.EXE or KEYPROBE.EXE not built";
    test::TempDir dir;
    std::vector<runner::Case> cases = probe_cases(dir);
    std::vector<runner::CaseResult> results;
    std::string error;
    ASSERT_TRUE(qemu::run_session(*kernel, cases, &results, &error)) << error;
    check_probe_results(dir, cases, results);
}

INSTANTIATE_TEST_SUITE_P(Kernels, QemuSession, ::testing::ValuesIn(test::kernel_params()),
                         test::kernel_param_name);

TEST(DosboxSession, CaseErrorsLeaveTheOtherCasesRunning) {
    SKIP_WITHOUT_DOSBOX();
    test::TempDir dir;
    std::filesystem::copy_file(probe_program(), dir / "KEYPROBE.EXE");
    runner::Case good;
    good.program = dir / "KEYPROBE.EXE";
    good.drives = {{'C', dir.path()}};
    good.keys = keys_of("esc");
    runner::Case missing_drive = good;
    missing_drive.drives = {{'C', dir / "none"}};
    // (A program whose name is no 8.3 name is no error: it runs under its DOS name.)
    runner::Case missing_program = good;
    missing_program.program = dir / "NONE.EXE";
    runner::Case odd_size = good;
    odd_size.free_kb = 65537;
    runner::Case long_tail = good;
    long_tail.arguments = {std::string(126, 'x')};

    std::vector<runner::CaseResult> results;
    std::string error;
    ASSERT_TRUE(dosbox::run_session({missing_drive, missing_program, good, odd_size, long_tail},
                                    &results, &error))
        << error;
    ASSERT_EQ(results.size(), 5u);
    EXPECT_NE(results[0].error.find("no such folder"), std::string::npos) << results[0].error;
    EXPECT_NE(results[1].error.find("no such file"), std::string::npos) << results[1].error;
    EXPECT_TRUE(results[2].completed) << results[2].error;
    EXPECT_EQ(results[2].status, 1);
    EXPECT_NE(results[3].error.find("65537"), std::string::npos) << results[3].error;
    EXPECT_NE(results[4].error.find("126"), std::string::npos) << results[4].error;
    for (size_t index : {0u, 1u, 3u, 4u})
        EXPECT_FALSE(results[index].completed) << index;
}

// ---- the command ----

TEST(DosboxCommand, RunsHeadlessWithTheOptionsOfRun) {
    SKIP_WITHOUT_DOSBOX();
    test::TempDir dir;
    std::filesystem::copy_file(probe_program(), dir / "KEYPROBE.EXE");
    auto result =
        test::run_instub({"dosbox", "--keys", "-", "--screen", dir / "screen.txt", "--snapshots",
                          dir / "snaps", "--free-kb", "1234", "KEYPROBE.EXE", "one", "two"},
                         "\"q\" esc", dir.path());
    // The probe's status is passed on as the command's own: two keys read, q and esc.
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, " one two\r\n");
    EXPECT_EQ(result.err, "");
    std::string screen = test::read_file(dir / "screen.txt");
    EXPECT_EQ(trimmed_row(screen, 1), "KEYPROBE  one two");
    EXPECT_EQ(trimmed_row(screen, 2), "q←");
    EXPECT_EQ(trimmed_row(screen, 5), "1234");
    // Snapshot files are numbered from 0001, one for each of the two reads, so a third must not
    // exist.
    EXPECT_TRUE(test::file_exists(dir / "snaps/0001.txt"));
    EXPECT_TRUE(test::file_exists(dir / "snaps/0002.txt"));
    EXPECT_FALSE(test::file_exists(dir / "snaps/0003.txt"));
    // The second snapshot is taken before esc arrives, so it shows the q alone, while the final
    // screen above shows both keys.
    EXPECT_EQ(trimmed_row(test::read_file(dir / "snaps/0002.txt"), 2), "q");
    // The probe writes to the root of C:, and its file turns up in the folder the command was
    // started in.
    EXPECT_EQ(test::read_file(dir / "PROBE.TXT"), "q\x1b");
}

TEST(DosboxCommand, ScriptUsedUpEndsWith125AndTheMessageOfRun) {
    SKIP_WITHOUT_DOSBOX();
    test::TempDir dir;
    std::filesystem::copy_file(probe_program(), dir / "KEYPROBE.EXE");
    auto result =
        test::run_instub({"dosbox", "--keys", "-", "--screen", dir / "screen.txt", "KEYPROBE.EXE"},
                         "\"a\"", dir.path());
    // 125 comes from the runner, not from the probe, which had read one key. The screen is still
    // written in this case, and the last check finds the a on it.
    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.err, "instub dosbox: the key script is used up\n");
    EXPECT_EQ(trimmed_row(test::read_file(dir / "screen.txt"), 2), "a");
}

TEST(DosboxCommand, DriveOptionMountsFolders) {
    SKIP_WITHOUT_DOSBOX();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "target");
    std::filesystem::create_directories(dir / "media");
    std::filesystem::copy_file(probe_program(), dir / "media/KEYPROBE.EXE");
    // The usual setup of an installer: the program comes from A: and its output lands on C:, in a
    // different host folder. The drive letter is accepted in lower case too.
    auto result = test::run_instub({"dosbox", "--keys", "-", "--drive", "C=" + (dir / "target"),
                                    "--drive", "a=" + (dir / "media"), dir / "media/KEYPROBE.EXE"},
                                   "esc", dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(test::read_file(dir / "target/PROBE.TXT"), "\x1b");
}

// Failures found before DOSBox starts, each with one line and the status of instub run.
TEST(DosboxCommand, RefusalsBeforeTheEmulatorStarts) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", "MZ");
    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const Refusal kRefusals[] = {
        {{"dosbox", "--keys", "-", "NOPE.EXE"}, 127, "NOPE.EXE: no such file\n"},
        {{"dosbox", "NOPE.EXE"}, 127, "NOPE.EXE: no such file\n"},
        {{"dosbox", "--screen", "s.txt", "X.EXE"},
         2,
         "instub dosbox: --screen, --snapshots and --png need --keys\n"},
        {{"dosbox", "--keys", "missing.keys", "X.EXE"},
         2,
         "missing.keys: cannot be read: No such file or directory\n"},
        {{"dosbox", "--keys", "-", "--drive", "C", "X.EXE"},
         2,
         "instub dosbox: --drive C: expected X=DIR\n"},
        {{"dosbox", "--keys", "-", "--free-kb", "65537", "X.EXE"},
         2,
         "instub dosbox: --free-kb 65537: DOSBox cannot report exactly 65537 KB free\n"},
        {{"dosbox"}, 2, "instub dosbox: PROGRAM is required\n"},
    };
    for (const Refusal& refusal : kRefusals) {
        auto result = test::run_instub(refusal.arguments, "", dir.path());
        EXPECT_EQ(result.status, refusal.status) << refusal.message;
        EXPECT_EQ(result.err, refusal.message);
    }
}

TEST(DosboxCommand, WithoutDosboxOneLineAndStatus2) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", "MZ");
    const char* saved = std::getenv("PATH");
    // A copy, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    std::string path = saved != nullptr ? saved : "";
    // An empty folder as the whole search path: no dosbox is found.
    setenv("PATH", dir.path().c_str(), 1);
    auto result = test::run_instub({"dosbox", "--keys", "-", "X.EXE"}, "", dir.path());
    // The environment belongs to the whole test process, so the search path is put back before the
    // results are checked and before other tests run.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "instub dosbox: dosbox is not installed (apt-get install dosbox)\n");
}

TEST(DosboxCommand, WindowWithoutADisplayOneLineAndStatus2) {
    if (!dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed";
    test::TempDir dir;
    test::write_file(dir / "X.EXE", "MZ");
    // Holds just the variables that were set, so that the ones that were missing stay missing
    // after the restore.
    std::vector<std::pair<std::string, std::string>> saved;
    // Any of the three could give the window somewhere to go: an X display, a Wayland display, or
    // a video driver chosen for SDL that needs neither. The child process inherits the environment
    // without them.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr) saved.emplace_back(name, value);
        unsetenv(name);
    }
    // Without --keys the command runs DOSBox in a window, which is what makes the display
    // necessary.
    auto result = test::run_instub({"dosbox", "X.EXE"}, "", dir.path());
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "instub dosbox: DOSBox's window needs a display (or run headless with --keys)\n");
}

}  // namespace
