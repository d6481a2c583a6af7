// sandbox_test.cpp: the emulators run where a guest reaches no host path the user did not map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dosbox_runner.hpp"
#include "lib/emulator_process.hpp"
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
    if (!dosbox::dosbox_available() || dosbox::harness_program().empty())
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
        std::string found = dosbox::program_on_path(program);
        if (!found.empty()) symlink(found.c_str(), (bin / program).c_str());
    }
    test::write_file(drive / "KEYS.TXT", "");
    test::write_file(drive / "HELLO.COM", std::string("\xb8\x00\x4c\xcd\x21", 5));  // exit 0
    for (const char* command : {"dosbox", "qemu"}) {
        SCOPED_TRACE(command);
        bool installed = std::string(command) == "dosbox" ? dosbox::dosbox_available()
                                                          : qemu::qemu_available();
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
    if (!dosbox::dosbox_available() || dosbox::harness_program().empty())
        GTEST_SKIP() << "dosbox or HARNESS.EXE missing";
    test::ProcessResult ran =
        test::run_process({"/usr/bin/env", "PATH=" + bin.path(), INSTUB_PATH, "dosbox",
                           "--no-sandbox", "--keys", "KEYS.TXT", "HELLO.COM"},
                          "", drive.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
}

TEST(EmulatorSandbox, TheSandboxHoldsTheWorkFolderAndTheSystemOnly) {
    std::vector<std::string> command =
        emulator::sandboxed_arguments({"/usr/bin/dosbox", "-conf", "x"}, {"/tmp/work", false});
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

}  // namespace
