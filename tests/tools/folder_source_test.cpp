// folder_source_test.cpp: [[file]] entries that name a folder, and names written in UTF-8
// that the installer stores in code page 437.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/manifest.hpp"
#include "lib/payload_reader.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// Checks how manifest entries become installer files: a folder entry must give the same installer
// as its files listed singly, and UTF-8 names must arrive in code page 437. The folder tests build
// their manifests on head(), pointing at the demo's real files, while the name tests write small
// inputs into a temporary folder. Results are examined at three levels: the loaded plan, the
// packed payload and the extracted files.
const std::string kDemo = std::string(INSTUB_SOURCE_DIR) + "/examples/demo";

// The texts path starts with kDemo because these manifests are written to a temporary folder,
// where a relative path would not lead to the demo. The two plain keys must come first: in TOML, a
// key written after a [[variant]] header belongs to that table.
std::string head() {
    return "default_dir = 'C:\\LANTERN'\n"
           "texts = \"" +
           kDemo +
           "/texts.txt\"\n"
           "[[variant]]\nname = \"Full\"\n[[variant]]\nname = \"Minimal\"\n";
}

// The demo's three folders, each as one entry, with the demo's time stamp.
std::string folder_manifest() {
    std::string text = head();
    // The position in this array is also the variant number: common is 0 and so goes to both
    // variants, full is 1 and minimal is 2.
    const char* folders[] = {"common", "full", "minimal"};
    for (int index = 0; index < 3; ++index)
        text += "[[file]]\nfrom = \"" + kDemo + "/files/" + folders[index] +
                "\"\nvariant = " + std::to_string(index) + "\ntime = 1994-11-14T02:00:00\n";
    return text;
}

// The same files listed one by one, in the order a folder entry takes them.
std::string listed_manifest() {
    struct Listed {
        const char* folder;
        int variant;
        std::vector<const char*> names;
    };
    // The order matters, because the two installers are compared byte for byte. The file
    // lantern.ini appears under variants 1 and 2, which may each have their own file of the same
    // name.
    const Listed folders[] = {
        {"common", 0, {"config.exe", "keys.cfg", "lantern.exe", "license.txt", "readme.txt"}},
        {"full",
         1,
         {"lantern.fnt", "lantern.hlp", "lantern.ini", "logo.pcx", "ltfind.exe", "ltview.exe",
          "order.frm", "whatsnew.txt"}},
        {"minimal", 2, {"lantern.ini"}},
    };
    std::string text = head();
    for (const Listed& folder : folders)
        for (const char* name : folder.names)
            text += std::string("[[file]]\nsource = \"") + kDemo + "/files/" + folder.folder + "/" +
                    name + "\"\nvariant = " + std::to_string(folder.variant) +
                    "\ntime = 1994-11-14T02:00:00\n";
    return text;
}

