// extract_run_test.cpp: whole installs through `instub run` and through installer_main in
// the test process: files, screens, the update check's screens and the exit status of every
// ending that extraction and the update check can lead to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "driver/entry.hpp"
#include "driver/extract_support.hpp"
#include "lib/dos_names.hpp"
#include "payload/container.hpp"

namespace {

using extract_test::file_entry;
using pack::Storage;

const std::vector<std::string> kInstallingLines = {"%!Installing", "Please wait while the",
                                                   "files are copied:", ""};

pack::TextBlock texts() {
    return pack::build_text_block({
        {"welcome", {"Welcome."}},
        {"dir", {"Target directory:", "%d"}},
        {"nodir", {"Refused."}},
        {"rev", {"Found version %v."}},
        {"norev", {"No complete version here; last tried %v."}},
        {"nospace", {"Not enough space."}},
        {"copyinfo", {"Copy notice."}},
        {"installing", kInstallingLines},
        {"done", {"All files are installed."}},
        {"config", {"Start the configuration?"}},
    });
}

// A folder with the installer (outside every drive) and drive C: below it.
class InstallFolder {
  public:
    InstallFolder() { std::filesystem::create_directory(drive()); }
    std::string drive() const { return folder_ / "C"; }
    std::string path(const std::string& name) const { return folder_ / name; }

    void write_installer(pack::PayloadPlan plan) {
        plan.text = texts();
        std::string error;
        std::vector<uint8_t> installer = pack::build_installer(plan, &error);
        ASSERT_EQ(error, "");
        test::write_file(path("SETUP.EXE"), extract_test::text_of(installer));
    }
    // Runs the installer headless; with a file size limit (in 512-byte blocks) through a
    // shell that sets it, as a file system that runs full makes writes fall short.
    test::ProcessResult run(const std::string& keys, int file_size_limit_blocks = 0) {
        std::vector<std::string> arguments = {
            INSTUB_PATH, "run",          "--keys",    "-",      "--snapshots", path("snaps"),
            "--drive",   "C=" + drive(), "--free-kb", "100000", "SETUP.EXE"};
        if (file_size_limit_blocks > 0)
            arguments.insert(
                arguments.begin(),
                {"/bin/sh", "-c",
                 "ulimit -f " + std::to_string(file_size_limit_blocks) + " && exec \"$0\" \"$@\""});
        return test::run_process(arguments, keys, folder_.path());
    }
    // Runs the installer in this process, headless, with its own file delivering nothing
    // from offset read_limit on, though DOS gave it its whole length: a payload cut where
    // DOS's loader, which refuses a file cut short of its header, does not see it.
    test::ProcessResult run_cut(const std::string& keys, uint32_t read_limit) {
        std::filesystem::create_directory(path("snaps"));
        host::clear_drives();
        std::string error;
        EXPECT_TRUE(host::map_drive('C', drive(), &error)) << error;
        host::set_program("SETUP.EXE", path("SETUP.EXE"));
        host::RunSettings settings;
        EXPECT_TRUE(host::parse_key_script(keys, &settings.keys, &error)) << error;
        settings.snapshot_dir = path("snaps");
        settings.read_limit_offset = read_limit;
        host::begin_run(settings);
        const char* arguments[] = {"SETUP.EXE"};
        test::ProcessResult result;
        result.status = installer_main(1, arguments);
        far_free(&g_state.text_block);  // what DOS gives back when the program ends
        host::end_run();
        host::set_program("", "");
        return result;
    }
    // The snapshots in order (a dump before every key read).
    std::vector<std::string> snapshots() const {
        std::vector<std::string> dumps;
        for (int number = 1;; ++number) {
            std::string name = std::to_string(number);
            std::string file = path("snaps/" + std::string(4 - name.size(), '0') + name + ".txt");
            if (!test::file_exists(file)) return dumps;
            dumps.push_back(test::read_file(file));
        }
    }
    std::vector<std::string> tree() const { return extract_test::tree_of(folder_.path()); }

