// pack_test.cpp: instub pack from manifest to installer, and back through verify, extract
// and list; the manifest's and texts file's checks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/dos_names.hpp"
#include "lib/manifest.hpp"
#include "lib/payload_builder.hpp"
#include "lib/payload_reader.hpp"
#include "lib/texts.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// Returns the sorted names in a directory without "." and "..", so tests can compare the result
// directly with a literal list. The directory must exist; the tests call this only after the step
// that creates it.
std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    while (dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(listing);
    // readdir promises no order, so without the sort the comparisons would depend on the file
    // system.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PackRoundTrip, VerifyExtractAndListGiveBackTheSources) {
    test::TempDir dir;
    tool_test::Demo demo = tool_test::write_demo(dir);
    test::ProcessResult pack =
        test::run_instub({"pack", dir / "demo.toml", "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // The fixture offers CONFIG.EXE without carrying one, and has a [done] text: a warning
    // and a note, nothing else.
    EXPECT_EQ(std::count(pack.err.begin(), pack.err.end(), '\n'), 2) << pack.err;
    EXPECT_NE(pack.err.find(": note: section [done] shows for 0.25 s"), std::string::npos);
    EXPECT_NE(pack.err.find(": warning: section [config] offers to start CONFIG.EXE"),
              std::string::npos);
    // The summary, on standard output.
    EXPECT_NE(pack.out.find("fits a floppy of 360 KB, 720 KB, 1.2 MB, 1.44 MB"), std::string::npos)
        << pack.out;

    test::ProcessResult verify = test::run_instub({"verify", dir / "INSTALL.EXE"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out.substr(0, 4), "OK: ") << verify.out;
    EXPECT_NE(verify.out.find("4 files"), std::string::npos) << verify.out;

    // Variant 1 gets every file; variant 2 all but the variant-1 one.
    struct Case {
        int variant;
        std::vector<std::string> names;
        std::vector<std::string> sources;
    };
    const Case cases[] = {
        {1,
         {"DEMO.EXE", "EXTRA.DAT", "PIECES.BIN", "README.TXT"},
         {"files/demo.exe", "files/extra.dat", "files/pieces.bin", "files/readme.txt"}},
        {2,
         {"DEMO.EXE", "PIECES.BIN", "README.TXT"},
         {"files/demo.exe", "files/pieces.bin", "files/readme.txt"}},
    };
    for (const Case& each : cases) {
        std::string out = dir / ("out" + std::to_string(each.variant));
        test::ProcessResult extract = test::run_instub(
            {"extract", dir / "INSTALL.EXE", out, "--variant", std::to_string(each.variant)});
        ASSERT_EQ(extract.status, 0) << extract.err;
        ASSERT_EQ(entries_of(out), each.names);
        for (size_t index = 0; index < each.names.size(); ++index) {
            std::string written = out + "/" + each.names[index];
            std::string source = dir / each.sources[index];
            EXPECT_EQ(test::read_file(written), test::read_file(source)) << written;
            EXPECT_EQ(tool_test::mtime_of(written), tool_test::mtime_of(source)) << written;
        }
    }

    test::ProcessResult list = test::run_instub({"list", dir / "INSTALL.EXE"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* expected :
         {"default_dir    C:\\DEMO", "\"Minimal installation\"", "README.TXT",
          "1995-06-15 10:20:30",
          "DEMO.EXE          20000      20000  stored  all  2001-01-02 03:04:06", "EXTRA.DAT",
          "1990-12-31 23:59:58", "DEMO 1.0", "DEMO 1.1", "1A2B3C4D", "required_kb    78"})
        EXPECT_NE(list.out.find(expected), std::string::npos) << expected << "\n" << list.out;
    // Each variant finds its own "dir"; "welcome" is shared.
    EXPECT_NE(list.out.find("  dir                0    1  1\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  dir               12    1  2\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  welcome           24    3  1 2\n"), std::string::npos) << list.out;

    test::ProcessResult json = test::run_instub({"list", "--json", dir / "INSTALL.EXE"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"name\": \"PIECES.BIN\", \"size\": 16385"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"name\": \"DEMO.EXE\", \"size\": 11, \"crc\": "), std::string::npos)
        << json.out;
}

// --smaller keeps, block by block, the smaller of two parses: never a larger installer, and
// the same files back.
TEST(PackRoundTrip, SmallerIsNoLargerAndGivesBackTheSameFiles) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    ASSERT_EQ(test::run_instub({"pack", dir / "demo.toml", "-o", dir / "A.EXE", "-q"}).status, 0);
    test::ProcessResult pack =
        test::run_instub({"pack", dir / "demo.toml", "-o", dir / "B.EXE", "-q", "--smaller"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_LE(test::read_file(dir / "B.EXE").size(), test::read_file(dir / "A.EXE").size());
    test::ProcessResult verify = test::run_instub({"verify", dir / "B.EXE"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    test::ProcessResult extract =
        test::run_instub({"extract", dir / "B.EXE", dir / "out", "--variant", "1"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::pair<const char*, const char*> files[] = {{"EXTRA.DAT", "files/extra.dat"},
                                                         {"PIECES.BIN", "files/pieces.bin"},
                                                         {"README.TXT", "files/readme.txt"}};
    for (const auto& [name, source] : files)
        EXPECT_EQ(test::read_file(dir / ("out/" + std::string(name))),
                  test::read_file(dir / source))
            << name;
}

TEST(PackRoundTrip, SameInputsGiveSameBytesAndTheTitleIsCentred) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    ASSERT_EQ(test::run_instub({"pack", dir / "demo.toml", "-o", dir / "A.EXE"}).status, 0);
    ASSERT_EQ(test::run_instub({"pack", dir / "demo.toml", "-o", dir / "B.EXE", "--quiet"}).status,
              0);
    std::string first = test::read_file(dir / "A.EXE");
    EXPECT_EQ(first, test::read_file(dir / "B.EXE"));
    size_t marker = first.find(title_block::kMarker);
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(first.substr(marker + 8, 40),
              std::string(13, ' ') + "Demo 2.0 Setup" + std::string(13, ' '));
}

TEST(PackRoundTrip, AGivenStubIsUsedAndOneWithoutTitleConstantRefusedForATitle) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    ASSERT_EQ(test::run_instub({"stub", "-o", dir / "STUB.EXE", "--title", "Über"}).status, 0);
    std::string stub = test::read_file(dir / "STUB.EXE");
    size_t marker = stub.find(title_block::kMarker);
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(stub.substr(marker + 8 + 18, 4),
              "\x9A"
              "ber");  // code page 437
    test::ProcessResult pack = test::run_instub(
        {"pack", dir / "demo.toml", "-o", dir / "I.EXE", "--stub", dir / "STUB.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(test::run_instub({"verify", dir / "I.EXE"}).status, 0);

    // An MZ program without the constant takes a payload, but not a title.
    std::string bare = stub;
    bare.replace(marker, 8, "XXXXXXXX");
    test::write_file(dir / "BARE.EXE", bare);
    pack = test::run_instub(
        {"pack", dir / "demo.toml", "-o", dir / "J.EXE", "--stub", dir / "BARE.EXE"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err, dir / "demo.toml" +
                            ":1: title: the stub has no title constant (\"INSTUBT:\" "
                            "and 40 characters)\n");
    EXPECT_FALSE(test::file_exists(dir / "J.EXE"));
}

// One bad manifest or texts file per row. The manifest's line marked "# <-" is where the
// error must point (texts errors give their line explicitly).
struct BadCase {
    // Shown through SCOPED_TRACE when a row fails, which is the only way to tell the rows apart in
    // the output.
    const char* label;
    std::string manifest;  // after the common lines
    std::string texts;     // empty: the demo texts
    // Counted from 1. It also selects which file's path the message must begin with.
    int texts_line;        // 0: the error is in the manifest
    // Looked for anywhere in the message, so a row can give just the part that identifies its
    // error.
    const char* expected;  // part of the message
};

const std::string kHead =
    "default_dir = 'C:\\DEMO'\n"
    "texts = \"texts.txt\"\n";
const std::string kFile = "[[file]]\nsource = \"files/readme.txt\"\n";

std::vector<BadCase> bad_cases() {
    return {
        {"missing file", kHead + "[[file]]\nsource = \"files/nothere.exe\" # <-\n", "", 0,
         "file \"files/nothere.exe\": cannot be read (No such file or directory)"},
        {"path in name", kHead + kFile + "name = '..\\X' # <-\n", "", 0,
         "file \"files/readme.txt\": name \"..\\X\" is not a DOS 8.3 name: it holds a path or "
         "drive"},
        {"13 characters", kHead + kFile + "name = \"ABCDEFGHI.TXT\" # <-\n", "", 0,
         "name \"ABCDEFGHI.TXT\" is not a DOS 8.3 name: its name part ABCDEFGHI has 9 "
         "characters, over 8"},
        {"name part over 8", kHead + kFile + "name = \"LONGNAME1.TX\" # <-\n", "", 0,
         "its name part LONGNAME1 has 9 characters, over 8"},
        {"extension over 3", kHead + kFile + "name = \"CONFIG.EXEC\" # <-\n", "", 0,
         "its extension EXEC has 4 characters, over 3"},
        {"second dot", kHead + kFile + "name = \"A.B.C\" # <-\n", "", 0,
         "it has a second dot (one at most, before the extension)"},
        {"folder in the name", kHead + kFile + "name = 'BIN\\CONFIG.EXE' # <-\n", "", 0,
         "it holds a path or drive (a file goes into the target folder itself"},
        {"windows path as source", kHead + "[[file]]\nsource = 'files\\readme.txt' # <-\n", "", 0,
         "holds a backslash: use / between folders (\"files/readme.txt\")"},
        {"misspelt key", "defualt_dir = 'C:\\X' # <-\n" + kHead, "", 0,
         "unknown key \"defualt_dir\": did you mean default_dir?"},
        {"misspelt key of a file", kHead + kFile + "sorce = \"x\" # <-\n", "", 0,
         "file: unknown key \"sorce\": did you mean source?"},
        {"syntax error with its column", kHead + "title = = 1 # <-\n", "", 0, ":9: "},
        {"tab with its column", kHead, "[welcome]\nab\tc\n", 2,
         "column 3: a tab, which the installer shows"},
        {"lone carriage return", kHead,
         "[welcome]\n\xC3\xA9"
         "a\rb\n",
         2, "column 3: a carriage return without its line feed"},
        {"^Z before the end", kHead, "[welcome]\nab\x1A\nmore\n", 2,
         "column 3: ^Z (1Ah), the end-of-file mark of DOS editors"},
        {"other control character", kHead, "[welcome]\nab\x01\n", 2,
         "column 3: control character 01h (^A)"},
        {"UTF-16 with a BOM", kHead, std::string("\xFF\xFE[\0w\0]\0\n\0", 10), 1,
         "the file is UTF-16 little-endian (it starts with a byte-order mark): save it as UTF-8"},
        {"UTF-16 without a BOM", kHead, std::string("[\0w\0]\0\n\0", 8), 1,
         "UTF-16 without a byte-order mark"},
        {"9-character base", kHead + kFile + "name = \"ABCDEFGHI\" # <-\n", "", 0,
         "is not a DOS 8.3 name"},
        {"drive", kHead + kFile + "name = \"C:X\" # <-\n", "", 0, "holds a path or drive"},
        {"device", kHead + kFile + "name = \"con.txt\" # <-\n", "", 0, "CON is a DOS device"},
        {"device number", kHead + kFile + "name = \"LPT1\" # <-\n", "", 0, "LPT1 is a DOS device"},
        {"clock", kHead + kFile + "name = \"CLOCK$.X\" # <-\n", "", 0, "CLOCK$ is a DOS device"},
        {"dot dot", kHead + kFile + "name = \"..\" # <-\n", "", 0, "is not a DOS 8.3 name"},
        {"5 variants",
         kHead + "[[variant]]\nname = \"1\"\n[[variant]]\nname = \"2\"\n[[variant]]\nname = \"3\"\n"
                 "[[variant]]\nname = \"4\"\n[[variant]] # <-\nname = \"5\"\n",
         "", 0, "a 5th variant: the installer offers at most 4"},
        {"variant not declared",
         kHead + "[[variant]]\nname = \"1\"\n[[variant]]\nname = \"2\"\n" + kFile +
             "variant = 3 # <-\n",
         "", 0, "variant 3 is not 0 (every variant) or a declared variant 1 to 2"},
        {"variant name too long",
         kHead + "[[variant]]\nname = \"" + std::string(64, 'v') + "\" # <-\n", "", 0,
         "has 64 characters, over 63"},
        {"syntax error", kHead + "[[file] # <-\nsource = \"x\"\n", "", 0, "expected ']'"},
        {"syntax error in value", kHead + "title = \"open # <-\n", "", 0, ""},
        {"unknown key", kHead + kFile + "sorce = \"x\" # <-\n", "", 0,
         "file: unknown key \"sorce\""},
        {"missing default_dir", "texts = \"texts.txt\" # <-\n", "", 0, "default_dir is required"},
        {"default_dir 80 bytes",
         "default_dir = 'C:\\" + std::string(77, 'D') + "' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "has 80 characters, over 79"},
        {"default_dir forbidden character", "default_dir = 'C:\\A+B' # <-\ntexts = \"texts.txt\"\n",
         "", 0, "default_dir holds '+'"},
        {"title too long", kHead + "title = \"" + std::string(41, 't') + "\" # <-\n", "", 0,
         "has 41 characters, over 40"},
        {"empty file", kHead + "[[file]]\nsource = \"files/empty.txt\" # <-\n", "", 0,
         "a file of length 0 cannot be carried"},
        {"required_kb over i16", "required_kb = 40000 # <-\n" + kHead, "", 0,
         "required_kb 40000 is not 0 to 32767"},
        {"required_kb word", "required_kb = \"lots\" # <-\n" + kHead, "", 0,
         "required_kb must be a number of KB or \"auto\""},
        {"storage word", kHead + kFile + "storage = \"zip\" # <-\n", "", 0,
         "storage \"zip\" is none of stored, packed, auto"},
        {"time before 1980", kHead + kFile + "time = 1979-12-31T23:59:59 # <-\n", "", 0,
         "between 1980 and 2107"},
        {"same name twice", kHead + kFile + "[[file]] # <-\nsource = \"files/readme.txt\"\n", "", 0,
         "name \"README.TXT\" is also installed by the file on line 3"},
        {"same name in one variant after another variant's",
         kHead + "[[variant]]\nname=\"a\"\n[[variant]]\nname=\"b\"\n" + kFile + "variant = 1\n" +
             kFile + "variant = 2\n[[file]] # <-\nsource = \"files/readme.txt\"\nvariant = 2\n",
         "", 0, "is also installed by the file on line 10"},
        {"revision name 13 characters",
         kHead + "[[revision]]\nname = \"DEMO 1.0 BETA\" # <-\nfiles = []\n", "", 0,
         "has 13 characters, over 12"},
        {"revision without files", kHead + "[[revision]]\nname = \"DEMO 1\"\nfiles = [] # <-\n", "",
         0, "has no files to recognise it by"},
        {"revision with folder and files",
         kHead + "[[revision]] # <-\nname = \"DEMO 1\"\nfolder = \"old\"\nfiles = []\n", "", 0,
         "give either folder or files"},
        {"revision crc too large",
         kHead + "[[revision]]\nname = \"D\"\nfiles = [ { name = \"A\", size = 1, crc = "
                 "0x1FFFFFFFF } ] # <-\n",
         "", 0, "crc must be 0 to 0xFFFFFFFF"},
        {"texts missing", "default_dir = 'C:\\DEMO'\ntexts = \"nothing.txt\" # <-\n", "", 0,
         "cannot be read (No such file or directory)"},
        {"character outside code page 437", kHead, "[welcome]\nok\nA tick \xE2\x9C\x93 here\n", 3,
         "character U+2713 has no code page 437 form"},
        {"text before a section", kHead, "## fine\n\nstray words\n[welcome]\n", 3,
         "text before the first section header"},
        {"unknown escape", kHead, "[welcome]\n100% sure\n", 2, "unknown escape \"% \""},
        {"lone percent at the end", kHead, "[welcome]\n\nfull 50%\n", 3, "lone '%'"},
        {"0xFF byte", kHead,
         "[welcome]\nnon\xC2\xA0"
         "breaking\n",
         2, "byte 0xFF"},
        {"tab", kHead, "[welcome]\n\tindented\n", 2, "column 1: a tab"},
        {"variant 5", kHead, "@variant 5\n[welcome]\n", 1,
         "@variant needs a variant number from 1 to 4"},
        {"variant twice", kHead + "[[variant]]\nname=\"a\"\n[[variant]]\nname=\"b\"\n",
         "@variant 2\n[a]\n@variant 2\n[b]\n", 3, "@variant 2 already given on line 1"},
        {"variant not declared in texts", kHead, "[welcome]\n@variant 2\n[dir]\n", 2,
         "@variant 2 but the manifest declares 0 variants"},
        {"variant without header", kHead, "[welcome]\n@variant 1\n", 2,
         "@variant 1 is not followed by a section header"},
        {"no sections", kHead, "## nothing\n", 1, "no message sections"},
        {"text block over 32767", kHead,
         "[welcome]\n" +
             [] {
                 std::string lines;
                 for (int index = 0; index < 700; ++index)
                     lines += std::string(49, 'x') + "\n";
                 return lines;
             }(),
         1, "over the 32767"},
        {"malformed UTF-8", kHead, "[welcome]\nbad \xC3 byte\n", 2, "is not valid UTF-8"},
        {"default_dir C:\\LONGNAME12345",
         "default_dir = 'C:\\LONGNAME12345' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "LONGNAME12345 would become LONGNAME"},
        {"default_dir C:\\LONGDIRECTORYNAME\\SUB",
         "default_dir = 'C:\\LONGDIRECTORYNAME\\SUB' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "LONGDIRECTORYNAME would become LONGDIRE"},
        {"default_dir c:\\lower\\dir",
         "default_dir = 'c:\\lower\\dir' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "c:\\lower\\dir would become C:\\LOWER\\DIR"},
        {"default_dir C:\\lower", "default_dir = 'C:\\lower' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "lower would become LOWER"},
        {"default_dir C:\\AB.CDEF", "default_dir = 'C:\\AB.CDEF' # <-\ntexts = \"texts.txt\"\n", "",
         0, "AB.CDEF would become AB.CDE"},
        {"default_dir C:\\ABCDEFGHI.XYZW",
         "default_dir = 'C:\\ABCDEFGHI.XYZW' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "ABCDEFGHI.XYZW would become ABCDEFGH.XYZ"},
        {"default_dir C:\\P.", "default_dir = 'C:\\P.' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "P. would become P"},
        {"default_dir C:\\MY APP", "default_dir = 'C:\\MY APP' # <-\ntexts = \"texts.txt\"\n", "",
         0, "MY APP would become MYAPP"},
        {"default_dir C:\\A.B.C", "default_dir = 'C:\\A.B.C' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "which DOS refuses as a folder name"},
        {"default_dir C:\\A,B", "default_dir = 'C:\\A,B' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "which DOS refuses as a folder name"},
        {"default_dir C:\\A|B", "default_dir = 'C:\\A|B' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "which DOS refuses as a folder name"},
        {"default_dir C:\\..", "default_dir = 'C:\\..' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "is no folder of its own"},
        {"default_dir C:\\E\\..\\Z", "default_dir = 'C:\\E\\..\\Z' # <-\ntexts = \"texts.txt\"\n",
         "", 0, "is no folder of its own"},
        {"default_dir C:\\DEMO\\", "default_dir = 'C:\\DEMO\\' # <-\ntexts = \"texts.txt\"\n", "",
         0, "ends in a backslash: write C:\\DEMO"},
        {"default_dir C:\\A\\\\B", "default_dir = 'C:\\A\\\\B' # <-\ntexts = \"texts.txt\"\n", "",
         0, "the installer refuses this path"},
        {"default_dir C:\\A:B", "default_dir = 'C:\\A:B' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "the installer refuses this path"},
        {"default_dir :X", "default_dir = ':X' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "the installer refuses this path"},
        {"default_dir C:\\XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
         "default_dir = 'C:\\XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX' # "
         "<-\ntexts = \"texts.txt\"\n",
         "", 0, "the installer refuses this path"},
        {"default_dir DEMO", "default_dir = 'DEMO' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "must begin with a drive, a colon and a backslash"},
        {"default_dir 1:\\DEMO", "default_dir = '1:\\DEMO' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "the drive must be a letter"},
        {"default_dir with a blank at the end",
         "default_dir = 'C:\\ ' # <-\ntexts = \"texts.txt\"\n", "", 0,
         "which DOS refuses as a folder name"},
        {"bullet", kHead, "[welcome]\nok\n  \xE2\x80\xA2 one\n", 3,
         "column 3: \xE2\x80\xA2 is code page 437 byte 07"},
        {"inverse bullet", kHead, "[welcome]\n\xE2\x97\x98\n", 2, "byte 08"},
        {"inverse circle", kHead, "[welcome]\nab\xE2\x97\x99\n", 2,
         "column 3: \xE2\x97\x99 is code page 437 byte 0A"},
        {"note", kHead, "[welcome]\n\xE2\x99\xAA la\n", 2,
         "column 1: \xE2\x99\xAA is code page 437 byte 0D"},
        {"variant name wider than the menu",
         kHead + "[[variant]]\nname = \"" + std::string(45, 'v') + "\" # <-\n", "", 0,
         "has 45 characters, over the 44 of the menu's column"},
        {"small letter without a capital", kHead + kFile + "name = \"\xC3\xA2.TXT\" # <-\n", "", 0,
         "holds the small letter \xC3\xA2, which DOS changes to A"},
        // é has a capital in the code page (É, 90h), but DOS makes E of it, not that.
        {"small letter DOS strips of its accent",
         kHead + kFile + "name = \"caf\xC3\xA9.TXT\" # <-\n", "", 0,
         "holds the small letter \xC3\xA9, which DOS changes to E"},
        {"name without a code page 437 form", kHead + kFile + "name = \"\xE2\x9C\x93.TXT\" # <-\n",
         "", 0, "character U+2713 has no code page 437 form"},
        {"folder with names that are not 8.3", kHead + "[[file]]\nfrom = \"long\" # <-\n", "", 0,
         "2 names are not DOS 8.3; carry each under a name of its own ([[file]] source = "
         "\"long/a long name.txt\" name = \"...\"; [[file]] source = \"long/toolongname.txt\" "
         "name = \"...\")"},
        {"folder with nothing matching",
         kHead + "[[file]]\nfrom = \"files\" # <-\nglob = \"*.zip\"\n", "", 0,
         "no regular file matching \"*.zip\" in the folder"},
        {"folder that does not exist", kHead + "[[file]]\nfrom = \"nothere\" # <-\n", "", 0,
         "the folder cannot be read (No such file or directory)"},
        {"source and from",
         kHead + "[[file]] # <-\nsource = \"files/readme.txt\"\nfrom = \"files\"\n", "", 0,
         "give either source (one file) or from (a folder)"},
        {"name with from", kHead + "[[file]]\nfrom = \"files\"\nname = \"X.TXT\" # <-\n", "", 0,
         "the files of a folder keep theirs"},
        {"folder file twice",
         kHead + kFile + "[[file]] # <-\nfrom = \"files\"\nglob = \"readme.*\"\n", "", 0,
         "name \"README.TXT\" is also installed by the file on line 3"},
    };
}

// Gives the line of the first "# <-", counted from 1, by counting the newlines before it. After
// kHead and kFile, four newlines precede an appended key, so the result is 5. The mark is a TOML
// comment and changes nothing for the parser; in the row with the unclosed title it falls inside
// the string, and this plain text search still finds it.
int marked_line(const std::string& text) {
    size_t at = text.find("# <-");
    // No mark gives 0, which no real line has. Rows with texts_line set have no mark and never get
    // here.
    if (at == std::string::npos) return 0;
    return static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
}

TEST(PackErrors, EachBadInputGivesOneLineWithItsLineAndWritesNothing) {
    for (const BadCase& each : bad_cases()) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        tool_test::write_demo(dir);
        test::write_file(dir / "files/empty.txt", "");
        mkdir((dir / "long").c_str(), 0755);
        test::write_file(dir / "long/ok.txt", "fine");
        test::write_file(dir / "long/toolongname.txt", "too long");
        test::write_file(dir / "long/a long name.txt", "a blank");
        test::write_file(dir / "bad.toml", each.manifest);
        if (!each.texts.empty()) test::write_file(dir / "texts.txt", each.texts);
        test::ProcessResult pack =
            test::run_instub({"pack", dir / "bad.toml", "-o", dir / "OUT.EXE"});
        EXPECT_EQ(pack.status, 1);
        // FILE:LINE: what, or FILE:LINE:COLUMN: what where the column is known.
        std::string prefix =
            each.texts_line != 0
                ? dir / "texts.txt" + ":" + std::to_string(each.texts_line) + ":"
                : dir / "bad.toml" + ":" + std::to_string(marked_line(each.manifest)) + ":";
        EXPECT_EQ(pack.err.substr(0, prefix.size()), prefix) << pack.err;
        EXPECT_NE(pack.err.find(each.expected), std::string::npos) << pack.err;
        EXPECT_EQ(std::count(pack.err.begin(), pack.err.end(), '\n'), 1) << pack.err;
        EXPECT_EQ(pack.err.back(), '\n');
        EXPECT_FALSE(test::file_exists(dir / "OUT.EXE"));
        for (const std::string& name : entries_of(dir.path()))
            EXPECT_EQ(name.find("OUT.EXE"), std::string::npos) << name;  // no temporary left
    }
}

// The output file exists before the run, and the manifest fails on a missing source. The old bytes
// must survive, so pack may not open or truncate the target before it has succeeded.
TEST(PackErrors, AFailedPackLeavesAnEarlierOutputAlone) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "OUT.EXE", "earlier");
    test::write_file(dir / "bad.toml", kHead + "[[file]]\nsource = \"files/none\"\n");
    EXPECT_EQ(test::run_instub({"pack", dir / "bad.toml", "-o", dir / "OUT.EXE"}).status, 1);
    EXPECT_EQ(test::read_file(dir / "OUT.EXE"), "earlier");
}

// The limit is 2047 * 512 = 1048064 bytes. One file of 600000 bytes stays below it, two make
// 1200000, so the second must be the one reported.
TEST(PackErrors, AnInstallerOverTheSizeLimitNamesTheFileThatPassesIt) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    // Noise leaves packing nothing to gain; data that shrinks well could bring both files under
    // the limit. The second argument differs, so the two files are not made from the same value.
    test::write_file(dir / "files/big1.bin", tool_test::noise_bytes(600000, 1));
    test::write_file(dir / "files/big2.bin", tool_test::noise_bytes(600000, 2));
    // Replaces the demo texts, which have sections of their own for each variant, because this
    // manifest declares no variants.
    test::write_file(dir / "texts.txt", "[welcome]\n");
    test::write_file(dir / "big.toml", kHead +
                                           "[[file]]\nsource = \"files/big1.bin\"\n"
                                           "[[file]]\nsource = \"files/big2.bin\"\n");
    test::ProcessResult pack = test::run_instub({"pack", dir / "big.toml", "-o", dir / "OUT.EXE"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err.substr(0, (dir / "big.toml:5: ").size()), dir / "big.toml:5: ") << pack.err;
    EXPECT_NE(pack.err.find("(2047 pages of 512) that every DOS loader takes"), std::string::npos)
        << pack.err;
    EXPECT_FALSE(test::file_exists(dir / "OUT.EXE"));
}

// Loads the demo manifest through the library instead of the command, to check the values in the
// plan that pack works from.
TEST(Manifest, RequiredKbAutoIsTheLargestVariantInWholeKb) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    // 40000 -> 40 KB, 20000 -> 20, 300 -> 1 (variant 1 only), 16385 -> 17.
    pack::Manifest manifest;
    std::string error;
    ASSERT_TRUE(pack::load_manifest(dir / "demo.toml", &manifest, &error)) << error;
    // Each file is rounded up to whole KB before adding. Rounding only the total of 76685 bytes
    // would give 75 instead of 78. Variant 2 lacks the 300-byte file and comes to 77, so the
    // larger variant 1 decides.
    EXPECT_EQ(manifest.plan.required_kb, 40 + 20 + 1 + 17);
    EXPECT_EQ(manifest.plan.variant_count, 2);
    // Revisions and their files share one flat table: entry 0 carries the marker and entry 1 is a
    // file. An ASSERT, because the checks below index into it.
    ASSERT_EQ(manifest.plan.revisions.size(), 4u);
    EXPECT_EQ(manifest.plan.revisions[0].marker, 1);
    EXPECT_EQ(manifest.plan.revisions[1].name, "DEMO.EXE");
    EXPECT_EQ(manifest.plan.revisions[1].size, 11u);
    EXPECT_EQ(manifest.plan.revisions[1].crc, 0x52C51600u);  // CRC-32 of "version one"
    // DOS time: hours from bit 11, minutes from bit 5, and seconds halved, so 10:20:30 ends in 15
    // and the value is 21135.
    EXPECT_EQ(manifest.plan.files[0].file_time, 10 << 11 | 20 << 5 | 15);
    // DOS date: years since 1980 from bit 9, month from bit 5, then the day. 1995-06-15 gives 15,
    // 6 and 15, which is 7887.
    EXPECT_EQ(manifest.plan.files[0].file_date, (1995 - 1980) << 9 | 6 << 5 | 15);
    // One manifest line per file, in the order of the files. Adding or removing a line above them
    // in demo.toml shifts these numbers.
    EXPECT_EQ(manifest.file_lines, (std::vector<int>{9, 11, 13, 17}));
}

TEST(Texts, AFinalCtrlZAsDosEditorsWriteItIsNoText) {
    pack::Texts texts;
    std::string error;
    ASSERT_TRUE(pack::parse_texts("[welcome]\r\nHello\r\n\x1A", "t.txt", &texts, &error)) << error;
    ASSERT_EQ(texts.sections.size(), 1u);
    EXPECT_EQ(texts.sections[0].lines, std::vector<std::string>{"Hello"});
    ASSERT_TRUE(pack::parse_texts("[welcome]\r\nHello\x1A", "t.txt", &texts, &error)) << error;
    EXPECT_EQ(texts.sections[0].lines, std::vector<std::string>{"Hello"});
}

// Parses one text that mixes the special cases, then checks the sections, the section each variant
// starts at, and the finished block.
TEST(Texts, LinesSectionsAndVariantStarts) {
    pack::Texts texts;
    std::string error;
    // Starts with a UTF-8 byte order mark and changes from CRLF to LF line ends halfway; neither
    // may show up in the parsed lines.
    const std::string source =
        "\xEF\xBB\xBF## comment\r\n"
        "\r\n"
        "[welcome]\r\n"
        "Gr\xC3\xBC\xC3\x9F dich, %!you\r\n"
        "\r\n"
        "middle\r\n"
        "\r\n"
        "\r\n"
        "## not a line\n"
        "@variant 3\n"
        "@variant 2\n"
        "[dir]\n"
        "[done]\n"
        "  [not a header\n";
    ASSERT_TRUE(pack::parse_texts(source, "t.txt", &texts, &error)) << error;
    ASSERT_EQ(texts.sections.size(), 3u);
    EXPECT_EQ(texts.sections[0].name, "welcome");
    // The two-byte UTF-8 forms of ü and ß become the single code page 437 bytes 81 and E1. The
    // blank line between the texts stays, while the blank lines after "middle" and the ## line go.
    // The escape %! is still unconverted at this stage.
    EXPECT_EQ(texts.sections[0].lines,
              (std::vector<std::string>{"Gr\x81\xE1 dich, %!you", "", "middle"}));
    // A header directly followed by another header is accepted and gives a section without lines.
    EXPECT_TRUE(texts.sections[1].lines.empty());
    // A bracket opens a header only at the start of the line. Here two blanks come first, so the
    // line is text and keeps its blanks.
    EXPECT_EQ(texts.sections[2].lines, (std::vector<std::string>{"  [not a header"}));
    // Index 0 is variant 1. The two @variant lines stacked above [dir] both start at section 1,
    // and variants 1 and 4, which have no line, fall back to section 0.
    EXPECT_EQ(texts.start_section, (std::array<size_t, 4>{0, 1, 1, 0}));
    // Variants 2 and 3 share a start section, so they share one offset in the block as well.
    EXPECT_EQ(texts.block.variant_text_start[1], texts.block.variant_text_start[2]);
    // 0xFF stands at the start of a variant's texts, so it cannot also be a character. That is why
    // a no-break space, which is FF in code page 437, is refused in the texts.
    EXPECT_EQ(texts.block.bytes[texts.block.variant_text_start[1]], 0xFF);
    EXPECT_EQ(texts.block.bytes.back(), 0);
}

// Checks names the way they are used, first through upper_dos_name and then through
// check_dos_name.
TEST(DosNames, PlainEightThreeNamesOnly) {
    struct Case {
        const char* name;
        bool good;
    };
    // Device names are refused with an extension too, as NUL.TXT shows, but only when the whole
    // part before the dot matches: CONFIG.SYS passes. COM takes one digit from 1 to 9, so COM0 and
    // COM10 are ordinary names. The byte 8E is a capital letter of code page 437 and is allowed.
    const Case cases[] = {
        {"A", true},         {"README.TXT", true}, {"12345678.123", true}, {"A-B_C~1.$$$", true},
        {"", false},         {"123456789", false}, {"A.1234", false},      {"A.B.C", false},
        {".PROFILE", false}, {"A.", false},        {"A B", false},         {"A\\B", false},
        {"A/B", false},      {"C:A", false},       {"A*", false},          {"A?", false},
        {"NUL", false},      {"NUL.TXT", false},   {"AUX", false},         {"PRN.X", false},
        {"COM1", false},     {"COM9.A", false},    {"COM0", true},         {"COM10", true},
        {"LPT3", false},     {"CONFIG.SYS", true}, {"A+B", false},         {"A;B", false},
        {"A\x01", false},    {"\x8E.TXT", true},
    };
    for (const Case& each : cases) {
        std::string why;
        // why receives the reason for a refusal and is printed when a row fails.
        EXPECT_EQ(pack::check_dos_name(pack::upper_dos_name(each.name), &why), each.good)
            << each.name << ": " << why;
    }
}

}  // namespace

namespace {

// The bar needs a terminal on standard error: script(1) gives the command one.
TEST(PackProgress, ABarOnATerminalForLargeInputsOnlyAndNotWithQuiet) {
    if (!test::file_exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
    test::TempDir dir;
    test::write_file(dir / "texts.txt", tool_test::kPlainTexts);
    test::write_file(dir / "big.txt", tool_test::text_bytes(3u << 19));
    test::write_file(dir / "big.toml",
                     "default_dir = 'C:\\A'\ntexts = \"texts.txt\"\n"
                     "[[file]]\nsource = \"big.txt\"\n");
    auto on_terminal = [&](const std::string& options) {
        return test::run_process({"/usr/bin/script", "-qec",
                                  std::string(INSTUB_PATH) + " pack " + dir / "big.toml" + " -o " +
                                      dir / "BIG.EXE" + options,
                                  "/dev/null"});
    };
    test::ProcessResult shown = on_terminal("");
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\rpacking [" + std::string(40, '#') + "] 100%"), std::string::npos)
        << shown.out;
    test::ProcessResult quiet = on_terminal(" --quiet");
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("packing"), std::string::npos) << quiet.out;
    // Not a terminal: nothing.
    test::ProcessResult piped = test::run_instub({"pack", dir / "big.toml", "-o", dir / "BIG.EXE"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("packing"), std::string::npos) << piped.err;
    EXPECT_EQ(test::run_instub({"verify", dir / "BIG.EXE"}).status, 0);
}

}  // namespace

namespace {

// Without --title the command must write the library's default stub byte for byte. With a title
// that does not fit, it must fail and write nothing.
TEST(StubCommand, WritesTheDefaultStubAndRefusesATitleThatDoesNotFit) {
    test::TempDir dir;
    test::ProcessResult plain = test::run_instub({"stub", "-o", dir / "STUB.EXE"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<uint8_t> expected = pack::default_stub();
    EXPECT_EQ(test::read_file(dir / "STUB.EXE"), std::string(expected.begin(), expected.end()));
    test::ProcessResult verify = test::run_instub({"verify", dir / "STUB.EXE"});
    // A stub alone is a program without a payload, so verify has to fail on it, and with that
    // reason.
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("no payload"), std::string::npos) << verify.out;

    struct Case {
        std::string title;
        const char* expected;
    };
    // One row for each way a title can fail: 41 characters against a field of 40, and a character
    // that code page 437 lacks.
    const Case cases[] = {{std::string(41, 'x'), "title of 41 characters is over 40"},
                          {"tick \xE2\x9C\x93", "character U+2713 has no code page 437 form"}};
    for (const Case& each : cases) {
        test::ProcessResult refused =
            test::run_instub({"stub", "-o", dir / "BAD.EXE", "--title", each.title});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(each.expected), std::string::npos) << refused.err;
        EXPECT_FALSE(test::file_exists(dir / "BAD.EXE"));
    }
}

}  // namespace

namespace {

// Entries of random names, sizes and CRCs pack to more than they hold: 2978 of them
// overflow the 65535 bytes one block may occupy, though their 65516 bytes fit.
TEST(PackErrors, ARevisionTableOverOneBlockIsRefusedAtTheRevision) {
    test::TempDir dir;
    test::write_file(dir / "texts.txt", "[welcome]\n");
    std::string manifest = kHead + "[[revision]]\nname = \"R\"\nfiles = [\n";
    // A fixed start value gives the same manifest on every run. It must not be 0, because xorshift
    // would then return 0 forever.
    uint32_t state = 2463534242u;
    // state is captured by reference; each call moves it on, so names, sizes and CRCs all come
    // from one sequence.
    auto next = [&state] {  // xorshift32: no pattern the packer could find
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The revision itself takes one entry, so 2977 files make 2978 entries of 22 bytes, 65516 in
    // all. One more would make 65538, and the table would be too large even unpacked.
    for (int index = 0; index < 2977; ++index) {
        std::string name;
        // Eight characters and an extension of three use the full 8.3 length. No device name has
        // eight characters, so a random name cannot be refused as one.
        for (int letter = 0; letter < 8; ++letter)
            name += kLetters[next() % 36];
        name += ".";
        // % 26 keeps to the letters at the front of kLetters, so extensions have no digits.
        for (int letter = 0; letter < 3; ++letter)
            name += kLetters[next() % 26];
        // Sizes and CRCs span the whole 32-bit range; a CRC above 0xFFFFFFFF would be refused
        // before the table is ever packed.
        manifest += "{ name = \"" + name + "\", size = " + std::to_string(next()) +
                    ", crc = " + std::to_string(next()) + " },\n";
    }
    test::write_file(dir / "rev.toml", manifest + "]\n");
    test::ProcessResult pack = test::run_instub({"pack", dir / "rev.toml", "-o", dir / "OUT.EXE"});
    EXPECT_EQ(pack.status, 1);
    std::string prefix = dir / "rev.toml:3: revision table packs to ";
    EXPECT_EQ(pack.err.substr(0, prefix.size()), prefix) << pack.err;
    EXPECT_FALSE(test::file_exists(dir / "OUT.EXE"));
}

}  // namespace

namespace {

TEST(PackSummary, SaysWhatWasBuiltMakesTheFolderAndHonoursSourceDateEpoch) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    // Without time = ..., so that the stamps come from the sources.
    test::write_file(dir / "m.toml",
                     "default_dir = 'C:\\DEMO'\ntexts = \"texts.txt\"\n[[file]]\n"
                     "source = \"files/readme.txt\"\n");
    test::write_file(dir / "texts.txt", tool_test::kPlainTexts);
    test::ProcessResult pack =
        test::run_instub({"pack", dir / "m.toml", "-o", dir / "out/deeper/I.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_NE(pack.out.find(dir / "out/deeper/I.EXE: "), std::string::npos) << pack.out;
    EXPECT_NE(pack.out.find("required_kb 40\n"), std::string::npos) << pack.out;
    EXPECT_NE(pack.out.find("  files: 1 file, 40,000 bytes, "), std::string::npos) << pack.out;
    EXPECT_NE(pack.out.find("  fits a floppy of 360 KB, 720 KB, 1.2 MB, 1.44 MB\n"),
              std::string::npos)
        << pack.out;
    EXPECT_EQ(test::run_instub({"pack", "-q", dir / "m.toml", "-o", dir / "Q.EXE"}).out, "");

    // The same sources at another modification time and in two time zones: with
    // SOURCE_DATE_EPOCH before both, the same bytes every time.
    auto packed = [&](const std::string& zone) {
        return test::run_process({"/usr/bin/env", "TZ=" + zone, "SOURCE_DATE_EPOCH=800000000",
                                  INSTUB_PATH, "pack", "-q", dir / "m.toml", "-o", "-"})
            .out;
    };
    std::string first = packed("UTC");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(packed("America/New_York"), first);
    tool_test::set_mtime(dir / "files/readme.txt", tool_test::local_seconds(2010, 1, 1, 0, 0, 0));
    EXPECT_EQ(packed("Asia/Tokyo"), first);
    // Without it, the stamp is the modification time in local time.
    EXPECT_NE(test::run_process(
                  {"/usr/bin/env", "TZ=UTC", INSTUB_PATH, "pack", "-q", dir / "m.toml", "-o", "-"})
                  .out,
              first);
    test::ProcessResult bad =
        test::run_process({"/usr/bin/env", "SOURCE_DATE_EPOCH=soon", INSTUB_PATH, "pack", "-q",
                           dir / "m.toml", "-o", dir / "B.EXE"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH \"soon\" is not a number of seconds since 1970"),
              std::string::npos)
        << bad.err;
}

}  // namespace

namespace {

// The offset before "offset N:" in a line, or -1.
long offset_in(const std::string& line) {
    size_t at = line.find(": offset ");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + 9));
}

// verify and extract name the same block for a damaged one, the second and third of a file
// too, not the file's record.
TEST(DamagedBlocks, VerifyAndExtractNameTheSameOffset) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    ASSERT_EQ(test::run_instub({"pack", "-q", dir / "demo.toml", "-o", dir / "I.EXE"}).status, 0);
    std::string installer = test::read_file(dir / "I.EXE");
    std::set<long> blocks;
    for (size_t position = 2000; position < 60000 && position + 1 < installer.size();
         position += 1500) {
        std::string damaged = installer;
        damaged[position] = static_cast<char>(damaged[position] ^ 0xFF);
        damaged[position + 1] = static_cast<char>(damaged[position + 1] ^ 0x5A);
        test::write_file(dir / "X.EXE", damaged);
        test::ProcessResult verify = test::run_instub({"verify", dir / "X.EXE"});
        if (verify.status == 0 || verify.out.find("packed block") == std::string::npos) continue;
        test::ProcessResult extract =
            test::run_instub({"extract", "-q", "--variant", "1", dir / "X.EXE",
                              dir / ("out" + std::to_string(position))});
        SCOPED_TRACE(verify.out + extract.err);
        EXPECT_EQ(extract.status, 1);
        EXPECT_EQ(offset_in(extract.err), offset_in(verify.out));
        blocks.insert(offset_in(verify.out));
    }
    EXPECT_GE(blocks.size(), 2u);  // more than the first block of a file
}

}  // namespace

namespace {

TEST(PackErrors, AManifestInUtf16IsNamedAsSuch) {
    test::TempDir dir;
    std::string utf16 = "\xFF\xFE";
    for (char each : std::string("default_dir = 'C:\\DEMO'\n")) {
        utf16 += each;
        utf16 += '\0';
    }
    test::write_file(dir / "m.toml", utf16);
    test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err, dir / "m.toml" +
                            ":1: the file is UTF-16 little-endian (it starts with a byte-order "
                            "mark): save it as UTF-8\n");
}

}  // namespace
