// docs_test.cpp: docs/manifest.md against the commands: its full example packs, and every
// option that a command's --help shows is documented under that command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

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

namespace {

std::string commands_page() {
    return test::read_file(std::string(INSTUB_SOURCE_DIR) + "/docs/commands.md");
}

// The examples of the table of error and warning lines: the last `...` of each row.
std::vector<std::string> line_examples(const std::string& text) {
    size_t start = text.find("## Error and warning lines");
    size_t end = text.find("\n## ", start + 1);
    std::vector<std::string> examples;
    std::regex row("\\n\\|[^\\n]*\\| `([^`\\n]*)` \\|(?=\\n)");
    std::string table = text.substr(start, end - start);
    for (std::sregex_iterator each(table.begin(), table.end(), row), last; each != last; ++each)
        examples.push_back((*each)[1]);
    return examples;
}

// The standard error (and output) of a command run in dir.
std::string messages_of(const std::vector<std::string>& arguments, const std::string& dir) {
    test::ProcessResult result = test::run_instub(arguments, "", dir);
    return result.err + result.out;
}

// Each example of the table is what the commands print, made again in a folder of its own.
TEST(CommandDocs, EveryExampleLineIsWhatTheCommandPrints) {
    test::TempDir dir;
    const std::string demo = std::string(INSTUB_SOURCE_DIR) + "/examples/demo";
    const std::string texts = test::read_file(demo + "/texts.txt");
    std::vector<std::string> examples = line_examples(commands_page());
    ASSERT_GE(examples.size(), 7u);
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::string got;
        if (example.rfind("demo.toml:12: default_dir", 0) == 0) {
            std::string manifest;
            for (int line = 1; line < 12; ++line)
                manifest += "# line " + std::to_string(line) + "\n";
            test::write_file(dir / "demo.toml",
                             manifest + "default_dir = 'C:\\LONGNAME12345'\ntexts = 't.txt'\n");
            got = messages_of({"pack", "demo.toml", "-o", "OUT.EXE"}, dir.path());
        } else if (example.rfind("demo.toml:3:9:", 0) == 0) {
            test::write_file(dir / "demo.toml",
                             "default_dir = 'C:\\DEMO'\ntexts = 't.txt'\ntitle = = 1\n");
            got = messages_of({"pack", "demo.toml", "-o", "OUT.EXE"}, dir.path());
        } else if (example.rfind("INSTALL.EXE: offset 0:", 0) == 0) {
            test::write_file(dir / "INSTALL.EXE", "MZabcd");
            got = messages_of({"list", "INSTALL.EXE"}, dir.path());
        } else if (example.rfind("KEYS.TXT:", 0) == 0) {
            ASSERT_EQ(test::run_instub({"stub", "-o", dir / "S.EXE"}).status, 0);
            got = messages_of({"run", "--keys", "KEYS.TXT", "S.EXE"}, dir.path());
        } else if (example.rfind("instub qemu: --drive F=:", 0) == 0) {
            ASSERT_EQ(test::run_instub({"stub", "-o", dir / "S.EXE"}).status, 0);
            got = messages_of({"qemu", "--drive", "F=", "S.EXE"}, dir.path());
        } else if (example.rfind("texts.txt:3: warning:", 0) == 0) {
            test::write_file(dir / "t.toml",
                             "default_dir = 'C:\\DEMO'\ntexts = 'texts.txt'\n"
                             "[[file]]\nsource = 'texts.txt'\n");
            test::write_file(dir / "texts.txt", "[welcome]\nHello\n[welcom]\nHello\n");
            got = messages_of({"pack", "t.toml", "-o", "OUT.EXE"}, dir.path());
        } else if (example.rfind("texts.txt:40: note:", 0) == 0) {
            // The demo's own [done], on its line 40.
            ASSERT_NE(texts.find("[done]"), std::string::npos);
            got = messages_of({"pack", demo + "/demo.toml", "-o", "OUT.EXE"}, dir.path());
            size_t at = got.find("/texts.txt:40: note:");
            got = at == std::string::npos ? got : got.substr(at + 1);
        } else {
            ADD_FAILURE() << "an example the test does not make again";
            continue;
        }
        EXPECT_NE(got.find(example + "\n"), std::string::npos) << got;
    }
}

// The messages commands.md quotes in its running text are the commands' own.
TEST(CommandDocs, QuotedMessagesAreTheCommandsOwn) {
    test::TempDir dir;
    std::string text = commands_page();
    ASSERT_EQ(
        test::run_instub({"pack", "-q", std::string(INSTUB_SOURCE_DIR) + "/examples/demo/demo.toml",
                          "-o", dir / "INSTALL.EXE"})
            .status,
        0);
    test::write_file(dir / "esc.txt", "esc\n");
    mkdir((dir / "c").c_str(), 0755);
    struct Quoted {
        std::string documented;  // as commands.md has it, PROGRAM for the program
        std::vector<std::string> arguments;
    } quoted[] = {
        {"PROGRAM: DOS cannot load it: not enough memory (exec error 8)",
         {"run", "--keys", "esc.txt", "--drive", "C=c", "--conventional-kb", "20", "INSTALL.EXE"}},
        {"instub run: --drive d=DIR: drive D: is mapped twice (one\n--drive a letter)",
         {"run", "--keys", "esc.txt", "--drive", "D=c", "--drive", "d=DIR", "INSTALL.EXE"}},
        {"instub run: --read-only Q: drive Q: is not mapped (map it with --drive\nQ=DIR)",
         {"run", "--keys", "esc.txt", "--read-only", "Q", "INSTALL.EXE"}},
        {"instub run: --drive C=missing: missing:\nno such folder",
         {"run", "--keys", "esc.txt", "--drive", "C=missing", "INSTALL.EXE"}},
        // A node of the test's own with /dev/null's numbers, so that the test cannot harm
        // the system's.
        {"/dev/null: is a character device, not a regular file; left as it is",
         {"stub", "-o", dir / "null"}},
    };
    bool have_node = mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    for (const Quoted& each : quoted) {
        SCOPED_TRACE(each.documented);
        EXPECT_NE(text.find(each.documented), std::string::npos) << "not in commands.md";
        std::string line = each.documented;
        for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n'))
            line[at] = ' ';
        for (size_t at = line.find("PROGRAM"); at != std::string::npos; at = line.find("PROGRAM"))
            line.replace(at, 7, "INSTALL.EXE");
        if (line.rfind("/dev/null", 0) == 0) {
            if (!have_node) continue;  // no device nodes here (an unprivileged container)
            line.replace(0, 9, dir / "null");
        }
        test::ProcessResult result = test::run_instub(each.arguments, "", dir.path());
        EXPECT_EQ(result.status, each.arguments[0] == "stub" ? 1 : 2);
        EXPECT_EQ(result.err, line + "\n");
    }
}

}  // namespace
