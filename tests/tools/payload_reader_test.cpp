// payload_reader_test.cpp: verify and extract over damaged, cut and unsafe payloads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/payload_builder.hpp"
#include "lib/payload_reader.hpp"
#include "payload/container.hpp"
#include "payload/format.hpp"
#include "support/damaged_installers.hpp"
#include "support/test_support.hpp"
#include "tools/tool_fixture.hpp"

namespace {

// Copies by length, so NULs and high bytes in the test data come through.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

pack::FileEntry file_entry(const std::string& name, const std::string& data, pack::Storage storage,
                           int8_t variant = 0) {
    pack::FileEntry file;
    file.name = name;
    file.data = bytes_of(data);
    file.storage = storage;
    file.variant = variant;
    // DOS packs the hour from bit 11, the minute from bit 5 and the seconds halved below: 28
    // stands for 56. The tests of file times expect 12:34:56, so they must change with this value.
    file.file_time = 12 << 11 | 34 << 5 | 28;
    // The year is counted from 1980 and sits above the month and day: 16 << 9, 7 << 5 and 4 add up
    // to 8420.
    file.file_date = (1996 - 1980) << 9 | 7 << 5 | 4;
    return file;
}

// An update installer with a packed and a stored file; where its elements lie in the file.
struct Built {
    std::string bytes;
    // Layout offsets count from the payload's start, so a position in bytes is payload_offset plus
    // the layout's value.
    uint32_t payload_offset = 0;
    pack::PayloadLayout layout;
};

// Takes the builder's own path, payload first and then insertion into the default stub. A failure
// is recorded with EXPECT and doesn't stop the calling test.
Built build(const pack::PayloadPlan& plan) {
    Built built;
    std::string error;
    std::vector<uint8_t> payload = pack::build_payload(plan, &built.layout, &error);
    EXPECT_TRUE(error.empty()) << error;
    std::vector<uint8_t> installer = pack::insert_payload(pack::default_stub(), payload, &error);
    EXPECT_TRUE(error.empty()) << error;
    built.bytes.assign(installer.begin(), installer.end());
    // Read back from the finished installer, because the stub's header decides where the payload
    // begins.
    built.payload_offset = payload_offset(installer.data());
    return built;
}

// The tests below start from this plan and replace what they need. Its sizes appear in expected
// messages: the text block has 9 bytes for the section header, 3 for Hi and 3001 for the long
// line, which makes the 3013 named there.
pack::PayloadPlan update_plan() {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.text = pack::build_text_block({{"welcome", {"Hi", tool_test::text_bytes(3000)}}});
    plan.revisions = {{0, 0, "APP 1", 1}, {4, 0x12345678, "APP.EXE", 0}};
    // 20000 bytes need two packed pieces, of which the first decodes to 16384. The stored file has
    // 3000 bytes, the number the stored_size case repeats.
    plan.files = {file_entry("PACKED.TXT", tool_test::text_bytes(20000), pack::Storage::packed),
                  file_entry("STORED.BIN", tool_test::noise_bytes(3000, 3), pack::Storage::stored)};
    return plan;
}

std::string verify(const test::TempDir& dir, const std::string& bytes) {
    test::write_file(dir / "I.EXE", bytes);
    test::ProcessResult result = test::run_instub({"verify", dir / "I.EXE"});
    bool not_loaded = result.out.find(": DOS cannot load it: ") != std::string::npos ||
                      result.out.find(": DOS would start it ") != std::string::npos;
    bool ok = result.out.find("OK:") != std::string::npos;
    EXPECT_EQ(result.status, ok ? 0 : not_loaded ? 2 : 1) << result.out;
    return result.out;
}

TEST(Verify, APayloadCutShortIsReportedWhereItBreaks) {
    test::TempDir dir;
    Built built = build(update_plan());
    ASSERT_EQ(verify(dir, built.bytes).substr(0, 3), "OK:");
    const uint32_t base = built.payload_offset;
    const uint32_t packed_record = base + built.layout.file_records[0];
    const uint32_t stored_record = base + built.layout.file_records[1];
    const uint32_t end_record = base + built.layout.end_record;
    struct Case {
        const char* label;
        uint32_t cut;  // bytes kept
        uint32_t offset;
        const char* what;
    };
    const Case cases[] = {
        {"inside the MZ header", 20, 0, "too short for an MZ header"},
        {"inside the install header", base + 100, base, "the file ends before an install header"},
        {"inside the text block", base + built.layout.text_block + 5,
         base + built.layout.text_block, "text block"},
        {"inside the revision table", base + built.layout.revision_table + 3,
         base + built.layout.revision_table, "revision table"},
        {"before the first record", packed_record, packed_record, "the end record is missing"},
        {"inside the first record", packed_record + 20, packed_record, "the end record is missing"},
        {"inside packed data", packed_record + 28 + 100, packed_record + 28,
         "data run past the end of the file"},
        {"inside stored data", stored_record + 28 + 2999, stored_record + 28,
         "data run past the end of the file"},
        {"inside the end record", end_record + 27, end_record, "the end record is missing"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        std::string out =
            verify(dir, test::with_matching_mz_length(built.bytes.substr(0, each.cut)));
        std::string prefix = dir / "I.EXE" + ": offset " + std::to_string(each.offset) + ": ";
        EXPECT_EQ(out.substr(0, prefix.size()), prefix) << out;
        EXPECT_NE(out.find(each.what), std::string::npos) << out;
    }
    // Cut behind the payload by a byte: DOS loads what the file holds and starts it, so the
    // payload passes, with a warning.
    std::string out = verify(dir, built.bytes.substr(0, built.bytes.size() - 1));
    EXPECT_EQ(out.substr(0, out.find("OK:")),
              dir / "I.EXE" +
                  ": warning: the file is 1 bytes shorter than its length words say; DOS loads "
                  "what it holds and starts it\n")
        << out;
}

// The installer reads nothing beyond the MZ header area; verify names where the payload
// leaves it and where the area ends.
TEST(Verify, APayloadRunningIntoTheLoadImageIsReportedWhereItLeavesTheHeaderArea) {
    test::TempDir dir;
    const std::vector<uint8_t> stub = pack::default_stub();
    struct Case {
        const char* label;
        // Carries the damaged installer's bytes together with fault, the file offset at which
        // verify has to report the problem.
        damaged::Damaged installer;
        const char* what;
    };
    const Case cases[] = {
        {"end record missing", damaged::without_end_record(stub),
         "file record 4 lies past the MZ header area"},
        {"data into the image", damaged::data_into_image(stub),
         "bytes of data run past the MZ header area"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        const std::vector<uint8_t>& bytes = each.installer.bytes;
        std::string out = verify(dir, std::string(bytes.begin(), bytes.end()));
        std::string prefix =
            dir / "I.EXE" + ": offset " + std::to_string(each.installer.fault) + ": ";
        EXPECT_EQ(out.substr(0, prefix.size()), prefix) << out;
        EXPECT_NE(out.find(each.what), std::string::npos) << out;
        // The end of the area is computed from the header size in the damaged file itself, in
        // paragraphs of 16 bytes, so the test holds for a stub of another size.
        std::string area_end =
            "(which ends at offset " +
            std::to_string(16u * load_u16le(bytes.data() + mz::kHeaderParagraphsWord)) +
            ") into the load image";
        EXPECT_NE(out.find(area_end), std::string::npos) << out;
    }
}

TEST(Verify, DamagedBlocksAndWrongLengthsGiveTheFirstProblem) {
    test::TempDir dir;
    Built built = build(update_plan());
    const uint32_t base = built.payload_offset;
    const uint32_t packed_data = base + built.layout.file_records[0] + 28;
    const uint32_t text = base + built.layout.text_block;
    struct Case {
        const char* label;
        uint32_t at;
        uint8_t flip;  // XORed into the byte at
        // The offset expected in the report, which can differ from at. A damaged first code is
        // reported at the start of its block, and a negative size at the start of its record.
        uint32_t offset;
        const char* what;
    };
    // Bit 8 of a block's first code set makes it a code with no previous one.
    const Case cases[] = {
        {"first code of a packed file", packed_data + 1, 0x01, packed_data,
         "file \"PACKED.TXT\": the packed block does not decode to 16384 bytes (damaged LZW "
         "block: a code that is not defined yet, 2 bytes into the block, 0 decoded)"},
        {"first code of the text block", text + 1, 0x01, text,
         "text block does not decode to 3013 bytes (damaged LZW block: a code that is not "
         "defined yet, 2 bytes into the block, 0 decoded)"},
        {"magic", base + 2, 0x10, base, "no payload: the magic words are"},
        {"text_size high bit", base + install_header::text_size + 1, 0x80,
         base + install_header::text_size, "text_size"},
        {"negative revision_count", base + install_header::revision_count + 1, 0x80,
         base + install_header::revision_count, "revision_count -"},
        {"stored_size of the stored file one more", base + built.layout.file_records[1] + 4, 0x01,
         base + built.layout.file_records[1] + 4, "stored data of 3001 bytes for a file of 3000"},
        {"name of the stored file", base + built.layout.file_records[1] + 8, 'S' ^ '\\',
         base + built.layout.file_records[1] + 8,
         "name \"\\TORED.BIN\" is not a plain DOS file name"},
        {"negative size", base + built.layout.file_records[1] + 3, 0x80,
         base + built.layout.file_records[1], "negative size"},
    };
    // The flips rely on little-endian fields. 3000 is 0x0BB8, so flipping bit 0 of its low byte
    // gives 3001. Flipping 0x80 in a field's highest byte sets the sign bit, and 'S' ^ '\\' turns
    // the S of the name into a backslash.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        // A fresh copy for each case, so that one damaged byte is tested at a time.
        std::string bytes = built.bytes;
        bytes[each.at] = static_cast<char>(bytes[each.at] ^ each.flip);
        std::string out = verify(dir, bytes);
        std::string prefix = dir / "I.EXE" + ": offset " + std::to_string(each.offset) + ": ";
        EXPECT_EQ(out.substr(0, prefix.size()), prefix) << out;
        EXPECT_NE(out.find(each.what), std::string::npos) << out;
    }
}

TEST(Verify, APackedFileWhoseStoredSizeIsWrongIsCaught) {
    test::TempDir dir;
    Built built = build(update_plan());
    // Only the length field is changed and the packed data stay intact, so the error must come
    // from comparing the decoded pieces with stored_size.
    uint32_t field = built.payload_offset + built.layout.file_records[0] + file_record::stored_size;
    uint32_t stored = load_u32le(reinterpret_cast<const uint8_t*>(built.bytes.data()) + field);
    for (int32_t change : {-1, 1}) {
        std::string bytes = built.bytes;
        // The sum is unsigned: -1 converts to the largest 32-bit value and wraps round to stored -
        // 1.
        store_u32le(reinterpret_cast<uint8_t*>(bytes.data()) + field, stored + change);
        std::string out = verify(dir, bytes);
        // One less and the last piece needs a byte beyond the stated size; one more and a byte is
        // left over. Both directions have to be caught, since the pieces must fill stored_size
        // exactly.
        EXPECT_NE(out.find(change < 0 ? "packed data runs past its stored_size"
                                      : "packed data ends 1 bytes before its stored_size"),
                  std::string::npos)
            << out;
    }
}

TEST(Verify, RevisionTablesMustBeGroupsOfSafeFiles) {
    test::TempDir dir;
    struct Case {
        std::vector<pack::RevisionRecord> revisions;
        const char* what;
    };
    // The first entry must have marker 1, because a file entry needs a group to belong to.
    // Messages count entries from 1, so the second record is revision entry 2.
    const Case cases[] = {
        {{{0, 0, "A.EXE", 0}}, "revision entry 1: file entry before any group header"},
        // Groups without files are never recognised, but the installer handles them.
        {{{0, 0, "V1", 1}, {0, 0, "V2", 1}, {1, 2, "A", 0}}, "OK"},
        {{{0, 0, "V1", 1}}, "OK"},
        {{{0, 0, "V1", 1}, {1, 2, "..\\A", 0}},
         "revision entry 2: name \"..\\A\" is not a plain DOS file name"},
        {{{0, 0, "V1", 1}, {1, 2, "A", 7}}, "revision entry 2: marker 7 is not 0 or 1"},
    };
    for (const Case& each : cases) {
        pack::PayloadPlan plan = update_plan();
        plan.revisions = each.revisions;
        // build() expects no error, so the builder writes these tables as given and finding the
        // bad ones is left to verify.
        Built built = build(plan);
        std::string out = verify(dir, built.bytes);
        EXPECT_NE(out.find(each.what), std::string::npos) << out;
    }
}

TEST(Extract, RefusesUnsafeNamesAndWritesNothing) {
    // The names cover a parent directory, a drive, the root, a DOS device, a bare parent and a
    // forward slash. Each could lead outside the target or to something that is no ordinary file.
    for (const char* evil : {"..\\EVIL.TXT", "C:EVIL.TXT", "\\EVIL.TXT", "NUL", "..", "A/B"}) {
        SCOPED_TRACE(evil);
        test::TempDir dir;
        pack::PayloadPlan plan = update_plan();
        // The good file comes first, so a tool that checked each name just before writing it would
        // leave GOOD.TXT behind. All names have to be checked before the first write.
        plan.files = {file_entry("GOOD.TXT", "good", pack::Storage::stored),
                      file_entry(evil, "evil", pack::Storage::stored)};
        Built built = build(plan);
        test::write_file(dir / "I.EXE", built.bytes);
        // The target lies two levels down, so a name that climbs out of it would land in sub or in
        // dir, where the checks below look, and still inside the temporary directory.
        mkdir((dir / "sub").c_str(), 0755);
        test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "sub/out"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("is not a plain DOS file name"), std::string::npos) << result.err;
        EXPECT_FALSE(test::file_exists(dir / "sub/out/GOOD.TXT"));
        EXPECT_FALSE(test::file_exists(dir / "sub/EVIL.TXT"));
        EXPECT_FALSE(test::file_exists(dir / "EVIL.TXT"));
        // Extracted names are printed on success; a refused run prints none, not even the good
        // one.
        EXPECT_EQ(result.out, "");
    }
}

TEST(Extract, DoesNotWriteThroughALinkInTheTarget) {
    test::TempDir dir;
    pack::PayloadPlan plan = update_plan();
    plan.files = {file_entry("GOOD.TXT", "new contents", pack::Storage::stored)};
    Built built = build(plan);
    test::write_file(dir / "I.EXE", built.bytes);
    test::write_file(dir / "outside.txt", "keep me");
    mkdir((dir / "out").c_str(), 0755);
    // The link has the very name the payload's file will take, so opening that name for writing in
    // the ordinary way would overwrite outside.txt.
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (dir / "out/GOOD.TXT").c_str()), 0);
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    // A symbolic link in the way makes the extraction fail. It is not replaced, unlike the hard
    // link in the next test.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("file \"GOOD.TXT\": cannot be created"), std::string::npos)
        << result.err;
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "keep me");
}

