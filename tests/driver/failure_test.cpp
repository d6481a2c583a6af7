// failure_test.cpp: every way a file can fail to be installed ends the extraction with
// " [error]" on its line, removes what was written of it, writes nothing outside the target
// and waits for Enter or Esc; the name check on its own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "driver/entry.hpp"
#include "driver/extract_support.hpp"
#include "driver/names.hpp"
#include "support/damaged_installers.hpp"

namespace {

using extract_test::file_entry;
using extract_test::Installation;
using extract_test::padded;
using extract_test::window_row;
using pack::Storage;

const std::vector<std::string> kFourLines = {"Installing:", "", "", ""};

// A payload of three files around the place where things go wrong.
pack::PayloadPlan three_files() {
    pack::PayloadPlan plan;
    plan.files = {file_entry("FIRST.TXT", extract_test::pattern_bytes(3000, 1), Storage::stored),
                  file_entry("SECOND.BIN", extract_test::noise_bytes(20000, 2), Storage::packed),
                  file_entry("THIRD.TXT", extract_test::pattern_bytes(10, 3), Storage::stored)};
    return plan;
}

// What every failure leaves: the result, the waited-for key, the error line at the row, no
// " [ok]" after the files that were complete, and exactly those files in the target.
void expect_failure_after(Installation& installation, ExtractResult result,
                          const pack::PayloadPlan& plan, size_t complete_files,
                          const std::string& failed_line) {
    EXPECT_EQ(result, ExtractResult::failed);
    EXPECT_EQ(host::key_reads(), 1u);  // the acknowledgement
    std::map<std::string, std::string> expected;
    for (size_t index = 0; index < complete_files; ++index) {
        expected[plan.files[index].name] = extract_test::text_of(plan.files[index].data);
        EXPECT_EQ(window_row(static_cast<int>(5 + index)),
                  padded("  " + plan.files[index].name + " [ok]"));
    }
    EXPECT_EQ(window_row(static_cast<int>(5 + complete_files)), padded(failed_line + " [error]"));
    EXPECT_EQ(window_row(static_cast<int>(6 + complete_files)), padded(""));
    EXPECT_EQ(installation.installed(), expected);
    std::vector<std::string> outside = extract_test::tree_of(installation.root());
    EXPECT_EQ(outside.size(), 2 + expected.size()) << "only OWN.EXE, TARGET and its files";
}

// The payload cut at every record boundary, inside every record and inside the data of each
// file (stored, and packed in either of its two blocks): the files before the cut are
// complete, the one cut is gone, and the extraction never reads on.
TEST(ExtractFailure, PayloadCutAnywhereFailsAtTheCut) {
    Installation reference;
    pack::PayloadPlan plan = three_files();
    ASSERT_TRUE(reference.build(plan));
    const pack::PayloadLayout layout = reference.layout();
    const std::vector<uint8_t> whole = reference.payload();

    struct Cut {
        uint32_t at;
        size_t complete_files;
        std::string line;  // the failed line, without " [error]"
    };
    std::vector<Cut> cuts;
    std::vector<uint32_t> records = layout.file_records;
    records.push_back(layout.end_record);
    for (size_t index = 0; index < records.size(); ++index) {
        for (uint32_t into : {0u, 1u, 27u})
            cuts.push_back({records[index] + into, index, "  "});
        if (index + 1 == records.size()) break;
        uint32_t data = records[index] + 28;
        uint32_t data_end = records[index + 1];
        std::string line = "  " + plan.files[index].name;
        for (uint32_t at : {data, data + 1, (data + data_end) / 2, data_end - 1})
            cuts.push_back({at, index, line});
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut.at));
        Installation installation;
        ASSERT_TRUE(installation.build(plan));
        installation.write_payload(std::vector<uint8_t>(whole.begin(), whole.begin() + cut.at));
        installation.begin("enter", kFourLines);
        ExtractResult result = installation.extract(0);
        expect_failure_after(installation, result, plan, cut.complete_files, cut.line);
    }
}

