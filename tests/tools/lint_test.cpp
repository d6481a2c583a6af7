// lint_test.cpp: pack's warnings on texts the installer will show wrongly, --werror, and
// instub lint giving the same warnings for the built installer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lint.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// Feeds pack small manifests and texts that each contain one mistake, and checks the warning's
// file, line and wording, its effect on the exit status, and that lint finds the same in the
// finished installer. The inputs are made by editing the plain texts with replaced(), which
// reports a failure when the passage to edit is absent, so a change to those texts cannot quietly
// turn a case into a test of nothing. A further test runs the installer itself, to show that the
// limits behind the warnings are those of its screen. The last two cover the demo, which must give
// no warnings, and lint's own messages.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The lines are numbered from 1, so lines_of(2, "row") gives "row 1" and "row 2"; the number shows
// which line ended up on a given screen row.
std::string lines_of(int count, const std::string& text) {
    std::string lines;
    for (int index = 0; index < count; ++index)
        lines += text + " " + std::to_string(index + 1) + "\n";
    return lines;
}

const std::string kManifest =
    "default_dir = 'C:\\DEMO'\n"
    "texts = \"texts.txt\"\n";
const std::string kOneFile = "[[file]]\nsource = \"files/readme.txt\"\n";
const std::string kTwoVariants = "[[variant]]\nname = \"One\"\n[[variant]]\nname = \"Two\"\n";

// One row per kind of warning: the inputs, and a warning that must be among pack's.
struct WarningCase {
    const char* label;
    std::string manifest;
    std::string texts;
    bool in_manifest;  // the warning names the manifest, else the texts file
    int line;
    std::string what;  // the start of the warning's text
};

// C: and as many folders of 8 characters.
std::string deep_dir(int folders) {
    std::string path = "C:";
    for (int index = 0; index < folders; ++index)
        path += "\\DDDDDDDD";
    return path;
}