// A hard link in the target shares its data with a file elsewhere: the new file takes the
// name's place, and the other file keeps its contents.
TEST(Extract, ReplacesAHardLinkInTheTargetWithoutWritingThroughIt) {
    test::TempDir dir;
    pack::PayloadPlan plan = update_plan();
    plan.files = {file_entry("GOOD.TXT", "new contents", pack::Storage::stored)};
    Built built = build(plan);
    test::write_file(dir / "I.EXE", built.bytes);
    test::write_file(dir / "outside.txt", "keep me");
    mkdir((dir / "out").c_str(), 0755);
    ASSERT_EQ(link((dir / "outside.txt").c_str(), (dir / "out/GOOD.TXT").c_str()), 0);
    // A hard link looks like an ordinary file, so here the extraction must succeed, and the two
    // reads below show which file received the new data.
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::read_file(dir / "out/GOOD.TXT"), "new contents");
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "keep me");
}

// The installer named on the command line may be a link: the user chose it.
TEST(PayloadReader, AnInstallerNamedThroughALinkIsRead) {
    test::TempDir dir;
    Built built = build(update_plan());
    test::write_file(dir / "I.EXE", built.bytes);
    ASSERT_EQ(symlink((dir / "I.EXE").c_str(), (dir / "LINK.EXE").c_str()), 0);
    // verify, list and extract are each run through the link, as each of them has to open the
    // installer. Links are refused in the target, not here.
    test::ProcessResult verified = test::run_instub({"verify", dir / "LINK.EXE"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.substr(0, 3), "OK:");
    test::ProcessResult listed = test::run_instub({"list", dir / "LINK.EXE"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("STORED.BIN"), std::string::npos) << listed.out;
    test::ProcessResult extracted = test::run_instub({"extract", dir / "LINK.EXE", dir / "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // noise_bytes gives the same data for the same arguments, so this call reproduces what
    // update_plan() stored.
    EXPECT_EQ(test::read_file(dir / "out/STORED.BIN"), tool_test::noise_bytes(3000, 3));
}

TEST(Extract, ADamagedFileLeavesNothingOfTheExtractionBehind) {
    pack::PayloadPlan plan = update_plan();
    // The damaged file stands between two intact ones: the first is already decoded when the
    // damage is met, and the last is not reached.
    plan.files = {file_entry("FIRST.TXT", "first", pack::Storage::stored),
                  file_entry("PACKED.TXT", tool_test::text_bytes(40000), pack::Storage::packed),
                  file_entry("LAST.TXT", "last", pack::Storage::stored)};
    Built built = build(plan);
    // A byte of the packed file's second block changed: its first piece decodes, so the
    // damage is met only after part of the file was written.
    size_t packed_data = built.payload_offset + built.layout.file_records[1] + 28;
    // Data run up to the next record without a gap, so that record's offset marks their end.
    size_t packed_end = built.payload_offset + built.layout.file_records[2];
    // 40000 bytes make pieces of 16384, 16384 and 7232. If they pack about equally well, the
    // second covers roughly 41 to 82 percent of the data, so the byte at three quarters falls
    // inside it.
    built.bytes[packed_data + (packed_end - packed_data) * 3 / 4] ^= 0x5A;
    test::TempDir dir;
    test::write_file(dir / "I.EXE", built.bytes);
    mkdir((dir / "out").c_str(), 0755);
    // An older file with the first entry's name shows whether that entry, though decoded without
    // error, was put in place too early.
    test::write_file(dir / "out/FIRST.TXT", "an earlier first");
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("file \"PACKED.TXT\": "), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The old file alone may remain: no new file, no half-written one and no temporary name.
    EXPECT_EQ(test::names_in(dir / "out"), std::vector<std::string>{"FIRST.TXT"});
    EXPECT_EQ(test::read_file(dir / "out/FIRST.TXT"), "an earlier first");
}

TEST(Extract, ReplacesFilesOfTheNameInAnyCaseWithoutWritingThroughHardLinks) {
    pack::PayloadPlan plan = update_plan();
    plan.files = {file_entry("README.TXT", "new read-me", pack::Storage::packed),
                  file_entry("LINKED.TXT", "new linked", pack::Storage::stored)};
    Built built = build(plan);
    test::TempDir dir;
    test::write_file(dir / "I.EXE", built.bytes);
    mkdir((dir / "out").c_str(), 0755);
    // The same name in lower case is one file to DOS but two to a host that tells case apart, so
    // the tool must look for it without regard to case.
    test::write_file(dir / "out/readme.txt", "old read-me");
    test::write_file(dir / "outside.txt", "keep me");
    ASSERT_EQ(link((dir / "outside.txt").c_str(), (dir / "out/LINKED.TXT").c_str()), 0);
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The output lists the names as the payload has them, in payload order, even where the file on
    // disk keeps another spelling.
    EXPECT_EQ(result.out, "README.TXT\nLINKED.TXT\n");
    // The replaced file keeps its lower-case name, and no README.TXT appears beside it.
    EXPECT_EQ(test::names_in(dir / "out"), (std::vector<std::string>{"LINKED.TXT", "readme.txt"}));
    EXPECT_EQ(test::read_file(dir / "out/readme.txt"), "new read-me");
    EXPECT_EQ(test::read_file(dir / "out/LINKED.TXT"), "new linked");
    EXPECT_EQ(test::read_file(dir / "outside.txt"), "keep me");
    // The replaced file gets the time stored in its record, read as local time, not the time of
    // the extraction.
    EXPECT_EQ(tool_test::mtime_of(dir / "out/readme.txt"),
              tool_test::local_seconds(1996, 7, 4, 12, 34, 56));
}

// Files decoded so far are held open until the end; past what the descriptor limit leaves,
// the rest go through temporary names, and either way each file ends under its own name.
TEST(Extract, MoreFilesThanDescriptorsLeftAllTakeTheirNames) {
    pack::PayloadPlan plan = update_plan();
    plan.files.clear();
    std::vector<std::string> expected;
    // 40 files are well over the 16 that can be held open, so both ways of finishing a file are
    // used. Even numbers are stored and odd ones packed, which mixes both kinds on each side of
    // the limit.
    for (int index = 0; index < 40; ++index) {
        std::string name = "F" + std::to_string(index) + ".TXT";
        plan.files.push_back(file_entry(name, "file " + std::to_string(index),
                                        index % 2 ? pack::Storage::packed : pack::Storage::stored));
        expected.push_back(name);
    }
    // The directory listing is compared in byte order, where F10.TXT comes before F2.TXT, unlike
    // the order of creation.
    std::sort(expected.begin(), expected.end());
    Built built = build(plan);
    test::TempDir dir;
    test::write_file(dir / "I.EXE", built.bytes);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = 80;  // 16 left for open files after the margin of 64
    // The tool runs as a child process and inherits the limit. Only the soft limit is lowered,
    // because an ordinary process could not raise the hard one again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    // Restored before the result is checked, so that a failed check can't leave the low limit in
    // force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::names_in(dir / "out"), expected);
    // Each file has its own number as contents, so two files that ended up under each other's
    // names would be noticed.
    for (int index = 0; index < 40; ++index)
        EXPECT_EQ(test::read_file(dir / "out/F" + std::to_string(index) + ".TXT"),
                  "file " + std::to_string(index));
}

// A name with code page 437 bytes lands under the host form the installer gives it (its
// UTF-8, upper-cased as DOS does), and replaces a file of that name in another case.
TEST(Extract, CodePageNamesTakeTheInstallersHostForm) {
    pack::PayloadPlan plan = update_plan();
    // In code page 437, 0x90 is a capital E with acute and 0x81 a small u with umlaut, so the
    // second name also tests upper-casing outside ASCII. Its literal is split because B and E
    // would be read as hex digits of the escape.
    plan.files = {file_entry("CAF\x90.TXT", "new", pack::Storage::stored),
                  file_entry("\x81"
                             "BER.TXT",
                             "uber", pack::Storage::packed)};
    Built built = build(plan);
    test::TempDir dir;
    test::write_file(dir / "I.EXE", built.bytes);
    mkdir((dir / "out").c_str(), 0755);
    // The accented letter is already a capital here and the ASCII letters are small, so the match
    // has to work on the converted name while ignoring case.
    test::write_file(dir / "out/caf\xc3\x89.txt", "old");
    test::ProcessResult result = test::run_instub({"extract", dir / "I.EXE", dir / "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The existing file keeps its spelling. The new one gets the capital U with umlaut, the bytes
    // C3 9C in UTF-8.
    EXPECT_EQ(test::names_in(dir / "out"), (std::vector<std::string>{"caf\xc3\x89.txt",
                                                                     "\xc3\x9c"
                                                                     "BER.TXT"}));
    EXPECT_EQ(test::read_file(dir / "out/caf\xc3\x89.txt"), "new");
    EXPECT_EQ(test::read_file(dir / "out/\xc3\x9c"
                                    "BER.TXT"),
              "uber");
}

TEST(Extract, VariantsSelectTheirFilesAndUnofferedOnesAreRefused) {
    test::TempDir dir;
    pack::PayloadPlan plan = update_plan();
    plan.variant_count = 3;
    // Variants 0 and -1 mark files that go with each choice, 1 and 3 belong to one variant, and 4
    // lies beyond the three offered, so that file is never extracted.
    plan.files = {file_entry("ALL.TXT", "all", pack::Storage::stored, 0),
                  file_entry("NEG.TXT", "negative", pack::Storage::stored, -1),
                  file_entry("ONE.TXT", "one", pack::Storage::packed, 1),
                  file_entry("THREE.TXT", "three", pack::Storage::stored, 3),
                  file_entry("FOUR.TXT", "never", pack::Storage::stored, 4)};
    Built built = build(plan);
    test::write_file(dir / "I.EXE", built.bytes);
    struct Case {
        const char* variant;
        const char* listed;
    };
    // Variant 2 has no file of its own and still gets the two common ones.
    const Case cases[] = {{"1", "ALL.TXT\nNEG.TXT\nONE.TXT\n"},
                          {"2", "ALL.TXT\nNEG.TXT\n"},
                          {"3", "ALL.TXT\nNEG.TXT\nTHREE.TXT\n"}};
    for (const Case& each : cases) {
        // Each variant gets its own target, so files from an earlier round can't hide a missing
        // one.
        std::string out = dir / (std::string("v") + each.variant);
        test::ProcessResult result =
            test::run_instub({"extract", dir / "I.EXE", out, "--variant", each.variant});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, each.listed);
    }
    EXPECT_EQ(test::read_file(dir / "v1/ONE.TXT"), "one");
    EXPECT_EQ(tool_test::mtime_of(dir / "v1/ONE.TXT"),
              tool_test::local_seconds(1996, 7, 4, 12, 34, 56));
    // A file for variant 4 exists in the payload, but variant_count is what decides. The refusal
    // comes before the target directory is created.
    test::ProcessResult refused =
        test::run_instub({"extract", dir / "I.EXE", dir / "v4", "--variant", "4"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("variant 4 is not offered (variants 1 to 3)"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(test::file_exists(dir / "v4"));
}

TEST(Verify, AFileWithoutPayloadOrNotMzIsRefused) {
    test::TempDir dir;
    std::vector<uint8_t> stub = pack::default_stub();
    // The stub that build() uses, here without a payload: a valid MZ program that must be told
    // apart from a file that is no MZ program at all.
    std::string out = verify(dir, std::string(stub.begin(), stub.end()));
    EXPECT_NE(out.find("no payload"), std::string::npos) << out;
    out = verify(dir, std::string(100, 'x'));
    EXPECT_NE(out.find("offset 0: not an MZ executable"), std::string::npos) << out;
    // Called directly, since verify() would first create the file it checks.
    test::ProcessResult missing = test::run_instub({"verify", dir / "NONE.EXE"});
    EXPECT_EQ(missing.status, 1);
}

TEST(PayloadReader, SectionsShowWhichVariantsFindThem) {
    pack::PayloadPlan plan = update_plan();
    plan.variant_count = 2;
    // Variant 1 starts its search at section 0 and variant 2 at section 1. Each finds the first
    // section of a name from there on, so they get different dir sections and share welcome.
    plan.text = pack::build_text_block(
        {{"dir", {"one"}}, {"dir", {"two"}}, {"welcome", {}}, {"dir", {"shared"}}}, {0, 1, 0, 0});
    Built built = build(plan);
    test::TempDir dir;
    test::write_file(dir / "I.EXE", built.bytes);
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    // Reads the payload in this process and not through the tool, because the test needs the
    // parsed sections and not printed text.
    ASSERT_TRUE(payload_reader::read_payload(dir / "I.EXE", payload_reader::Depth::records, &info,
                                             &problem))
        << problem.what;
    std::vector<payload_reader::SectionInfo> sections = payload_reader::sections_of(info);
    // The two sections called dir before the last one don't merge with it; each section is listed
    // separately, in block order.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].variants, (std::vector<int>{1}));
    EXPECT_EQ(sections[1].variants, (std::vector<int>{2}));
    EXPECT_EQ(sections[2].variants, (std::vector<int>{1, 2}));
    // The last dir section lies behind an earlier one for both variants, so neither search reaches
    // it and its list is empty.
    EXPECT_TRUE(sections[3].variants.empty());
    EXPECT_EQ(sections[0].lines.size(), 1u);
    // A section with a name and no lines is still listed, with an empty set of lines.
    EXPECT_EQ(sections[2].lines.size(), 0u);
}

}  // namespace