// Field damage, patched into a good payload at the second record.
TEST(ExtractFailure, DamagedRecordsAreNeverTakenAsData) {
    struct Damage {
        const char* label;
        uint16_t offset;             // in the record, or from the data's start when in_data
        std::vector<uint8_t> bytes;  // none: the record's own stored_size plus stored_size_change
        bool in_data;
        int32_t stored_size_change;
    };
    const std::vector<Damage> damages = {
        {"negative size", 0, {0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
        {"negative stored_size", 4, {0x00, 0x00, 0x00, 0x80}, false, 0},
        {"stored_size one short", 4, {}, false, -1},
        {"stored_size one long", 4, {}, false, +1},
        {"stored_size zero for packed data", 4, {0, 0, 0, 0}, false, 0},
        {"first code not a byte", 0, {0xFF, 0xFF}, true, 0},
        {"code past the next free code", 0, {0x41, 0xFE, 0xFF}, true, 0},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        Installation installation;
        pack::PayloadPlan plan = three_files();
        ASSERT_TRUE(installation.build(plan));
        std::vector<uint8_t> bytes = installation.payload();
        uint32_t record = installation.layout().file_records[1];
        uint32_t at = record + damage.offset + (damage.in_data ? 28 : 0);
        std::vector<uint8_t> patch = damage.bytes;
        if (patch.empty()) {
            int32_t stored_size = static_cast<int32_t>(load_u32le(bytes.data() + record + 4));
            patch.resize(4);
            store_u32le(patch.data(),
                        static_cast<uint32_t>(stored_size + damage.stored_size_change));
        }
        std::copy(patch.begin(), patch.end(), bytes.begin() + at);
        installation.write_payload(bytes);
        installation.begin("esc", kFourLines);
        ExtractResult result = installation.extract(0);
        expect_failure_after(installation, result, plan, 1, "  SECOND.BIN");
    }
}

// A skipped record is checked too: a negative stored_size would seek backwards and read the
// same records again for ever.
TEST(ExtractFailure, ASkippedRecordWithANegativeStoredSizeFails) {
    Installation installation;
    pack::PayloadPlan plan = three_files();
    plan.files[1].variant = 2;
    ASSERT_TRUE(installation.build(plan));
    std::vector<uint8_t> bytes = installation.payload();
    store_u32le(bytes.data() + installation.layout().file_records[1] + 4,
                static_cast<uint32_t>(-28 - 3000 - 28));
    installation.write_payload(bytes);
    installation.begin("enter", kFourLines);
    ExtractResult result = installation.extract(0);
    expect_failure_after(installation, result, plan, 1, "  SECOND.BIN");
}

// What a whole installer run with four Enters left: its status, the screen at the fourth
// key read, and the files in C:\GAME.
struct WholeRun {
    int16_t status;
    uint32_t key_reads;
    std::string last_screen;
    std::vector<std::string> installed;
};

// Runs the installer bytes from D:\INSTALL.EXE with C: mapped; read_limit_offset as in
// host::RunSettings.
WholeRun run_whole_installer(const std::vector<uint8_t>& bytes, uint32_t read_limit_offset) {
    WholeRun result{};
    test::TempDir dir;
    std::filesystem::create_directory(dir / "C");
    std::filesystem::create_directory(dir / "shots");
    test::write_file(dir / "INSTALL.EXE", std::string(bytes.begin(), bytes.end()));
    host::clear_drives();
    std::string error;
    EXPECT_TRUE(host::map_drive('C', dir / "C", &error)) << error;
    host::set_program("D:\\INSTALL.EXE", dir / "INSTALL.EXE");
    host::RunSettings settings;
    EXPECT_TRUE(host::parse_key_script("enter enter enter enter", &settings.keys, &error)) << error;
    settings.snapshot_dir = dir / "shots";
    settings.read_limit_offset = read_limit_offset;
    host::begin_run(settings);
    const char* arguments[] = {"D:\\INSTALL.EXE"};
    result.status = installer_main(1, arguments);
    far_free(&g_state.text_block);  // what DOS gives back when the program ends
    host::end_run();
    result.key_reads = host::key_reads();
    result.last_screen = test::read_file(dir / "shots/0004.txt");
    if (std::filesystem::exists(dir / "C/GAME"))
        for (const auto& [name, contents] : extract_test::files_in(dir / "C/GAME"))
            result.installed.push_back(name);
    host::set_program("", "");
    return result;
}

// A payload that runs on past the MZ header area would be read from the stub's load
// image: the whole installer run sees the payload end at the area's end, so the record or
// the file that would come from the image fails like a cut one.
TEST(ExtractFailure, NothingIsReadPastTheHeaderArea) {
    const std::vector<uint8_t> stub = pack::default_stub();
    struct Case {
        const char* label;
        damaged::Damaged installer;
        std::string failed_line;
        std::vector<std::string> installed;
    };
    const Case cases[] = {
        {"end record missing",
         damaged::without_end_record(stub),
         "  ",
         {"FIRST.TXT", "SECOND.TXT", "THIRD.TXT"}},
        {"data into the image",
         damaged::data_into_image(stub),
         "  THIRD.TXT",
         {"FIRST.TXT", "SECOND.TXT"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.label);
        WholeRun run = run_whole_installer(each.installer.bytes, 0);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.key_reads, 4u);  // the last one acknowledges the error
        EXPECT_NE(run.last_screen.find(padded(each.failed_line + " [error]")), std::string::npos)
            << run.last_screen;
        EXPECT_EQ(run.installed, each.installed);
    }
}

// A whole installer whose own file stops delivering in the middle of a file's data, though
// DOS gives it its whole length: the read there returns fewer bytes, the next none. The file
// being read ends in " [error]" and is removed, the ones before it stay, the status is 3.
TEST(ExtractFailure, AReadCutShortInTheMiddleOfAFileFailsThatFile) {
    const std::vector<uint8_t> stub = pack::default_stub();
    pack::PayloadPlan plan = damaged::three_files(6000);
    plan.files[1].data = extract_test::noise_bytes(20000, 7);
    plan.files[1].storage = pack::Storage::packed;
    pack::PayloadLayout layout;
    std::string error;
    std::vector<uint8_t> payload = pack::build_payload(plan, &layout, &error);
    ASSERT_EQ(error, "");
    std::vector<uint8_t> installer = pack::insert_payload(stub, payload, &error);
    ASSERT_EQ(error, "");
    const uint32_t base = payload_offset(installer.data());
    struct Case {
        size_t file;  // the file whose data the read limit cuts, in the middle
        std::vector<std::string> installed;
    };
    const Case cases[] = {
        {0, {}},                           // stored
        {1, {"FIRST.TXT"}},                // packed
        {2, {"FIRST.TXT", "SECOND.TXT"}},  // stored, the last file
    };
    for (const Case& each : cases) {
        uint32_t data = base + layout.file_records[each.file] + file_record::kSize;
        uint32_t data_end = each.file + 1 < layout.file_records.size()
                                ? base + layout.file_records[each.file + 1]
                                : base + layout.end_record;
        SCOPED_TRACE(plan.files[each.file].name);
        WholeRun run = run_whole_installer(installer, (data + data_end) / 2);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.key_reads, 4u);  // the last one acknowledges the error
        EXPECT_NE(run.last_screen.find(padded("  " + plan.files[each.file].name + " [error]")),
                  std::string::npos)
            << run.last_screen;
        EXPECT_EQ(run.installed, each.installed);
    }
}

// Names that would leave the target, name a device or are no 8.3 name at all: listed (as
// far as 12 printable characters go), never created, and the files after them untouched.
TEST(ExtractFailure, UnsafeNamesAreNeverCreated) {
    const std::vector<std::string> names = {
        "..\\EVIL.TXT",  "/tmp/iNsT9q", "C:EVIL.TXT", "SUB\\A.TXT",
        "SUB/A.TXT",     "..",          ".",          "",
        "ABCDEFGH.TXTX",  // 13 bytes: the field holds no NUL
        "CON",           "con.txt",     "NUL.DAT",    "COM1",
        "LPT9.X",        "CLOCK$",      "AUX",        "PRN.TXT",
        "A*.TXT",        "A?.TXT",      "ABCDEFGHI",  "A.TEXT",
        "A.B.C",         "A B.TXT",     ".PROFILE",   "A.",
        "A\x07.TXT",     "A|B.TXT",
    };
    std::error_code ignored;
    std::filesystem::remove("/tmp/iNsT9q", ignored);
    ASSERT_FALSE(test::file_exists("/tmp/iNsT9q")) << "a /tmp/iNsT9q left from elsewhere";
    for (const std::string& name : names) {
        SCOPED_TRACE("name \"" + name + "\"");
        Installation installation;
        std::filesystem::create_directory(installation.target() + "/SUB");
        pack::PayloadPlan plan = three_files();
        plan.files[1] = file_entry(name, extract_test::bytes_of("evil"), Storage::stored);
        ASSERT_TRUE(installation.build(plan));
        installation.begin("enter", kFourLines);
        ExtractResult result = installation.extract(0);
        std::string listed = name.substr(0, 12);
        for (char& each : listed)
            if (static_cast<uint8_t>(each) < 0x20) each = '?';
        std::filesystem::remove(installation.target() + "/SUB");  // empty, or the test fails
        expect_failure_after(installation, result, plan, 1, "  " + listed);
        EXPECT_FALSE(test::file_exists("/tmp/iNsT9q"));
    }
}

// A read-only file of the name cannot be truncated: it stays as it was, not removed.
TEST(ExtractFailure, AReadOnlyFileOfTheNameIsLeftAsItWas) {
    Installation installation;
    std::string kept = installation.target() + "/SECOND.BIN";
    test::write_file(kept, "the old version");
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read);
    pack::PayloadPlan plan = three_files();
    ASSERT_TRUE(installation.build(plan));
    installation.begin("enter", kFourLines);
    ExtractResult result = installation.extract(0);
    EXPECT_EQ(result, ExtractResult::failed);
    EXPECT_EQ(window_row(6), padded("  SECOND.BIN [error]"));
    EXPECT_EQ(test::read_file(kept), "the old version");
    EXPECT_EQ(installation.installed().size(), 2u);  // FIRST.TXT and the old SECOND.BIN
    EXPECT_FALSE(test::file_exists(installation.target() + "/THIRD.TXT"));
}