std::vector<WarningCase> warning_cases() {
    const std::string plain = tool_test::kPlainTexts;
    return {
        {"misspelt section", kManifest + kOneFile, replaced(plain, "[welcome]", "[welcom]"), false,
         1, "section [welcom] is shown by no screen: did you mean welcome?"},
        {"the screen it leaves blank", kManifest + kOneFile,
         replaced(plain, "[welcome]", "[welcom]"), false, 1,
         "no section [welcome]: the welcome screen will be blank"},
        {"no dir", kManifest + kOneFile, replaced(plain, "[dir]\nDir %d\n", ""), false, 1,
         "no section [dir]: the directory screen will show only the field"},
        {"no config", kManifest + kOneFile, replaced(plain, "[config]\nStart CONFIG?\n", ""), false,
         1, "no section [config]: the offer to start CONFIG.EXE will be blank"},
        {"no rev in an update",
         kManifest + kOneFile +
             "[[revision]]\nname = \"1.0\"\nfiles = [ { name = \"A.EXE\", size = 1, crc = 1 } ]\n",
         plain + "[norev]\nNone found.\n", false, 1,
         "no section [rev]: the screen for an earlier version found will be blank"},
        {"a variant without its own", kManifest + kTwoVariants + kOneFile,
         plain + "\n@variant 2\n[welcome]\nMinimal.\n", false, 18,
         "no section [dir] for variant 2 (\"Two\")"},
        {"dir without %d", kManifest + kOneFile, replaced(plain, "Dir %d", "Folder:"), false, 3,
         "section [dir] has no %d: the directory field is drawn at window column 3, row 8"},
        {"field too far right", kManifest + kOneFile,
         replaced(plain, "Dir %d", "Install the product into: %d"), false, 4,
         "%d puts the directory field at column 27, leaving 24 of its 46 cells"},
        {"text after the field", kManifest + kOneFile, replaced(plain, "Dir %d", "%d please"),
         false, 4, "text after %d lies where the directory field is drawn"},
        {"70 columns", kManifest + kOneFile,
         replaced(plain, "Welcome.", "Welcome" + std::string(63, '.')), false, 2,
         "line is 70 columns wide, over the window's 50: it wraps over its own start"},
        {"escapes at their widest", kManifest + kOneFile,
         replaced(plain, "Only %f KB free.", "Only %f KB free on the drive, for now at least."),
         false, 8, "line is 55 columns wide (%f as 10 digits)"},
        {"20 lines", kManifest + kOneFile, replaced(plain, "Welcome.\n", lines_of(20, "line")),
         false, 1, "section [welcome] has 20 lines, over the 14 that the window's 15 rows keep"},
        {"installing over the list's rows", kManifest + kOneFile,
         replaced(plain, "Copying:\n", lines_of(5, "copying")), false, 11,
         "section [installing] has 5 lines, over the 4 that stay in view above the file list"},
        {"done below a long list",
         kManifest + kOneFile + "[[file]]\nsource = \"files/demo.exe\"\n" +
             "[[file]]\nsource = \"files/extra.dat\"\n[[file]]\nsource = \"files/pieces.bin\"\n",
         replaced(plain, "Done.\n", lines_of(10, "done")), false, 13,
         "section [done] has 10 lines and follows the file list at window row 6: the window "
         "scrolls by 1 row"},
        {"duplicate section", kManifest + kOneFile, plain + "[welcome]\nAgain.\n", false, 17,
         "section [welcome] is found by no variant"},
        {"%v without revisions", kManifest + kOneFile, replaced(plain, "Copying now.", "Over %v."),
         false, 10, "%v prints \"UNKNOWN\": this installer has no revisions to find"},
        {"required_kb too small", "required_kb = 1\n" + kManifest + kOneFile, plain, true, 1,
         "required_kb 1 is below the 40 KB that the installer installs"},
        {"variant without files", kManifest + kTwoVariants + kOneFile + "variant = 1\n", plain,
         true, 5, "variant 2 (\"Two\") installs no file"},
        {"installing heading shorter than the kept rows",
         kManifest + kOneFile + "[[file]]\nfrom = \"many\"\n", plain, false, 11,
         "section [installing] has 1 line, under the 4 rows the file list keeps in place: the "
         "first 3 files stay pinned there while the rest scroll below; give it 4 lines"},
        {"default_dir past a DOS path",
         "default_dir = '" + deep_dir(8) + "'\ntexts = \"texts.txt\"\n" + kOneFile, plain, true, 1,
         "default_dir '" + deep_dir(8) +
             "' has 74 characters, over the 66 of a DOS path (drive, colon and 64): DOS cannot "
             "make or enter the folder, so the directory screen refuses it; shorten it"},
        {"default_dir wider than the field",
         "default_dir = '" + deep_dir(6) + "'\ntexts = \"texts.txt\"\n" + kOneFile, plain, true, 1,
         "default_dir '" + deep_dir(6) +
             "' has 56 characters, over the 46 cells of the directory field: the user sees only "
             "the first 46 and cannot type into it until it is shorter"},
        {"a single # reads like a comment", kManifest + kOneFile,
         replaced(plain, "Welcome.\n", "Welcome.\n# a note to myself\n"), false, 3,
         "line starts with '#', which the screen shows as it stands: a comment starts with '##'"},
        {"config offered, CONFIG.EXE carried by no variant", kManifest + kOneFile, plain, false, 15,
         "section [config] offers to start CONFIG.EXE, but the installer installs none"},
        {"config offered, CONFIG.EXE carried by one variant",
         kManifest + kTwoVariants + kOneFile +
             "[[file]]\nsource = \"files/demo.exe\"\nname = \"CONFIG.EXE\"\nvariant = 1\n",
         plain, false, 15,
         "section [config] offers to start CONFIG.EXE, but variant 2 (\"Two\") installs none"},
    };
}

// The "what" of each "...: KIND: what" line, in order.
std::vector<std::string> whats(const std::string& err, const std::string& kind = "warning") {
    std::vector<std::string> found;
    const std::string marker = ": " + kind + ": ";
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        size_t at = line.find(marker);
        if (at != std::string::npos) found.push_back(line.substr(at + marker.size()));
        start = end == std::string::npos ? err.size() : end + 1;
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> notes(const std::string& err) {
    return whats(err, "note");
}

TEST(PackWarnings, EachCaseWarnsAtItsLineWritesTheInstallerAndLintAgrees) {
    for (const WarningCase& each : warning_cases()) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        tool_test::write_demo(dir);
        test::write_file(dir / "m.toml", each.manifest);
        test::write_file(dir / "texts.txt", each.texts);
        mkdir((dir / "many").c_str(), 0755);
        for (int file = 1; file <= 12; ++file)
            test::write_file(dir / ("many/F" + std::to_string(file) + ".TXT"), "f");
        test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
        EXPECT_EQ(pack.status, 0) << pack.err;
        EXPECT_TRUE(test::file_exists(dir / "I.EXE"));
        std::string expected = (each.in_manifest ? dir / "m.toml" : dir / "texts.txt") + ":" +
                               std::to_string(each.line) + ": warning: " + each.what;
        EXPECT_NE(pack.err.find(expected), std::string::npos) << expected << "\n" << pack.err;
        EXPECT_EQ(whats(pack.err).size() + notes(pack.err).size(),
                  static_cast<size_t>(std::count(pack.err.begin(), pack.err.end(), '\n')))
            << "every line of standard error is a warning or a note:\n"
            << pack.err;

        test::ProcessResult lint = test::run_instub({"lint", dir / "I.EXE"});
        EXPECT_EQ(lint.status, 0) << lint.err;
        EXPECT_EQ(whats(lint.err), whats(pack.err)) << lint.err;

        test::ProcessResult strict =
            test::run_instub({"pack", "--werror", dir / "m.toml", "-o", dir / "J.EXE"});
        EXPECT_EQ(strict.status, 1);
        EXPECT_FALSE(test::file_exists(dir / "J.EXE"));
        std::string as_error = (each.in_manifest ? dir / "m.toml" : dir / "texts.txt") + ":" +
                               std::to_string(each.line) + ": error: " + each.what;
        EXPECT_NE(strict.err.find(as_error), std::string::npos) << strict.err;
        test::ProcessResult strict_lint = test::run_instub({"lint", "--werror", dir / "I.EXE"});
        EXPECT_EQ(strict_lint.status, 1);
        EXPECT_EQ(whats(strict_lint.err, "error"), whats(pack.err)) << strict_lint.err;
    }
}