TEST(FolderSource, PacksTheDemosFilesWithTheSameBytesAsTheListedEntries) {
    test::TempDir dir;
    test::write_file(dir / "folders.toml", folder_manifest());
    test::write_file(dir / "listed.toml", listed_manifest());
    test::ProcessResult folders =
        test::run_instub({"pack", dir / "folders.toml", "-o", dir / "FOLDERS.EXE"});
    ASSERT_EQ(folders.status, 0) << folders.err;
    test::ProcessResult listed =
        test::run_instub({"pack", dir / "listed.toml", "-o", dir / "LISTED.EXE"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // This holds only while the installer carries no trace of the manifest's name or of how its
    // entries were written. The explicit time in both manifests keeps the files' own time stamps
    // on the host out of the comparison.
    EXPECT_EQ(test::read_file(dir / "FOLDERS.EXE"), test::read_file(dir / "LISTED.EXE"));

    // And every file each variant installs is the demo's own, by name and bytes.
    pack::Manifest demo;
    // The demo's own manifest is a second witness: if the folder and listed forms were wrong in
    // the same way, the comparison above would still pass.
    std::string error;
    ASSERT_TRUE(pack::load_manifest(kDemo + "/demo.toml", &demo, &error)) << error;
    for (int variant = 1; variant <= 2; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        std::string out = dir / ("v" + std::to_string(variant));
        test::ProcessResult extract = test::run_instub(
            {"extract", "-q", dir / "FOLDERS.EXE", out, "--variant", std::to_string(variant)});
        ASSERT_EQ(extract.status, 0) << extract.err;
        for (const pack::FileEntry& file : demo.plan.files) {
            if (file.variant != 0 && file.variant != variant) continue;
            EXPECT_EQ(test::read_file(out + "/" + file.name),
                      std::string(file.data.begin(), file.data.end()))
                << file.name;
        }
    }
}

TEST(FolderSource, GlobChoosesFilesInAnyCaseAndTheEntrysStorageAppliesToEach) {
    test::TempDir dir;
    // The pattern is in capitals while the files on disk are in small letters, and the folder is
    // given with a trailing slash. Of the eight files in full, ltfind.exe and ltview.exe match.
    test::write_file(dir / "tools.toml", head() + "[[file]]\nfrom = \"" + kDemo +
                                             "/files/full/\"\nglob = \"*.EXE\"\nvariant = 1\n"
                                             "storage = \"stored\"\n");
    pack::Manifest manifest;
    std::string error;
    ASSERT_TRUE(pack::load_manifest(dir / "tools.toml", &manifest, &error)) << error;
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(manifest.plan.files.size(), 2u);
    EXPECT_EQ(manifest.plan.files[0].name, "LTFIND.EXE");
    EXPECT_EQ(manifest.plan.files[1].name, "LTVIEW.EXE");
    for (const pack::FileEntry& file : manifest.plan.files) {
        EXPECT_EQ(file.variant, 1);
        EXPECT_EQ(file.storage, pack::Storage::stored);
    }
}

// A folder as a product's files often come: the system's litter beside them, a subfolder,
// files to leave out. glob takes several patterns, brackets included, and exclude others.
TEST(FolderSource, GlobListsExcludeLitterAndSubfoldersAreEachHandled) {
    test::TempDir dir;
    mkdir((dir / "product").c_str(), 0755);
    mkdir((dir / "product/docs").c_str(), 0755);
    mkdir((dir / "product/old").c_str(), 0755);
    for (const char* name : {"A1.EXE", "B2.EXE", "C3.COM", "NOTES.TXT", "KEEP.DAT", "Thumbs.db",
                             "desktop.ini", ".DS_Store", ".hidden", "docs/MANUAL.TXT"})
        test::write_file(dir / "product/" + name, name);
    test::write_file(dir / "texts.txt", tool_test::kPlainTexts);
    auto manifest = [&](const std::string& entry) {
        return "default_dir = 'C:\\P'\ntexts = \"texts.txt\"\n[[file]]\nfrom = \"product\"\n" +
               entry;
    };
    struct Case {
        const char* label;
        std::string entry;
        std::vector<std::string> names;
        bool litter;  // litter that the patterns would take is left out with a note
    } cases[] = {
        {"everything but the litter and the folders",
         "exclude = [\"old\", \"docs\"]\n",
         {"A1.EXE", "B2.EXE", "C3.COM", "KEEP.DAT", "NOTES.TXT"},
         true},
        {"a list of patterns, one with brackets",
         "glob = [\"*.[ec][xo][em]\", \"notes.*\"]\n",
         {"A1.EXE", "B2.EXE", "C3.COM", "NOTES.TXT"},
         false},
        {"exclude as a list",
         "exclude = [\"*.exe\", \"k*\", \"old\", \"docs\"]\n",
         {"C3.COM", "NOTES.TXT"},
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::write_file(dir / "m.toml", manifest(each.entry));
        test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
        ASSERT_EQ(pack.status, 0) << pack.err;
        pack::Manifest loaded;
        std::string error;
        ASSERT_TRUE(pack::load_manifest(dir / "m.toml", &loaded, &error)) << error;
        std::vector<std::string> names;
        for (const pack::FileEntry& file : loaded.plan.files)
            names.push_back(file.name);
        EXPECT_EQ(names, each.names);
        EXPECT_EQ(pack.err.find("subfolder"), std::string::npos) << pack.err;
        EXPECT_EQ(pack.err.find(dir / "m.toml" +
                                ":4: note: file from \"product\": left out .DS_Store, .hidden, "
                                "Thumbs.db, desktop.ini, which the system and file managers "
                                "leave in folders") != std::string::npos,
                  each.litter)
            << pack.err;
    }
    // A subfolder that is not excluded is reported, and fails --werror.
    test::write_file(dir / "m.toml", manifest(""));
    test::ProcessResult pack =
        test::run_instub({"pack", "--werror", dir / "m.toml", "-o", dir / "J.EXE"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find(dir / "m.toml" +
                            ":4: error: file from \"product\": the subfolder \"docs\" is not "
                            "carried: the installer installs into one folder, so its files need "
                            "entries of their own ([[file]] from = \"product/docs\" puts them "
                            "beside these), or exclude it (exclude = \"docs\")"),
              std::string::npos)
        << pack.err;
    EXPECT_NE(pack.err.find("the subfolder \"old\""), std::string::npos) << pack.err;
    EXPECT_FALSE(test::file_exists(dir / "J.EXE"));
}

// Names as written in the manifest or on the host are UTF-8; the installer's are code page
// 437, upper-cased as DOS does where the code page has the capital (ü to Ü, ç to Ç).
TEST(CodePageNames, FileNamesAreStoredInCodePage437) {
    struct Case {
        const char* label;
        std::string entry;     // the [[file]] lines after source or from
        std::string expected;  // the stored name
    };
    const Case cases[] = {
        {"name given", "source = \"files/a.txt\"\nname = \"CAF\xC3\x89.TXT\"\n", "CAF\x90.TXT"},
        {"small letter with a capital", "source = \"files/a.txt\"\nname = \"caf\xC3\xBC.txt\"\n",
         "CAF\x9A.TXT"},
        {"host name",
         "source = \"files/\xC3\xA7"
         "a.txt\"\n",
         "\x80"
         "A.TXT"},
        {"host name in a folder", "from = \"accents\"\n",
         "\x9A"
         "BER.TXT"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        test::TempDir dir;
        mkdir((dir / "files").c_str(), 0755);
        mkdir((dir / "accents").c_str(), 0755);
        test::write_file(dir / "files/a.txt", "a");
        test::write_file(dir /
                             "files/\xC3\xA7"
                             "a.txt",
                         "ca");
        test::write_file(dir /
                             "accents/\xC3\xBC"
                             "ber.txt",
                         "uber");
        test::write_file(dir / "texts.txt", "[welcome]\nhi\n");
        test::write_file(dir / "m.toml",
                         "default_dir = 'C:\\X'\ntexts = \"texts.txt\"\n"
                         "[[file]]\n" +
                             each.entry);
        test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
        ASSERT_EQ(pack.status, 0) << pack.err;
        payload_reader::PayloadInfo info;
        payload_reader::Problem problem;
        ASSERT_TRUE(payload_reader::read_payload(dir / "I.EXE", payload_reader::Depth::everything,
                                                 &info, &problem))
            << problem.what;
        ASSERT_EQ(info.files.size(), 1u);
        EXPECT_EQ(payload_reader::field_text(info.files[0].record.name, kNameBytes), each.expected);
    }
}

TEST(CodePageNames, VariantRevisionAndDefaultDirTextsAreStoredInCodePage437) {
    test::TempDir dir;
    mkdir((dir / "files").c_str(), 0755);
    test::write_file(dir / "files/a.txt", "a");
    test::write_file(dir / "texts.txt", "[welcome]\nhi\n");
    // One accented name in each remaining place that takes text: the directory, a variant, a
    // revision and a revision's file. The plan is checked straight after loading, without packing.
    test::write_file(dir / "m.toml",
                     "default_dir = 'C:\\CAF\xC3\x89'\ntexts = \"texts.txt\"\n"
                     "[[variant]]\nname = \"Caf\xC3\xA9 complet\"\n"
                     "[[file]]\nsource = \"files/a.txt\"\n"
                     "[[revision]]\nname = \"CAF\xC3\x89 1.0\"\n"
                     "files = [ { name = \"CAF\xC3\x89.EXE\", size = 1, crc = 2 } ]\n");
    pack::Manifest manifest;
    std::string error;
    ASSERT_TRUE(pack::load_manifest(dir / "m.toml", &manifest, &error)) << error;
    EXPECT_EQ(manifest.plan.default_dir, "C:\\CAF\x90");
    // A variant's name is text to be shown, so it is converted but not upper-cased: the small
    // letter stays 0x82.
    EXPECT_EQ(manifest.plan.variant_name[0], "Caf\x82 complet");
    // One revision with one file gives two entries: the revision's name first, then the file it is
    // recognised by.
    ASSERT_EQ(manifest.plan.revisions.size(), 2u);
    EXPECT_EQ(manifest.plan.revisions[0].name, "CAF\x90 1.0");
    EXPECT_EQ(manifest.plan.revisions[1].name, "CAF\x90.EXE");
}

}  // namespace

namespace {

TEST(FolderSource, ARevisionFolderLeavesItsLitterOutToo) {
    test::TempDir dir;
    tool_test::write_demo(dir);
    test::write_file(dir / "old/.DS_Store", "finder");
    test::write_file(dir / "old/Thumbs.db", "explorer");
    test::write_file(dir / "texts.txt", tool_test::kPlainTexts);
    test::write_file(dir / "m.toml",
                     "default_dir = 'C:\\DEMO'\ntexts = \"texts.txt\"\n[[file]]\n"
                     "source = \"files/readme.txt\"\n[[revision]]\nname = \"1.0\"\n"
                     "folder = \"old\"\n");
    test::ProcessResult pack = test::run_instub({"pack", dir / "m.toml", "-o", dir / "I.EXE"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_NE(pack.err.find(dir / "m.toml" +
                            ":7: note: revision \"1.0\": folder \"old\": left out .DS_Store, "
                            "Thumbs.db, which the system and file managers leave in folders\n"),
              std::string::npos)
        << pack.err;
    pack::Manifest manifest;
    std::string error;
    ASSERT_TRUE(pack::load_manifest(dir / "m.toml", &manifest, &error)) << error;
    ASSERT_EQ(manifest.plan.revisions.size(), 2u);  // the group and DEMO.EXE alone
    EXPECT_EQ(manifest.plan.revisions[1].name, "DEMO.EXE");
}

}  // namespace