// A file system that runs full (here a file size limit, as a full disk makes the write fall
// short): the partial file is removed and the error shown.
TEST(ExtractFailure, AWriteThatFallsShortRemovesThePartialFile) {
    for (Storage storage : {Storage::stored, Storage::packed}) {
        SCOPED_TRACE(storage == Storage::stored ? "stored" : "packed");
        Installation installation;
        pack::PayloadPlan plan = three_files();
        plan.files[1] = file_entry("SECOND.BIN", extract_test::noise_bytes(50000, 9), storage);
        ASSERT_TRUE(installation.build(plan));
        installation.begin("enter", kFourLines);

        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = 20000;
        auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        ExtractResult result = installation.extract(0);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_handler);

        expect_failure_after(installation, result, plan, 1, "  SECOND.BIN");
    }
}

// A small file system mounted over a folder for the length of a test (needs root).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& folder, const char* size)
        : folder_(folder),
          mounted_(mount("tmpfs", folder.c_str(), "tmpfs", 0,
                         (std::string("size=") + size).c_str()) == 0) {}
    ~SmallFileSystem() {
        // The drive map holds its folders open: let go of them so the unmount can go through.
        host::clear_drives();
        if (mounted_) umount(folder_.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    std::string folder_;
    bool mounted_;
};

// The target on a file system of 64 KB: the file that does not fit is removed again, and
// the space it took is free once more.
TEST(ExtractFailure, AFullFileSystemLeavesNoPartialFile) {
    Installation installation;
    SmallFileSystem small(installation.target(), "64k");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    // A drive holds its folder from the moment it is mapped: mapped again, it is the mount.
    std::string error;
    ASSERT_TRUE(host::map_drive('C', installation.target(), &error)) << error;
    pack::PayloadPlan plan = three_files();
    plan.files[1] = file_entry("SECOND.BIN", extract_test::noise_bytes(100000, 4), Storage::stored);
    ASSERT_TRUE(installation.build(plan));
    installation.begin("enter", kFourLines);
    ExtractResult result = installation.extract(0);
    expect_failure_after(installation, result, plan, 1, "  SECOND.BIN");
    DiskFree free;
    dos_disk_free(3, &free);
    EXPECT_GE(uint32_t{free.available_clusters} * free.sectors_per_cluster * free.bytes_per_sector,
              56u * 1024u);
}

// A write-protected target: DOS's critical error is failed, so the first file cannot be
// created; nothing is written and the line ends " [error]".
TEST(ExtractFailure, AWriteProtectedTargetFailsTheFirstFile) {
    Installation installation;
    pack::PayloadPlan plan = three_files();
    ASSERT_TRUE(installation.build(plan));
    installation.read_only_drives = "C";
    installation.begin("enter", kFourLines);
    ExtractResult result = installation.extract(0);
    expect_failure_after(installation, result, plan, 0, "  FIRST.TXT");
}

// No memory for the decoder's dictionary: the decoder's own message, and the file fails like
// a damaged one instead of being left empty.
TEST(ExtractFailure, NoMemoryForThePackedDataFailsTheFile) {
    Installation installation;
    pack::PayloadPlan plan = three_files();
    ASSERT_TRUE(installation.build(plan));
    installation.begin("enter", kFourLines, 1000);
    testing::internal::CaptureStdout();
    ExtractResult result = installation.extract(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unpack: out of memory !!!\r\n");
    expect_failure_after(installation, result, plan, 1, "  SECOND.BIN");
}

// Typed-ahead keys do not acknowledge an error that appeared after them: an Esc typed
// during the failing file is dropped and the next key is waited for.
TEST(ExtractFailure, KeysTypedBeforeTheErrorDoNotAcknowledgeIt) {
    Installation installation;
    pack::PayloadPlan plan = three_files();
    plan.files[1].name = "..\\EVIL.TXT";
    ASSERT_TRUE(installation.build(plan));
    installation.begin("nokey ~esc ~\"q\" enter", kFourLines);
    EXPECT_EQ(installation.extract(0), ExtractResult::failed);
    EXPECT_EQ(host::key_reads(), 3u);
    EXPECT_FALSE(console_key_available());
}

// The error line moves up at row 12 like any other line, so it stays in view.
TEST(ExtractFailure, TheErrorLineStaysInViewUnderALongList) {
    Installation installation;
    pack::PayloadPlan plan;
    for (int number = 1; number <= 9; ++number)
        plan.files.push_back(file_entry("FILE" + std::to_string(number) + ".TXT",
                                        extract_test::pattern_bytes(20), Storage::stored));
    plan.files.push_back(file_entry("CON", extract_test::pattern_bytes(20), Storage::stored));
    ASSERT_TRUE(installation.build(plan));
    installation.begin("enter", kFourLines);
    EXPECT_EQ(installation.extract(0), ExtractResult::failed);
    EXPECT_EQ(window_row(9), padded("  FILE9.TXT [ok]"));
    EXPECT_EQ(window_row(10), padded("  CON [error]"));
    EXPECT_EQ(window_row(11), padded(""));
    EXPECT_EQ(console_cursor_row(), 11);
}

TEST(FileNames, PlainEightThreeNamesOnly) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"A", true},
        {"README.TXT", true},
        {"ABCDEFGH.ABC", true},
        {"a.b", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"CONFIG.SYS", true},
        {"CONX.TXT", true},
        {"NULL", true},
        {"$.$", true},
        {"A-B_C~1.TXT", true},
        {"\x80\xE9.TXT", true},
        {"CLOCK", true},
        {"AUXI.DAT", true},
        {"", false},
        {".", false},
        {"..", false},
        {"..\\EVIL.TXT", false},
        {"/tmp/iNsT9q", false},
        {"C:A.TXT", false},
        {"A\\B", false},
        {"A/B", false},
        {"CON", false},
        {"con", false},
        {"Con.Txt", false},
        {"PRN", false},
        {"AUX.X", false},
        {"NUL", false},
        {"COM1", false},
        {"com9.dat", false},
        {"LPT1", false},
        {"LPT9.TXT", false},
        {"CLOCK$", false},
        {"clock$.abc", false},
        {"ABCDEFGHI", false},
        {"A.ABCD", false},
        {"A.", false},
        {".A", false},
        {"A.B.C", false},
        {"A B", false},
        {"A\tB", false},
        {"A*", false},
        {"A?", false},
        {"A;B", false},
        {"A<B", false},
        {"A>B", false},
        {"A[B", false},
        {"A]B", false},
        {"A\"B", false},
        {"A+B", false},
        {"A=B", false},
        {"A,B", false},
        {"A|B", false},
        {"A\x7F", false},
    };
    for (const Case& each : cases) {
        char field[kNameBytes] = {};
        std::memcpy(field, each.name, std::strlen(each.name));
        EXPECT_EQ(is_safe_file_name(field), each.safe) << '"' << each.name << '"';
    }
    // A full field without its NUL is refused, and nothing past the field is read.
    char full[kNameBytes];
    std::memcpy(full, "ABCDEFGH.TXTX", kNameBytes);
    EXPECT_FALSE(is_safe_file_name(full));
}

}  // namespace