// The limits the warnings use are those of the installer's screen: run each text at the
// limit and one past it and look at what the welcome screen shows.
TEST(PackWarnings, TheLimitsAreWhereTheScreenStartsToLoseText) {
    struct Limit {
        const char* label;
        std::string welcome;  // the welcome section's lines
        bool warned;
        // Row 6 of the screen is the window's first row, where lost text shows first: a scroll
        // removes it and a wrapped line overwrites it.
        int row;               // a screen row (from 1)...
        std::string expected;  // ...and what it must show from the window's column 16 on
    };
    // Each limit is tried at its value and one past it. With 15 lines the window scrolls once and
    // "row 2" takes the top; the space after the number keeps "row 1" from matching "row 10". With
    // 51 columns the final y returns to the start of the same row and replaces the first x. The
    // 50-column line also ends in y, to show that its last cell is kept.
    const Limit limits[] = {
        {"14 lines keep the first", lines_of(14, "row"), false, 6, "row 1 "},
        {"15 lines scroll it away", lines_of(15, "row"), true, 6, "row 2 "},
        {"50 columns fit", std::string(49, 'x') + "y\n", false, 6, std::string(49, 'x') + "y"},
        {"51 columns wrap over the start", std::string(50, 'x') + "y\n", true, 6,
         "y" + std::string(49, 'x')},
    };
    for (const Limit& each : limits) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        tool_test::write_demo(dir);
        test::write_file(dir / "m.toml", kManifest + kOneFile);
        test::write_file(dir / "texts.txt",
                         replaced(tool_test::kPlainTexts, "Welcome.\n", each.welcome));
        test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
        ASSERT_EQ(pack.status, 0);
        // Looks for either kind of warning, about the section's height or a line's width, so that
        // an unrelated warning does not count.
        EXPECT_EQ(pack.err.find("[welcome]") != std::string::npos ||
                      pack.err.find("columns wide") != std::string::npos,
                  each.warned)
            << pack.err;
        // With no keys to read, the installer gets no further than the welcome screen, which is
        // the screen to be examined. Such a run is expected to end with status 125, not 0.
        test::write_file(dir / "keys", "");
        mkdir((dir / "c").c_str(), 0755);
        test::ProcessResult run =
            test::run_instub({"run", "--keys", dir / "keys", "--screen", dir / "screen.txt",
                              "--drive", "C=" + dir / "c", dir / "I.EXE"});
        EXPECT_EQ(run.status, 125);
        std::string row = test::dump_row(test::read_file(dir / "screen.txt"), each.row);
        // The 15 shaded cells before the window are three bytes each in the dump's UTF-8.
        EXPECT_EQ(row.substr(15 * 3, each.expected.size()), each.expected) << row;
    }
}

