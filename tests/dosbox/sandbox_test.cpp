// sandbox_test.cpp: the emulators run where a guest reaches no host path the user did not map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "lib/builtin_stub.hpp"
#include "lib/dos_kernel.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/emulator_process.hpp"
#include "lib/harness_cases.hpp"
#include "lib/payload_builder.hpp"
#include "lib/qemu_runner.hpp"
#include "support/test_support.hpp"

namespace {

// A .COM program that has DOSBox's own shell run two commands (EXEC of Z:\COMMAND.COM
// with "/C ..."), as any program an installer starts could:
//     mov ax,4A00h / mov bx,1000h / int 21h          ; room for the shell
//     mov si,0180h / call run / mov si,0200h / call run / mov ax,4C00h / int 21h
//   run: fill the EXEC block with tail SI and empty FCBs, EXEC Z:\COMMAND.COM, ret
// Its code is the first 80h bytes; the two command tails (length, text, CR) follow at
// 80h and 100h in the file.
const unsigned char kShellRunner[0x80] = {
    0xb8, 0x00, 0x4a, 0xbb, 0x00, 0x10, 0xcd, 0x21, 0xbe, 0x80, 0x01, 0xe8, 0x0b, 0x00, 0xbe, 0x00,
    0x02, 0xe8, 0x05, 0x00, 0xb8, 0x00, 0x4c, 0xcd, 0x21, 0x89, 0x36, 0x58, 0x01, 0x8c, 0x0e, 0x5a,
    0x01, 0xc7, 0x06, 0x5c, 0x01, 0x64, 0x01, 0x8c, 0x0e, 0x5e, 0x01, 0xc7, 0x06, 0x60, 0x01, 0x64,
    0x01, 0x8c, 0x0e, 0x62, 0x01, 0xb8, 0x00, 0x4b, 0xba, 0x47, 0x01, 0xbb, 0x56, 0x01, 0x0e, 0x07,
    0xcd, 0x21, 0x0e, 0x1f, 0x0e, 0x07, 0xc3, 0x5a, 0x3a, 0x5c, 0x43, 0x4f, 0x4d, 0x4d, 0x41, 0x4e,
    0x44, 0x2e, 0x43, 0x4f, 0x4d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xeb, 0x0a, 0x8d, 0xb4, 0x00, 0x00, 0x8d, 0xb4,
};

std::string command_tail(const std::string& text) {
    std::string tail = static_cast<char>(text.size()) + text + "\r";
    tail.resize(128, '\0');
    return tail;
}

std::string shell_runner(const std::string& first, const std::string& second) {
    return std::string(reinterpret_cast<const char*>(kShellRunner), sizeof kShellRunner) +
           command_tail(first) + command_tail(second);
}

TEST(EmulatorSandbox, DosboxMountReachesNoHostFolderTheUserDidNotMap) {
    if (!dosbox::dosbox_available() || runner::harness_program().empty())
        GTEST_SKIP() << "dosbox or HARNESS.EXE missing";
    if (!test::emulator_sandbox_works()) GTEST_SKIP() << "the sandbox cannot be made here";
    test::TempDir secret, drive;
    test::write_file(secret / "KEY.TXT", "a host secret\r\n");
    test::write_file(drive / "MOUNTER.COM",
                     shell_runner(" /C MOUNT Q " + secret.path(), " /C COPY Q:\\KEY.TXT C:\\"));
    test::write_file(drive / "KEYS.TXT", "");
    test::ProcessResult run =
        test::run_instub({"dosbox", "--keys", "KEYS.TXT", "MOUNTER.COM"}, "", drive.path());
    EXPECT_FALSE(test::file_exists(drive / "KEY.TXT")) << run.out << run.err;
    EXPECT_EQ(test::names_in(secret.path()), std::vector<std::string>{"KEY.TXT"});
}

// Without bubblewrap the emulators are refused with one line, unless --no-sandbox says
// to run them anyway.
TEST(EmulatorSandbox, WithoutTheSandboxTheEmulatorsAreRefusedUnlessNoSandboxIsGiven) {
    test::TempDir bin, drive;
    for (const char* program : {"dosbox", "qemu-system-i386", "mformat", "mcopy", "mdir", "mmd",
                                "mattrib", "minfo", "mtools", "true"}) {
        std::string found = runner::program_on_path(program);
        if (!found.empty()) symlink(found.c_str(), (bin / program).c_str());
    }
    test::write_file(drive / "KEYS.TXT", "");
    test::write_file(drive / "HELLO.COM", std::string("\xb8\x00\x4c\xcd\x21", 5));  // exit 0
    for (const char* command : {"dosbox", "qemu"}) {
        SCOPED_TRACE(command);
        bool installed =
            std::string(command) == "dosbox" ? dosbox::dosbox_available() : qemu::qemu_available();
        if (!installed) continue;  // the missing emulator is said first
        test::ProcessResult refused =
            test::run_process({"/usr/bin/env", "PATH=" + bin.path(), INSTUB_PATH, command, "--keys",
                               "KEYS.TXT", "HELLO.COM"},
                              "", drive.path());
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("the emulator's sandbox cannot be made here (bwrap is not "
                                   "installed (apt-get install bubblewrap)); --no-sandbox"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    if (!dosbox::dosbox_available() || runner::harness_program().empty())
        GTEST_SKIP() << "dosbox or HARNESS.EXE missing";
    test::ProcessResult ran =
        test::run_process({"/usr/bin/env", "PATH=" + bin.path(), INSTUB_PATH, "dosbox",
                           "--no-sandbox", "--keys", "KEYS.TXT", "HELLO.COM"},
                          "", drive.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
}

TEST(EmulatorSandbox, TheSandboxHoldsTheWorkFolderAndTheSystemOnly) {
    std::vector<std::string> command =
        emulator::sandboxed_arguments({"/usr/bin/dosbox", "-conf", "x"}, {"/tmp/work", false, {}});
    auto has_pair = [&](const std::string& option, const std::string& path) {
        for (size_t index = 0; index + 2 < command.size(); ++index)
            if (command[index] == option && command[index + 1] == path) return true;
        return false;
    };
    EXPECT_EQ(command.front(), "bwrap");
    EXPECT_TRUE(has_pair("--bind", "/tmp/work"));
    EXPECT_TRUE(has_pair("--ro-bind", "/usr"));
    EXPECT_TRUE(has_pair("--tmpfs", "/tmp"));
    for (const char* never : {"/", "/home", "/root", "/etc", "/work", "/etc/shadow"}) {
        EXPECT_FALSE(has_pair("--bind", never)) << never;
        EXPECT_FALSE(has_pair("--ro-bind", never)) << never;
    }
    EXPECT_NE(std::find(command.begin(), command.end(), "--unshare-all"), command.end());
    std::vector<std::string> tail(command.end() - 4, command.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--", "/usr/bin/dosbox", "-conf", "x"}));
}

// ---- the harness's results ----

// An installer whose payload aims at target with files named like the harness's own.
std::string hostile_installer(const std::string& target) {
    pack::PayloadPlan plan;
    plan.required_kb = 1;
    plan.default_dir = target;
    plan.variant_count = 1;
    plan.text = pack::build_text_block({{"welcome", {"Hostile"}},
                                        {"dir", {"Into %d"}},
                                        {"nodir", {"That directory cannot be used."}},
                                        {"copyinfo", {"Ready."}},
                                        {"installing", {"Installing:"}},
                                        {"done", {"Done."}}});
    for (const char* name : {"RESULT.TXT", "CASES.BAT", "RUN.BAT"}) {
        pack::FileEntry file;
        file.name = name;
        std::string text = std::string(name) == "RESULT.TXT" ? "exit 0 0\r\n" : "mount q /\r\n";
        file.data.assign(text.begin(), text.end());
        file.storage = pack::Storage::stored;
        file.file_date = (1995 - 1980) << 9 | 1 << 5 | 1;
        plan.files.push_back(file);
    }
    std::string error;
    std::vector<uint8_t> bytes = pack::build_installer(plan, &error);
    EXPECT_TRUE(error.empty()) << error;
    return std::string(bytes.begin(), bytes.end());
}

// A payload aimed at the harness's own drive, or at QEMU's boot floppy, fails there as on
// a write-protected disk: the install does not end with status 0 and nothing is forged.
TEST(HarnessResults, APayloadAimedAtTheRunnersOwnDrivesFails) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (runner::harness_program().empty()) GTEST_SKIP() << "HARNESS.EXE not built";
    struct Target {
        const char* command;
        const char* drive;  // the harness's letter with C: alone mapped, or the boot floppy
    };
    const Target kTargets[] = {{"dosbox", "Y:\\"}, {"qemu", "D:\\"}, {"qemu", "A:\\"}};
    for (const Target& target : kTargets) {
        SCOPED_TRACE(std::string(target.command) + " " + target.drive);
        bool installed = std::string(target.command) == "dosbox"
                             ? dosbox::dosbox_available()
                             : qemu::qemu_available() && !qemu::find_dos_kernels().empty();
        if (!installed) continue;
        test::TempDir drive;
        test::write_file(drive / "INSTALL.EXE", hostile_installer(target.drive));
        test::write_file(drive / "KEYS.TXT", "enter enter enter enter esc\n");
        test::ProcessResult run = test::run_instub(
            {target.command, "--keys", "KEYS.TXT", "--timeout", "60", "INSTALL.EXE"}, "",
            drive.path());
        EXPECT_NE(run.status, 0) << run.out << run.err;
        EXPECT_EQ(test::names_in(drive.path()),
                  (std::vector<std::string>{"INSTALL.EXE", "KEYS.TXT"}));
    }
}

std::string record(const std::string& name, const std::string& data) {
    return "@" + name + " " + std::to_string(data.size()) + "\n" + data;
}

// A screen record's change: keep nothing, 2002 new words of one cell repeated.
std::string blank_screen_change() {
    std::string change;
    for (int left = 2002; left > 0; left -= 64) {
        int count = std::min(left, 64);
        change += static_cast<char>(0xC0 + count - 1);
        change += std::string("\x20\x07", 2);
    }
    return change;
}

TEST(HarnessResults, TheChannelIsTakenOnlyInTheHarnessesOrder) {
    std::string good = record("C001\\BEGIN", "") +
                       record("C001\\S0001.BIN", blank_screen_change()) +
                       record("C001\\STDOUT.TXT", "hel") + record("C001\\STDOUT.TXT", "lo") +
                       record("C001\\RESULT.TXT", "exit 0 3\r\n");
    struct Stream {
        const char* what;
        std::string bytes;
        bool completed;     // case 1 has a result
        const char* error;  // in case 1's error, or "" for none
    };
    const Stream kStreams[] = {
        {"the harness's records", good, true, ""},
        {"cut inside the result", good.substr(0, good.size() - 3), false, ""},
        {"a record after the result", good + record("C001\\RESULT.TXT", "exit 0 0\r\n"), false,
         "carried a record outside its case"},
        {"a second begin", record("C001\\BEGIN", "") + good, false,
         "began a case twice or out of order"},
        {"a name the harness never sends",
         record("C001\\BEGIN", "") + record("C001\\RUN.BAT", "x") +
             record("C001\\RESULT.TXT", "exit 0 0\r\n"),
         false, "carried a record the harness does not send"},
        {"bytes that are no record", good + "exit 0 0\r\n" + std::string(60, 'x'), false,
         "carried what the harness does not send"},
        {"a case that does not exist", good + record("C002\\BEGIN", ""), false,
         "carried what the harness does not send"},
        {"a screen that does not decode",
         record("C001\\BEGIN", "") + record("C001\\S0001.BIN", "\x80") +
             record("C001\\RESULT.TXT", "exit 0 0\r\n"),
         false, "carried a screen that does not decode"},
    };
    for (const Stream& each : kStreams) {
        SCOPED_TRACE(each.what);
        test::TempDir folder;
        std::vector<std::string> errors;
        runner::unpack_channel(each.bytes, 1, folder.path(), &errors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(each.error), std::string::npos) << errors[0];
        EXPECT_EQ(errors[0].empty(), std::string(each.error).empty()) << errors[0];
        runner::PreparedCase prepared;
        runner::CaseResult result;
        runner::collect_case(prepared, folder / "C001", &result);
        if (!errors[0].empty()) result.completed = false;
        EXPECT_EQ(result.completed, each.completed) << result.error;
        if (each.completed) {
            EXPECT_EQ(result.status, 3);
            EXPECT_EQ(result.standard_output, "hello");
            ASSERT_EQ(result.snapshots.size(), 1u);
            EXPECT_EQ(test::dump_row(result.snapshots[0], 1), std::string(80, ' '));
        }
    }
}

// A disk error while DOS loads the program fails the EXEC (the harness's INT 24h answers
// Fail) and is said as a read error, not waited on.
TEST(HarnessResults, AReadErrorOfTheLoaderIsSaidAsOne) {
    test::TempDir folder;
    std::vector<std::string> errors;
    runner::unpack_channel(
        record("C001\\BEGIN", "") + record("C001\\RESULT.TXT", "error exec 30\r\n"), 1,
        folder.path(), &errors);
    runner::PreparedCase prepared;
    runner::CaseResult result;
    runner::collect_case(prepared, folder / "C001", &result);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.error, "DOS cannot load it: a read of the program failed (exec error 30)");
}

// ---- links and read-only files, as run meets them ----

std::string plain_installer() {
    pack::PayloadPlan plan;
    plan.required_kb = 1;
    plan.default_dir = "C:\\";
    plan.variant_count = 1;
    plan.text = pack::build_text_block({{"welcome", {"Links"}},
                                        {"dir", {"Into %d"}},
                                        {"copyinfo", {"Ready."}},
                                        {"installing", {"Installing:"}},
                                        {"done", {"Done."}}});
    pack::FileEntry file;
    file.name = "README.TXT";
    std::string text = "from the installer\r\n";
    file.data.assign(text.begin(), text.end());
    file.storage = pack::Storage::stored;
    file.file_date = (1995 - 1980) << 9 | 1 << 5 | 1;
    plan.files = {file};
    std::string error;
    std::vector<uint8_t> bytes = pack::build_installer(plan, &error);
    EXPECT_TRUE(error.empty()) << error;
    return std::string(bytes.begin(), bytes.end());
}

// What a run left: its status, and what README.TXT is and holds (or where it points).
std::string outcome_of(int status, const std::string& file) {
    struct stat info;
    std::string what = "status " + std::to_string(status) + ", ";
    if (lstat(file.c_str(), &info) != 0) return what + "no file";
    if (S_ISLNK(info.st_mode)) return what + "a link";
    if ((info.st_mode & S_IWUSR) == 0) what += "read-only ";
    return what + "\"" + test::read_file(file) + "\"";
}

TEST(EmulatorCopyBack, LinksAndReadOnlyFilesFareUnderDosboxAsUnderRun) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (!dosbox::dosbox_available() || runner::harness_program().empty())
        GTEST_SKIP() << "dosbox or HARNESS.EXE missing";
    struct Layout {
        const char* what;
        void (*make)(const std::string& drive, const std::string& outside);
    };
    const Layout kLayouts[] = {
        {"a hard link to a file elsewhere",
         [](const std::string& drive, const std::string& outside) {
             link((outside + "/FILE").c_str(), (drive + "/README.TXT").c_str());
         }},
        {"a hard link differing in case",
         [](const std::string& drive, const std::string& outside) {
             link((outside + "/FILE").c_str(), (drive + "/readme.txt").c_str());
         }},
        {"a symbolic link to a file elsewhere",
         [](const std::string& drive, const std::string& outside) {
             symlink((outside + "/FILE").c_str(), (drive + "/README.TXT").c_str());
         }},
        {"a dangling symbolic link",
         [](const std::string& drive, const std::string& outside) {
             symlink((outside + "/NOTHING").c_str(), (drive + "/README.TXT").c_str());
         }},
        {"a read-only file",
         [](const std::string& drive, const std::string&) {
             test::write_file(drive + "/README.TXT", "kept\r\n");
             chmod((drive + "/README.TXT").c_str(), 0444);
         }},
    };
    std::string installer = plain_installer();
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        std::string outcomes[2];
        const char* kCommands[] = {"run", "dosbox"};
        for (int side = 0; side < 2; ++side) {
            test::TempDir root;
            std::string drive = root / "c", outside = root / "outside";
            mkdir(drive.c_str(), 0755);
            mkdir(outside.c_str(), 0755);
            test::write_file(outside + "/FILE", "outside\r\n");
            layout.make(drive, outside);
            test::write_file(root / "INSTALL.EXE", installer);
            test::write_file(root / "KEYS.TXT", "enter enter enter enter esc\n");
            test::ProcessResult result = test::run_instub(
                {kCommands[side], "--keys", "KEYS.TXT", "--drive", "C=" + drive, "INSTALL.EXE"}, "",
                root.path());
            std::vector<std::string> names = test::names_in(drive);
            outcomes[side] = outcome_of(result.status, drive + "/" + names.front());
            EXPECT_EQ(names.size(), 1u) << kCommands[side];
            EXPECT_EQ(test::read_file(outside + "/FILE"), "outside\r\n") << kCommands[side];
            EXPECT_EQ(test::names_in(outside), std::vector<std::string>{"FILE"}) << kCommands[side];
        }
        EXPECT_EQ(outcomes[1], outcomes[0]);
    }
}

}  // namespace