  private:
    test::TempDir folder_;
};

// Window row of a dump (from 1), the 50 columns of the message window.
std::string dump_window_row(const std::string& dump, int row) {
    std::u32string wide;
    std::string line = test::dump_row(dump, row + 5);
    // Rows hold UTF-8; the window columns hold ASCII in these tests, the frame around
    // them the shade character, so cut by code points.
    size_t index = 0;
    std::string result;
    int column = 0;
    while (index < line.size()) {
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(line[index]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        ++column;
        if (column >= 16 && column <= 65) result += line.substr(index, length);
        index += length;
    }
    return result;
}

bool contains(const std::string& dump, const std::string& text) {
    return dump.find(text) != std::string::npos;
}

std::vector<pack::FileEntry> numbered_files(int count) {
    std::vector<pack::FileEntry> files;
    for (int number = 1; number <= count; ++number)
        files.push_back(file_entry(
            "FILE" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".TXT",
            extract_test::pattern_bytes(100 * number)));
    return files;
}

pack::PayloadPlan simple_plan(std::vector<pack::FileEntry> files) {
    pack::PayloadPlan plan;
    plan.default_dir = "C:\\APP";
    plan.files = std::move(files);
    return plan;
}

// welcome, dir, copyinfo, then config (Esc): a complete install that ends with status 0.
constexpr const char* kInstallKeys = "enter enter enter esc";

TEST(InstallRun, CompleteInstallEndsWithStatusZero) {
    InstallFolder run;
    run.write_installer(simple_plan(numbered_files(3)));
    test::ProcessResult result = run.run(kInstallKeys);
    EXPECT_EQ(result.status, 0) << result.err;
    auto installed = extract_test::files_in(run.drive() + "/APP");
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(installed["FILE03.TXT"], extract_test::text_of(extract_test::pattern_bytes(300)));
    std::vector<std::string> dumps = run.snapshots();
    ASSERT_EQ(dumps.size(), 4u);
    EXPECT_TRUE(contains(dumps[3], "Start the configuration?"));
}

// The packer's prediction of what DOS makes of a name (pack::upper_dos_name, which warns and
// refuses by it) is what the installer makes of it under instub run, for every byte from
// 80h up: the two share the kernels' table.
TEST(InstallRun, NamesAreUpperCasedAsThePackerPredictsForEveryHighByte) {
    std::vector<pack::FileEntry> files;
    std::map<std::string, std::string> expected;  // host name to content
    for (int code = 0x80; code <= 0xFF; ++code) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", code);
        std::string name = std::string("X") + hex + static_cast<char>(code) + ".TXT";
        files.push_back(file_entry(name, extract_test::bytes_of(hex)));
        expected[pack::cp437_to_utf8(pack::upper_dos_name(name))] = hex;
    }
    InstallFolder run;
    run.write_installer(simple_plan(files));
    test::ProcessResult result = run.run(kInstallKeys);
    EXPECT_EQ(result.status, 0) << result.err;
    auto installed = extract_test::files_in(run.drive() + "/APP");
    EXPECT_EQ(installed, expected);
    // One that matters: é is E to DOS, not É.
    EXPECT_EQ(installed.count("X82E.TXT"), 1u);
}

// The screen at the 250 ms pause after "done" (rebuilt from the cell writes, since no key is
// read before "config" clears the window): files 7 to 12 on rows 5 to 10, "done" from row 11.
TEST(InstallRun, TwelveFilesThenDoneUnderTheList) {
    InstallFolder run;
    run.write_installer(simple_plan(numbered_files(12)));
    host::RunSettings settings;
    std::string error;
    ASSERT_TRUE(host::parse_key_script(kInstallKeys, &settings.keys, &error));
    host::clear_drives();
    ASSERT_TRUE(host::map_drive('C', run.drive(), &error));
    host::set_program("SETUP.EXE", run.path("SETUP.EXE"));
    host::begin_run(settings);
    std::vector<host::CellWrite> log;
    host::record_cell_writes(&log);
    const char* arguments[] = {"SETUP.EXE"};
    EXPECT_EQ(installer_main(1, arguments), 0);
    host::record_cell_writes(nullptr);
    host::end_run();
    // The installer keeps its text block until the process ends; this process goes on.
    far_free(&g_state.text_block);

    // The frame's sweep makes 104 pauses; the next one is the pause after "done".
    host::Cell screen[25][80] = {};
    for (const host::CellWrite& write : log)
        if (write.delays_before <= 104)
            screen[write.row - 1][write.column - 1] = {write.character, write.attribute};
    auto row_text = [&](int window_row) {
        std::string text;
        for (int column = 16; column <= 65; ++column)
            text += static_cast<char>(screen[window_row + 4][column - 1].character);
        return text;
    };
    for (int row = 1; row <= 3; ++row) {
        std::string line = kInstallingLines[row - 1];
        if (line.rfind("%!", 0) == 0) line = line.substr(2);
        EXPECT_EQ(row_text(row), extract_test::padded(line)) << row;
    }
    EXPECT_EQ(row_text(4), extract_test::padded(""));
    for (int number = 7; number <= 12; ++number)
        EXPECT_EQ(row_text(number - 2),
                  extract_test::padded("  " + numbered_files(number).back().name + " [ok]"))
            << number;
    EXPECT_EQ(row_text(11), extract_test::padded("All files are installed."));
    EXPECT_EQ(row_text(15), row_text(14));
    EXPECT_EQ(extract_test::files_in(run.drive() + "/APP").size(), 12u);
}

TEST(InstallRun, EscTypedAheadDuringTheThirdFileEndsWithStatusZero) {
    InstallFolder run;
    run.write_installer(simple_plan(numbered_files(5)));
    test::ProcessResult result = run.run("enter enter enter nokey nokey ~esc");
    EXPECT_EQ(result.status, 0) << result.err;
    auto installed = extract_test::files_in(run.drive() + "/APP");
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(installed.count("FILE03.TXT"), 1u);
    EXPECT_EQ(installed.count("FILE04.TXT"), 0u);
    // The Esc is read from the buffer (a snapshot of the list), and no key after it.
    std::vector<std::string> dumps = run.snapshots();
    ASSERT_EQ(dumps.size(), 4u);
    EXPECT_EQ(dump_window_row(dumps[3], 7), extract_test::padded("  FILE03.TXT [ok]"));
    EXPECT_EQ(dump_window_row(dumps[3], 8), extract_test::padded(""));
}

// The menu picks the variant: for each entry, the records of variant 0, negative and the
// entry's own number are installed, the others not.
TEST(InstallRun, EachMenuEntryInstallsItsVariant) {
    for (int entry = 0; entry < 3; ++entry) {
        SCOPED_TRACE("menu entry " + std::to_string(entry));
        InstallFolder run;
        pack::PayloadPlan plan = simple_plan({
            file_entry("ALL.TXT", extract_test::pattern_bytes(10), Storage::stored, 0),
            file_entry("ONE.TXT", extract_test::pattern_bytes(20), Storage::packed, 1),
            file_entry("TWO.TXT", extract_test::pattern_bytes(30), Storage::stored, 2),
            file_entry("THREE.TXT", extract_test::pattern_bytes(40), Storage::packed, 3),
            file_entry("EVERY.TXT", extract_test::pattern_bytes(50), Storage::stored, -1),
            file_entry("FIVE.TXT", extract_test::pattern_bytes(60), Storage::stored, 5),
        });
        plan.variant_count = 3;
        plan.variant_name = {"First", "Second", "Third", ""};
        run.write_installer(plan);
        std::string keys;
        for (int down = 0; down < entry; ++down)
            keys += "down ";
        test::ProcessResult result = run.run(keys + "enter " + kInstallKeys);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : extract_test::files_in(run.drive() + "/APP"))
            names.push_back(name);
        const char* own[] = {"ONE.TXT", "TWO.TXT", "THREE.TXT"};
        std::vector<std::string> expected = {"ALL.TXT", "EVERY.TXT", own[entry]};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

pack::RevisionRecord revision(const std::string& name, const std::string& content, uint8_t marker) {
    pack::RevisionRecord record;
    record.name = name;
    record.marker = marker;
    if (marker == 0) {
        record.size = static_cast<uint32_t>(content.size());
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char byte : content) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        record.crc = ~crc;
    }
    return record;
}

pack::PayloadPlan update_plan() {
    pack::PayloadPlan plan = simple_plan({file_entry("NEW.TXT", extract_test::bytes_of("new"))});
    plan.default_dir = "C:\\OLD";
    plan.revisions = {revision("Release 1", "", 1), revision("OLD.TXT", "old contents", 0)};
    return plan;
}

TEST(InstallRun, UpdateFoundShowsTheVersionName) {
    InstallFolder run;
    std::filesystem::create_directory(run.drive() + "/OLD");
    test::write_file(run.drive() + "/OLD/OLD.TXT", "old contents");
    run.write_installer(update_plan());
    // welcome, dir, rev, copyinfo, config.
    test::ProcessResult result = run.run("enter enter enter enter esc");
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> dumps = run.snapshots();
    ASSERT_EQ(dumps.size(), 5u);
    EXPECT_EQ(dump_window_row(dumps[2], 1), extract_test::padded("Found version Release 1."));
    EXPECT_EQ(test::read_file(run.drive() + "/OLD/NEW.TXT"), "new");
}

// "norev", Enter, the same directory again: "norev" again, then Esc ends with status 0 and
// nothing written.
TEST(InstallRun, NoUpdateTargetLeadsBackToTheDirectory) {
    InstallFolder run;
    std::filesystem::create_directory(run.drive() + "/OLD");
    test::write_file(run.drive() + "/OLD/OLD.TXT", "old contentz");
    run.write_installer(update_plan());
    test::ProcessResult result = run.run("enter enter enter enter esc");
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> dumps = run.snapshots();
    ASSERT_EQ(dumps.size(), 5u);
    const std::string norev =
        extract_test::padded("No complete version here; last tried Release 1.");
    EXPECT_EQ(dump_window_row(dumps[2], 1), norev);
    EXPECT_TRUE(contains(dumps[3], "Target directory:"));
    EXPECT_EQ(dump_window_row(dumps[4], 1), norev);
    EXPECT_FALSE(test::file_exists(run.drive() + "/OLD/NEW.TXT"));
}

// What lies outside the target (drive C:'s APP) and the snapshots.
std::vector<std::string> outside_target(const InstallFolder& run) {
    std::vector<std::string> paths;
    for (const std::string& each : run.tree())
        if (each.rfind(run.drive() + "/APP", 0) != 0 && each.rfind(run.path("snaps"), 0) != 0)
            paths.push_back(each);
    return paths;
}

// Every failure that extraction can meet, end to end: the failed file's line ends with
// " [error]" in the last snapshot (the key that acknowledges it), no " [ok]" for it, no
// "done" and no "config" ever, nothing written outside the target, status 3.
struct FailureCase {
    const char* label;
    std::function<void(pack::PayloadPlan*)> change_plan;
    std::function<void(InstallFolder*)> prepare;  // before the run
    bool read_stops_halfway;  // the installer's own file delivers only its first half
    int file_size_limit_blocks;
    std::string failed_line;
};

void expect_failed_run(InstallFolder& run, const test::ProcessResult& result,
                       const std::vector<std::string>& listed_ok, const std::string& failed_line,
                       const std::vector<std::string>& tree_before) {
    EXPECT_EQ(result.status, 3) << result.err;
    std::vector<std::string> dumps = run.snapshots();
    ASSERT_EQ(dumps.size(), 4u);  // welcome, dir, copyinfo, the acknowledgement
    const std::string& last = dumps.back();
    int row = 5;
    for (const std::string& name : listed_ok)
        EXPECT_EQ(dump_window_row(last, row++), extract_test::padded("  " + name + " [ok]"));
    EXPECT_EQ(dump_window_row(last, row++), extract_test::padded(failed_line + " [error]"));
    EXPECT_EQ(dump_window_row(last, row), extract_test::padded(""));
    EXPECT_FALSE(contains(last, "All files are installed."));
    EXPECT_FALSE(contains(last, "configuration"));
    EXPECT_EQ(outside_target(run), tree_before);
}

TEST(InstallRun, FailuresEndWithStatusThreeAfterTheErrorIsShown) {
    std::error_code ignored;
    std::filesystem::remove("/tmp/iNsT9q", ignored);
    const std::vector<FailureCase> cases = {
        {"a name with ..", [](pack::PayloadPlan* plan) { plan->files[1].name = "..\\EVIL.TXT"; },
         nullptr, false, 0, "  ..\\EVIL.TXT"},
        {"an absolute host path",
         [](pack::PayloadPlan* plan) { plan->files[1].name = "/tmp/iNsT9q"; }, nullptr, false, 0,
         "  /tmp/iNsT9q"},
        {"a read-only file of the name", nullptr,
         [](InstallFolder* run) {
             std::filesystem::create_directory(run->drive() + "/APP");
             test::write_file(run->drive() + "/APP/FILE02.TXT", "kept");
             std::filesystem::permissions(run->drive() + "/APP/FILE02.TXT",
                                          std::filesystem::perms::owner_read);
         },
         false, 0, "  FILE02.TXT"},
        {"a directory of the name", nullptr,
         [](InstallFolder* run) {
             std::filesystem::create_directories(run->drive() + "/APP/FILE02.TXT");
         },
         false, 0, "  FILE02.TXT"},
        {"a payload cut inside the second file's data", nullptr, nullptr, true, 0, "  FILE02.TXT"},
        // 80 blocks of 512 bytes: room for the snapshots, not for the 60000-byte file.
        {"a file system that runs full", nullptr, nullptr, false, 80, "  FILE02.TXT"},
    };
    for (const FailureCase& each : cases) {
        SCOPED_TRACE(each.label);
        InstallFolder run;
        pack::PayloadPlan plan = simple_plan(
            {file_entry("FILE01.TXT", extract_test::pattern_bytes(100)),
             file_entry("FILE02.TXT", extract_test::noise_bytes(60000), Storage::stored),
             file_entry("FILE03.TXT", extract_test::pattern_bytes(100))});
        if (each.change_plan) each.change_plan(&plan);
        run.write_installer(plan);
        if (each.prepare) each.prepare(&run);
        std::vector<std::string> before = outside_target(run);
        uint32_t half = static_cast<uint32_t>(test::read_file(run.path("SETUP.EXE")).size() / 2);
        test::ProcessResult result =
            each.read_stops_halfway
                ? run.run_cut("enter enter enter enter", half)
                : run.run("enter enter enter enter", each.file_size_limit_blocks);
        expect_failed_run(run, result, {"FILE01.TXT"}, each.failed_line, before);
        EXPECT_FALSE(test::file_exists("/tmp/iNsT9q"));
        EXPECT_FALSE(test::file_exists(run.path("EVIL.TXT")));
        EXPECT_FALSE(test::file_exists(run.drive() + "/EVIL.TXT"));
    }
}

// The installer's own file stopping at every record and inside every file's data (in its
// reads: DOS refuses to load a file cut there): the files before the cut are listed and kept,
// the cut one fails, status 3.
TEST(InstallRun, InstallerCutAtEveryRecordFailsAtTheCut) {
    pack::PayloadPlan plan =
        simple_plan({file_entry("FILE01.TXT", extract_test::pattern_bytes(5000), Storage::packed),
                     file_entry("FILE02.TXT", extract_test::pattern_bytes(300), Storage::stored),
                     file_entry("FILE03.TXT", extract_test::noise_bytes(20000), Storage::packed)});
    plan.text = texts();
    pack::PayloadLayout layout;
    std::string error;
    pack::build_payload(plan, &layout, &error);
    ASSERT_EQ(error, "");
    std::vector<uint32_t> records = layout.file_records;
    records.push_back(layout.end_record);

    struct Cut {
        uint32_t at;  // from the payload's start
        size_t complete_files;
        std::string line;
    };
    std::vector<Cut> cuts;
    for (size_t index = 0; index < records.size(); ++index) {
        cuts.push_back({records[index], index, "  "});
        cuts.push_back({records[index] + 27, index, "  "});
        if (index + 1 < records.size()) {
            std::string line = "  " + plan.files[index].name;
            cuts.push_back({records[index] + 29, index, line});
            cuts.push_back({records[index + 1] - 1, index, line});
        }
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut at payload byte " + std::to_string(cut.at));
        InstallFolder run;
        run.write_installer(plan);
        std::string installer = test::read_file(run.path("SETUP.EXE"));
        uint32_t payload_at = payload_offset(reinterpret_cast<const uint8_t*>(installer.data()));
        std::vector<std::string> before = outside_target(run);
        test::ProcessResult result = run.run_cut("enter enter enter enter", payload_at + cut.at);
        std::vector<std::string> listed;
        for (size_t index = 0; index < cut.complete_files; ++index)
            listed.push_back(plan.files[index].name);
        expect_failed_run(run, result, listed, cut.line, before);
        auto installed = extract_test::files_in(run.drive() + "/APP");
        EXPECT_EQ(installed.size(), cut.complete_files);
        for (size_t index = 0; index < listed.size(); ++index)
            EXPECT_EQ(installed[listed[index]], extract_test::text_of(plan.files[index].data));
    }
}

}  // namespace
