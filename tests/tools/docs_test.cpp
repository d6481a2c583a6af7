// docs_test.cpp: docs/manifest.md against the commands: its full example packs, and every
// option that a command's --help shows is documented under that command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace {

// Holds the manual to what the program does, reading the same Markdown text in two ways. One test
// cuts the example files out of their fenced blocks, builds the folder they need and runs pack,
// verify and extract on it. The other collects the options from each command's help output and
// looks for them in that command's section.
std::string manual() {
    return test::read_file(std::string(INSTUB_SOURCE_DIR) + "/docs/manifest.md");
}

// The body of the fenced block that follows the line "`name`:".
std::string example_block(const std::string& text, const std::string& name) {
    // A missing label is recorded but does not stop the function, since gtest's fatal checks need
    // a void return.
    size_t label = text.find("`" + name + "`:\n");
    EXPECT_NE(label, std::string::npos) << name;
    size_t start = text.find('\n', text.find("```", label)) + 1;
    // The + 1 keeps the newline before the closing fence, so the block ends in a complete line.
    return text.substr(start, text.find("\n```", start) + 1 - start);
}

TEST(ManifestDocs, TheFullExamplePacksVerifiesAndExtracts) {
    test::TempDir dir;
    std::string text = manual();
    test::write_file(dir / "demo.toml", example_block(text, "demo.toml"));
    test::write_file(dir / "texts.txt", example_block(text, "texts.txt"));
    mkdir((dir / "files").c_str(), 0755);
    mkdir((dir / "old").c_str(), 0755);
    mkdir((dir / "old/1.0").c_str(), 0755);
    for (const char* name : {"demo.exe", "demo.hlp", "readme-first.txt", "config.exe"})
        test::write_file(dir / "files" + "/" + name, std::string("contents of ") + name);
    test::write_file(dir / "old/1.0/DEMO.EXE", "version 1.0");
    test::ProcessResult pack =
        test::run_instub({"pack", dir / "demo.toml", "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(test::run_instub({"verify", dir / "INSTALL.EXE"}).status, 0);
    test::ProcessResult extract =
        test::run_instub({"extract", dir / "INSTALL.EXE", dir / "out", "--variant", "2"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    // The exact text pins both the order and the choice: four files were prepared, and variant 2
    // gets three.
    EXPECT_EQ(extract.out, "DEMO.EXE\nREADME.TXT\nCONFIG.EXE\n");
}

TEST(ManifestDocs, EveryOptionInHelpIsDocumentedWithItsCommand) {
    std::string text = manual();
    for (const char* command : {"pack", "list", "verify", "extract", "stub"}) {
        SCOPED_TRACE(command);
        size_t heading = text.find(std::string("### `instub ") + command);
        ASSERT_NE(heading, std::string::npos);
        // Deeper headings such as "####" do not match, so they stay inside the section.
        size_t next = text.find("\n### ", heading + 1);
        std::string section =
            text.substr(heading, next == std::string::npos ? std::string::npos : next - heading);
        test::ProcessResult help = test::run_instub({command, "--help"});
        ASSERT_EQ(help.status, 0);
        std::regex option("--[a-z][a-z-]*");
        std::set<std::string> options;
        for (std::sregex_iterator each(help.out.begin(), help.out.end(), option), end; each != end;
             ++each)
            if (each->str() != "--help") options.insert(each->str());
        // No closing backtick is sought, so an option written with its argument, as in `--variant
        // N`, still counts.
        for (const std::string& each : options)
            EXPECT_NE(section.find("`" + each), std::string::npos) << each << " is not documented";
    }
}

}  // namespace