TEST(PackWarnings, TheDemoAndItsUpdatePackWithoutAWarning) {
    for (const char* manifest : {"examples/demo/demo.toml", "examples/demo/update/update.toml"}) {
        SCOPED_TRACE(manifest);
        test::TempDir dir;
        test::ProcessResult pack =
            test::run_instub({"pack", "--werror", std::string(INSTUB_SOURCE_DIR) + "/" + manifest,
                              "-o", dir / "I.EXE"});
        EXPECT_EQ(pack.status, 0) << pack.err;
        // Only the note that [done] shows for a moment: no warning, no error.
        EXPECT_EQ(notes(pack.err).size(),
                  static_cast<size_t>(std::count(pack.err.begin(), pack.err.end(), '\n')))
            << pack.err;
        for (const std::string& note : notes(pack.err))
            EXPECT_EQ(note,
                      "section [done] shows for 0.25 s before [config] clears the window: put "
                      "what the user must read in [config]");
        test::ProcessResult lint = test::run_instub({"lint", "--werror", dir / "I.EXE"});
        EXPECT_EQ(lint.status, 0) << lint.err;
        EXPECT_EQ(notes(lint.err), notes(pack.err)) << lint.err;
        EXPECT_EQ(notes(lint.err).size(),
                  static_cast<size_t>(std::count(lint.err.begin(), lint.err.end(), '\n')))
            << lint.err;
    }
}

TEST(LintCommand, OffsetsAreThoseOfTheTextBlockAndABadPayloadIsRefused) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "texts.txt", std::string("[welcom]\nHello\n") + tool_test::kPlainTexts);
    test::write_file(dir / "m.toml", kManifest + kOneFile);
    ASSERT_EQ(test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"}).status, 0);
    test::ProcessResult lint = test::run_instub({"lint", dir / "I.EXE"});
    // The first line; the fixture's [done] and [config] add a note and a warning of their own.
    const std::string first = dir / "I.EXE" +
                              ": text offset 0: warning: section [welcom] is shown by no screen: "
                              "did you mean welcome?\n";
    EXPECT_EQ(lint.err.substr(0, first.size()), first);

    test::write_file(dir / "NOT.EXE", "MZ but nothing more");
    test::ProcessResult bad = test::run_instub({"lint", dir / "NOT.EXE"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.substr(0, (dir / "NOT.EXE: offset ").size()), dir / "NOT.EXE: offset ")
        << bad.err;
}

}  // namespace

namespace {

TEST(PackWarnings, AnOfferThatOffersNoProgramNeedsNoConfigExe) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "m.toml", kManifest + kOneFile);
    test::write_file(dir / "texts.txt", replaced(tool_test::kPlainTexts, "Start CONFIG?",
                                                 "All done. Press Esc to end."));
    test::ProcessResult pack =
        test::run_instub({"pack", "-q", "--werror", dir / "m.toml", "-o", dir / "I.EXE"});
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "");  // -q leaves the [done] note out too
}

}  // namespace

namespace {

// The default directory's limits: 46 characters fill the field, 66 are DOS's whole path.
TEST(PackWarnings, DefaultDirLimitsAreTheFieldsAndDossOwn) {
    struct Case {
        size_t length;
        const char* warned;  // the start of the warning's tail, or empty
    } cases[] = {
        {46, ""},
        {47, "over the 46 cells of the directory field"},
        {66, "over the 46 cells of the directory field"},
        {67, "over the 66 of a DOS path"},
        {79, "over the 66 of a DOS path"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.length);
        lint::Subject subject;
        subject.default_dir = "C:\\" + std::string(each.length - 3, 'D');
        std::vector<std::string> found;
        for (const lint::Warning& warning : lint::check(subject))
            if (warning.at == lint::Warning::At::default_dir) found.push_back(warning.what);
        if (std::string(each.warned).empty()) {
            EXPECT_TRUE(found.empty()) << found.front();
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NE(found[0].find(std::to_string(each.length) + " characters, " + each.warned),
                      std::string::npos)
                << found[0];
        }
    }
}

}  // namespace

namespace {

// An [installing] heading under 4 lines pins files only once the list scrolls.
TEST(PackWarnings, AShortInstallingHeadingIsWarnedOfOnlyWhenTheListScrolls) {
    struct Case {
        int lines;
        int files;
        bool warned;
    } cases[] = {
        {4, 20, false}, {3, 20, true}, {1, 10, true}, {1, 9, false}, {3, 8, true}, {3, 7, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.lines) + " lines, " + std::to_string(each.files) +
                     " files");
        lint::Subject subject;
        subject.default_dir = "C:\\DEMO";
        subject.sections.push_back(
            pack::Section{"installing", std::vector<std::string>(each.lines, "Copying")});
        for (int file = 0; file < each.files; ++file) {
            subject.files.push_back({0, 1});
            subject.file_names.push_back("F" + std::to_string(file));
        }
        bool warned = false;
        for (const lint::Warning& warning : lint::check(subject))
            warned = warned || warning.what.find("rows the file list keeps") != std::string::npos;
        EXPECT_EQ(warned, each.warned);
    }
}

}  // namespace
