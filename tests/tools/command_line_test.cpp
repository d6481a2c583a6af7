// command_line_test.cpp: what a new user meets first: unknown commands, the help texts, and
// the one form of the error lines (FILE:LINE: what, FILE: what, or instub COMMAND: what).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

// One row of the refusal table. In that table status 2 goes with a bad command, option or key
// file, and 127 with a program path that is missing or is a folder.
struct Refusal {
    const char* label;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::string keys;                    // written to @/K.TXT when not empty
    int status;
    std::string message;  // the whole of standard error, "@" for the folder
};

// The search resumes behind the inserted folder, so an '@' within the folder's own name is not
// replaced again. With the folder /tmp/x, "@/K.TXT" becomes "/tmp/x/K.TXT" and the search goes on
// from index 6.
std::string with_folder(std::string text, const std::string& folder) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, folder), at += folder.size();
    return text;
}

TEST(CommandLine, EachRefusalIsOneLineInTheCommonForm) {
    const Refusal refusals[] = {
        {"unknown command",
         {"bogus"},
         "",
         2,
         "instub: bogus: no such command (instub --help lists them)\n"},
        {"unterminated text on the only line",
         {"run", "--keys", "@/K.TXT", "@/NOTMZ.TXT"},
         "enter \"unterminated\n",
         2,
         "@/K.TXT:1: text without its closing '\"'\n"},
        {"unterminated text after other lines",
         {"run", "--keys", "@/K.TXT", "@/NOTMZ.TXT"},
         "enter\n# a comment\n\"open\nstill open\n",
         2,
         "@/K.TXT:3: text without its closing '\"'\n"},
        {"a folder to run",
         {"run", "--keys", "@/K.TXT", "@"},
         "enter\n",
         127,
         "@: is a folder, not a program\n"},
        {"no such program",
         {"run", "--keys", "@/K.TXT", "@/NOPE.EXE"},
         "enter\n",
         127,
         "@/NOPE.EXE: no such file\n"},
        {"a bad drive",
         {"run", "--keys", "@/K.TXT", "--drive", "C", "@/NOTMZ.TXT"},
         "enter\n",
         2,
         "instub run: --drive C: expected X=DIR\n"},
        {"a drive mapped twice",
         {"run", "--keys", "@/K.TXT", "--drive", "D=@", "--drive", "d=@", "@/NOTMZ.TXT"},
         "enter\n",
         2,
         "instub run: --drive d=@: drive D: is mapped twice (one --drive a letter)\n"},
        {"a missing folder",
         {"run", "--keys", "@/K.TXT", "--drive", "C=@/missing", "@/NOTMZ.TXT"},
         "enter\n",
         2,
         "instub run: --drive C=@/missing: @/missing: no such folder\n"},
        {"read-only for an unmapped drive",
         {"run", "--keys", "@/K.TXT", "--read-only", "Q", "@/NOTMZ.TXT"},
         "enter\n",
         2,
         "instub run: --read-only Q: drive Q: is not mapped (map it with --drive Q=DIR)\n"},
        {"the same on the emulators",
         {"qemu", "--keys", "@/K.TXT", "--drive", "C=@", "--read-only", "D", "@/NOTMZ.TXT"},
         "enter\n",
         2,
         "instub qemu: --read-only D: drive D: is not mapped (map it with --drive D=DIR)\n"},
    };
    for (const Refusal& each : refusals) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        test::write_file(dir / "NOTMZ.TXT", "plain text\r\n");
        if (!each.keys.empty()) test::write_file(dir / "K.TXT", each.keys);
        std::vector<std::string> arguments;
        for (const std::string& argument : each.arguments)
            arguments.push_back(with_folder(argument, dir.path()));
        test::ProcessResult result = test::run_instub(arguments);
        EXPECT_EQ(result.status, each.status) << result.err;
        EXPECT_EQ(result.err, with_folder(each.message, dir.path()));
    }
}

TEST(CommandLine, RunSaysWhenTheProgramIsNoMzProgram) {
    test::TempDir dir;
    test::write_file(dir / "NOTMZ.TXT", "plain text\r\n");
    test::write_file(dir / "K.TXT", "enter\n");
    test::ProcessResult result =
        test::run_instub({"run", "--keys", dir / "K.TXT", dir / "NOTMZ.TXT"});
    // DOS would run its bytes as code: no installer runs, and nothing is installed.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, dir / "NOTMZ.TXT" +
                              ": not an MZ program: DOS runs it as a .COM image (its bytes from "
                              "the first one on as code), not as an installer, so nothing is "
                              "installed\n");
    EXPECT_EQ(result.out, "");
}

TEST(CommandLine, HelpTextsSayWhatTheCommandsTake) {
    struct Help {
        std::vector<std::string> arguments;
        // Fragments that must each occur somewhere in standard output, in any order, so the
        // wording around them is free to change.
        std::vector<std::string> wanted;
    };
    const Help helps[] = {
        {{"run", "--help"}, {"run [OPTIONS] PROGRAM [ARG...]", "Exit status:", "125", "127"}},
        {{"dosbox", "--help"},
         {"dosbox [OPTIONS] PROGRAM [ARG...]", "Exit status:", "125", "127", "2 a runner error"}},
        {{"extract", "--help"}, {"a variant not offered"}},
        {{"pack", "--help"}, {"--werror", "FILE:LINE: warning: what"}},
        {{"lint", "--help"}, {"--werror", "Exit status:"}},
        {{"tour", "--help"}, {"--on", "index.html", "Exit status:"}},
    };
    for (const Help& each : helps) {
        // The command's name labels a failure, so each row needs at least one argument.
        SCOPED_TRACE(each.arguments[0]);
        test::ProcessResult result = test::run_instub(each.arguments);
        EXPECT_EQ(result.status, 0);
        // EXPECT rather than ASSERT lets one run report every missing fragment.
        for (const std::string& wanted : each.wanted)
            EXPECT_NE(result.out.find(wanted), std::string::npos) << wanted << "\n" << result.out;
    }
}

// instub answers its commonest requests for text without its parser; put another way, the
// same requests go through the parser, and the two must print the same.
TEST(CommandLine, HelpAndVersionReadTheSameWithOrWithoutTheParser) {
    struct Pair {
        std::vector<std::string> answered;
        std::vector<std::string> parsed;
    };
    const Pair pairs[] = {
        {{"--version"}, {"--version", "run"}},
        {{"--help"}, {"--help", "-h"}},
        {{"-h"}, {"--help", "-h"}},
        {{"run", "--help"}, {"run", "--help", "--keys", "K.TXT"}},
        {{"pack", "-h"}, {"pack", "--help", "--werror"}},
    };
    for (const Pair& each : pairs) {
        SCOPED_TRACE(each.answered[0] + (each.answered.size() > 1 ? " " + each.answered[1] : ""));
        test::ProcessResult answered = test::run_instub(each.answered);
        test::ProcessResult parsed = test::run_instub(each.parsed);
        EXPECT_EQ(answered.status, 0);
        EXPECT_EQ(parsed.status, 0);
        EXPECT_FALSE(answered.out.empty());
        EXPECT_EQ(answered.out, parsed.out);
        EXPECT_EQ(answered.err, parsed.err);
    }
}

}  // namespace

namespace {

// A drive the emulator cannot give is named by its option, as every option's fault is.
TEST(CommandLine, AnEmulatorsDriveRefusalNamesTheOption) {
    test::TempDir dir;
    ASSERT_EQ(test::run_instub({"stub", "-o", dir / "S.EXE"}).status, 0);
    test::write_file(dir / "K.TXT", "esc\n");
    test::ProcessResult result = test::run_instub(
        {"qemu", "--keys", dir / "K.TXT", "--drive", "Z=" + dir.path(), dir / "S.EXE"});
    if (result.err.find("not installed") != std::string::npos ||
        result.err.find("no DOS kernel") != std::string::npos)
        GTEST_SKIP() << result.err;
    EXPECT_EQ(result.status, 2);
    const std::string prefix = "instub qemu: --drive Z=" + dir.path() + ": drive Z: ";
    EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
}

}  // namespace
