// differential_test.cpp: the same installers and key scripts under `instub run` (the Linux
// platform), under DOSBox and on FreeDOS under QEMU (the real-mode stub), which must agree
// on every snapshot, the last screen, the files written with their time stamps, standard
// output and the exit status.
//
// One table of cases. The DOSBox side runs all of them in one emulator session and the
// QEMU side boots FreeDOS once per case, several at a time, while the host side runs them
// one by one. Each case has its own C: (the target tree) and D: (the installer) on each
// side; a test CONFIG.EXE waits in C:\GAME for the cases that start it: a shell script on
// the host, CFGTEST.EXE on DOS, both writing their command tail to CFGTEST.TXT and ending
// with 42. A real kernel is the reference: QEMU's side is held against `instub run` as
// that kernel answers (--like freedos for FreeDOS), DOSBox's against `instub run` as
// MS-DOS answers; where DOSBox's DOS answers otherwise the case says how
// (docs/dos-differences.md lists them), and cases only a real kernel gives (a
// write-protected disk, a disk that fills up) name the runners that can give them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "lib/psf_font.hpp"
#include "lib/qemu_runner.hpp"
#include "payload/crc32.hpp"
#include "platform/host/host.hpp"
#include "support/kernel_params.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kConfigStatus = 42;                                     // CFGTEST's status
constexpr uint32_t kDefaultFreeKb = 8000;                             // both sides alike
constexpr uint16_t kFileTime = (9 << 11) | (30 << 5) | (12 / 2);      // 09:30:12
constexpr uint16_t kFileDate = ((1994 - 1980) << 9) | (6 << 5) | 21;  // 1994-06-21
// Earlier-version files get this stamp on both sides before the run.
constexpr uint16_t kOldTime = (8 << 11);                            // 08:00:00
constexpr uint16_t kOldDate = ((1993 - 1980) << 9) | (3 << 5) | 2;  // 1993-03-02

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

using test::noise_bytes;
using test::pattern_bytes;

pack::FileEntry file_entry(const std::string& name, std::vector<uint8_t> data,
                           pack::Storage storage, int8_t variant = 0, uint16_t minutes = 0) {
    pack::FileEntry entry;
    entry.name = name;
    entry.data = std::move(data);
    entry.storage = storage;
    entry.variant = variant;
    entry.file_time = static_cast<uint16_t>(kFileTime + (minutes << 5));
    entry.file_date = kFileDate;
    return entry;
}

std::vector<pack::Section> standard_sections() {
    return {
        {"welcome", {"%!Welcome", "", "This installs the test product.", "It needs %k KB."}},
        {"dir", {"Install into which directory?", "", "  %d", "", "Free so far: %f KB"}},
        {"nodir", {"%!That directory cannot be used.", "Enter: try again"}},
        {"rev", {"Found version %v here.", "Enter: update it"}},
        {"norev", {"%!No complete earlier version here.", "Last tried: %v"}},
        {"nospace", {"Only %f KB free, %k KB needed.", "Enter: install anyway"}},
        {"copyinfo", {"Ready to copy into this directory.", "%f KB free."}},
        {"installing", {"%!Installing:"}},
        {"done", {"", "All files are in place."}},
        {"config", {"Configure now?", "Enter: CONFIG  S: CONFIG -s  Esc: leave"}},
    };
}

std::vector<pack::FileEntry> standard_files() {
    return {
        file_entry("README.TXT", bytes_of("Read me.\r\nThe test product.\r\n"),
                   pack::Storage::stored),
        file_entry("GAME.EXE", pattern_bytes(40000, 3), pack::Storage::packed, 0, 1),
        file_entry("SOUND.DAT", noise_bytes(9000, 5), pack::Storage::smaller, 0, 2),
        file_entry("LEVELS.DAT", pattern_bytes(20000, 11), pack::Storage::smaller, 0, 3),
        file_entry("SMALL.CFG", bytes_of("1"), pack::Storage::stored, 0, 4),
    };
}

pack::PayloadPlan standard_plan() {
    pack::PayloadPlan plan;
    plan.required_kb = 100;
    plan.default_dir = "C:\\GAME";
    plan.variant_count = 1;
    plan.text = pack::build_text_block(standard_sections());
    plan.files = standard_files();
    return plan;
}

// 9-bit codes, least significant bit first, as a block's first generation has them.
std::vector<uint8_t> nine_bit_codes(const std::vector<uint16_t>& codes) {
    std::vector<uint8_t> bytes((codes.size() * 9 + 7) / 8, 0);
    for (size_t at = 0; at < codes.size(); ++at)
        for (size_t bit = 0; bit < 9; ++bit)
            if (codes[at] >> bit & 1)
                bytes[(at * 9 + bit) / 8] |= static_cast<uint8_t>(1 << ((at * 9 + bit) % 8));
    return bytes;
}

// The standard files, and PACKED.DAT of size bytes stored as these codes: 'a', 'b', then
// 256 ("ab") and 258, the code being defined ("aba"), as the first four give "abababa".
pack::PayloadPlan hand_packed(size_t size, const std::vector<uint16_t>& codes) {
    pack::PayloadPlan plan = standard_plan();
    pack::FileEntry file =
        file_entry("PACKED.DAT", std::vector<uint8_t>(size, 'x'), pack::Storage::packed, 0, 5);
    file.packed_data = nine_bit_codes(codes);
    plan.files.insert(plan.files.begin() + 1, file);
    return plan;
}

pack::PayloadPlan needs_500_kb() {
    pack::PayloadPlan plan = standard_plan();
    plan.required_kb = 500;
    return plan;
}

// Three variants; the third has a welcome text of its own ahead of the common sections.
pack::PayloadPlan three_variants() {
    pack::PayloadPlan plan = standard_plan();
    plan.variant_count = 3;
    plan.variant_name = {"Minimal", "Standard", "Everything, with the extra levels", ""};
    std::vector<pack::Section> sections{{"welcome", {"%!Welcome to the full install."}}};
    for (const pack::Section& each : standard_sections())
        sections.push_back(each);
    plan.text = pack::build_text_block(sections, {1, 1, 0, 1});
    plan.files.push_back(file_entry("MINIMAL.TXT", bytes_of("one"), pack::Storage::stored, 1));
    plan.files.push_back(file_entry("STANDARD.TXT", bytes_of("two"), pack::Storage::stored, 2));
    plan.files.push_back(file_entry("EXTRA.DAT", pattern_bytes(5000, 7), pack::Storage::packed, 3));
    return plan;
}

const std::string kOldFile = "Version 1.0 of the test product.\r\n";

uint32_t crc_of(const std::string& text) {
    return crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<uint16_t>(text.size())) ^
           0xFFFFFFFFu;
}

// An update: one group "V1.0" of one file, OLD.DAT.
pack::PayloadPlan update_plan() {
    pack::PayloadPlan plan = standard_plan();
    plan.revisions = {{0, 0, "V1.0", 1},
                      {static_cast<uint32_t>(kOldFile.size()), crc_of(kOldFile), "OLD.DAT", 0}};
    return plan;
}

// A text block and a revision table each over 30 KB, so that both live in far memory:
// 700 groups whose one file is missing, then the group that is found.
pack::PayloadPlan large_blocks() {
    pack::PayloadPlan plan = standard_plan();
    std::vector<pack::Section> sections = standard_sections();
    pack::Section filler{"filler", {}};
    for (int line = 0; line < 420; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "%03d the quick brown fox jumps over the lazy dog %-24d.",
                      line, line * 7919);
        filler.lines.push_back(text);
    }
    sections.insert(sections.begin(), filler);
    plan.text = pack::build_text_block(sections);
    for (int group = 0; group < 700; ++group) {
        char name[16];
        std::snprintf(name, sizeof name, "V0.%03d", group);
        plan.revisions.push_back({0, 0, name, 1});
        std::snprintf(name, sizeof name, "GONE%04d.DAT", group);
        plan.revisions.push_back({100, 0x12345678u, name, 0});
    }
    plan.revisions.push_back({0, 0, "V1.0", 1});
    plan.revisions.push_back(
        {static_cast<uint32_t>(kOldFile.size()), crc_of(kOldFile), "OLD.DAT", 0});
    return plan;
}

// The largest installer every loader takes: 2,047 pages of 512 bytes (DOSBox refuses an
// MZ file of 2,048 pages and more), reached with a stored file of the right size.
constexpr size_t kLargestInstallerBytes = 2047 * 512;
pack::PayloadPlan largest_installer() {
    pack::PayloadPlan plan = standard_plan();
    plan.files.push_back(file_entry("BIG.DAT", noise_bytes(1000, 9), pack::Storage::stored, 0, 5));
    // The installer's length moves in steps of 16 bytes: the last step within the limit.
    std::string error;
    size_t size = pack::build_installer(plan, &error).size();
    size_t data = plan.files.back().data.size() + kLargestInstallerBytes - size;
    for (int attempt = 0; attempt < 4 && error.empty(); ++attempt) {
        plan.files.back().data = noise_bytes(data, 9);
        size = pack::build_installer(plan, &error).size();
        if (size <= kLargestInstallerBytes) break;
        data -= size - kLargestInstallerBytes;
    }
    return plan;
}

// The target on drive A:, a floppy.
pack::PayloadPlan floppy_plan() {
    pack::PayloadPlan plan = standard_plan();
    plan.default_dir = "A:\\GAME";
    return plan;
}

// ---- what each side finds before the run ----

enum class Side { host, dos };

void no_files(const std::string&, Side) {}

void game_folder(const std::string& c_dir, Side) {
    std::filesystem::create_directories(c_dir + "/GAME");
}

void game_is_a_file(const std::string& c_dir, Side) {
    test::write_file(c_dir + "/GAME", "in the way");
}

void old_file(const std::string& c_dir, const std::string& content) {
    std::filesystem::create_directories(c_dir + "/GAME");
    test::write_file(c_dir + "/GAME/OLD.DAT", content);
    runner::apply_time_stamp(c_dir + "/GAME/OLD.DAT", kOldTime, kOldDate);
}
void earlier_version(const std::string& c_dir, Side) {
    old_file(c_dir, kOldFile);
}
void changed_earlier_version(const std::string& c_dir, Side) {
    std::string changed = kOldFile;
    changed[8] = '2';  // same length, other content
    old_file(c_dir, changed);
}

// The files of standard_files() in C:\GAME already, each of its size but other bytes.
void installed_before(const std::string& c_dir, Side) {
    std::filesystem::create_directories(c_dir + "/GAME");
    for (const pack::FileEntry& each : standard_files())
        test::write_file(c_dir + "/GAME/" + each.name, std::string(each.data.size(), 'o'));
}

void config_program(const std::string& c_dir, Side side) {
    std::filesystem::create_directories(c_dir + "/GAME");
    std::string path = c_dir + "/GAME/CONFIG.EXE";
    if (side == Side::dos) {
        std::filesystem::copy_file(runner::cfgtest_program(), path);
        return;
    }
    // On the host CONFIG.EXE is never run: the stand-in beside the drive (run_on_host
    // names it with --config-program) writes the tail as DOS builds it, each argument
    // after one blank.
    test::write_file(path, "MZ, a DOS program");
    std::string stand_in = c_dir + "/../config-stand-in.sh";
    test::write_file(stand_in,
                     "#!/bin/sh\ntail=\nfor each in \"$@\"; do tail=\"$tail $each\"; done\n"
                     "printf '%s' \"$tail\" > CFGTEST.TXT\nexit 42\n");
    chmod(stand_in.c_str(), 0755);
}

enum Runner : uint8_t { kHost = 1, kDosbox = 2, kQemu = 4, kHostAndQemu = 5, kAllRunners = 7 };

struct DifferentialCase {
    const char* name;
    std::function<pack::PayloadPlan()> payload;  // empty: the bare stub
    const char* keys;
    std::vector<std::string> arguments;
    std::optional<uint32_t> free_kb;
    void (*prepare)(const std::string& c_dir, Side side);
    // What the host side must show, so that a case cannot pass by failing alike on both:
    int expected_status;
    const char* shown;                     // a text that some snapshot holds, or ""
    std::vector<std::string> files;        // paths below C: that must exist afterwards
    const char* config_tail;               // what CFGTEST.TXT must hold, or nullptr: none
    uint8_t runners = kAllRunners;         // the runners that can give the case
    std::string read_only = "";            // write-protected drive letters
    char target = 'C';                     // the drive prepare() fills: C, or a floppy A
    std::vector<std::string> absent = {};  // paths below the target that must not exist
    const char* dosbox_quirk = nullptr;    // how DOSBox differs here; then not compared
};

// On FAT the folder the installer makes takes a cluster, so FreeDOS (and the host) report
// 1 KB less free from then on; DOSBox's mount -size figure stays put. Only the screens
// that show the free space differ: DOSBox's are reported, the rest is compared.
const char* const kDosboxFixedFree = "DOSBox's free space stays put when a folder is made";

// The files of standard_files(), installed into C:\GAME.
const std::vector<std::string> kInstalled = {"GAME/README.TXT", "GAME/GAME.EXE", "GAME/SOUND.DAT",
                                             "GAME/LEVELS.DAT", "GAME/SMALL.CFG"};

const std::vector<DifferentialCase>& cases() {
    // clang-format off
    static const std::vector<DifferentialCase> kCases = {
        // name, payload, keys, arguments, free KB, files before; status, shown, files, tail
        {"no_payload", nullptr, "", {}, kDefaultFreeKb, no_files,
         0, "", {}, nullptr},
        {"argument", standard_plan, "", {"foo"}, kDefaultFreeKb, no_files,
         1, "", {}, nullptr},
        {"plain_install", standard_plan, "enter enter enter esc", {}, kDefaultFreeKb, no_files,
         0, "Configure now?", kInstalled, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"variant_menu", three_variants,
         "down down up right pgdn home end left right \"x\" f1 enter enter enter enter esc", {},
         kDefaultFreeKb, no_files,
         0, "Welcome to the full install.", {"GAME/README.TXT", "GAME/EXTRA.DAT"}, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"refused_directory", standard_plan, "enter enter enter end \"2\" enter enter esc", {},
         kDefaultFreeKb, game_is_a_file,
         0, "That directory cannot be used.", {"GAME", "GAME2/README.TXT", "GAME2/SMALL.CFG"},
         nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"update_found", update_plan, "enter enter enter enter esc", {}, kDefaultFreeKb,
         earlier_version,
         0, "Found version V1.0 here.", kInstalled, nullptr},
        {"update_not_found", update_plan, "enter enter enter esc", {}, kDefaultFreeKb,
         changed_earlier_version,
         0, "Last tried: V1.0", {"GAME/OLD.DAT"}, nullptr},
        {"no_space", needs_500_kb, "enter enter enter enter esc", {}, 400, no_files,
         0, "Only 399 KB free, 500 KB needed.", kInstalled, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        // The folder's cluster leaves exactly what is needed.
        {"just_enough_space", needs_500_kb, "enter enter enter esc", {}, 501, no_files,
         0, "500 KB free.", kInstalled, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"esc_between_files", standard_plan, "enter enter enter nokey nokey ~esc", {},
         kDefaultFreeKb, no_files,
         0, "Installing:", {"GAME/README.TXT"}, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"config_enter", standard_plan, "enter enter enter enter", {}, kDefaultFreeKb,
         config_program,
         kConfigStatus, "Configure now?", kInstalled, ""},
        {"config_s", standard_plan, "enter enter enter \"x\" \"s\"", {}, kDefaultFreeKb,
         config_program,
         kConfigStatus, "Configure now?", kInstalled, " -s"},
        // Delete is 0 and then 83, and the offer compares code by code: it acts as "S".
        {"config_delete_key", standard_plan, "enter enter enter del", {}, kDefaultFreeKb,
         config_program,
         kConfigStatus, "Configure now?", kInstalled, " -s"},
        {"esc_in_menu", three_variants, "down esc", {}, kDefaultFreeKb, no_files,
         0, "Standard", {}, nullptr},
        {"config_missing", standard_plan, "enter enter enter enter", {}, kDefaultFreeKb, no_files,
         0, "Configure now?", kInstalled, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        // A keystroke of code 0 and scan code 0 (the BIOS's Ctrl+Break) hands out a 0 and
        // then its scan code 0; the key after it is a key, not a scan code: "P" would be
        // Down in the menu, "a" would vanish from the field.
        {"zero_key_in_menu", three_variants, "0 \"P\" enter enter enter enter esc", {},
         kDefaultFreeKb, no_files,
         0, "Minimal", {"GAME/README.TXT", "GAME/MINIMAL.TXT"}, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        {"zero_key_in_field", standard_plan, "enter 0 \"a\" \"b\" enter enter esc", {},
         kDefaultFreeKb, no_files,
         0, "C:\\GAMEAB", {"GAMEAB/README.TXT", "GAMEAB/SMALL.CFG"}, nullptr, kAllRunners, "", 'C', {}, kDosboxFixedFree},
        // Packed data written by hand: a code that is being defined, and each way a block
        // ends damaged (the files before it stay, the rest are not reached).
        {"hand_packed", [] { return hand_packed(7, {'a', 'b', 256, 258}); },
         "enter enter enter enter esc", {}, kDefaultFreeKb, game_folder,
         0, "Configure now?", {"GAME/README.TXT", "GAME/PACKED.DAT", "GAME/SMALL.CFG"}, nullptr},
        {"packed_code_undefined", [] { return hand_packed(20, {'a', 'b', 256, 258, 300}); },
         "enter enter enter enter", {}, kDefaultFreeKb, game_folder,
         3, "PACKED.DAT [error]", {"GAME/README.TXT"}, nullptr, kAllRunners, "", 'C', {"GAME/GAME.EXE"}},
        {"packed_string_too_long", [] { return hand_packed(5, {'a', 'b', 256, 258}); },
         "enter enter enter enter", {}, kDefaultFreeKb, game_folder,
         3, "PACKED.DAT [error]", {"GAME/README.TXT"}, nullptr, kAllRunners, "", 'C', {"GAME/GAME.EXE"}},
        {"packed_input_ends", [] { return hand_packed(20, {'a', 'b', 256}); },
         "enter enter enter enter", {}, kDefaultFreeKb, game_folder,
         3, "PACKED.DAT [error]", {"GAME/README.TXT"}, nullptr, kAllRunners, "", 'C', {"GAME/GAME.EXE"}},
        {"large_blocks", large_blocks, "enter enter enter enter esc", {}, kDefaultFreeKb,
         earlier_version,
         0, "Found version V1.0 here.", kInstalled, nullptr},
        // Ctrl+Break at a key read: the installer reads its 0000h keystroke and the next
        // key as itself. Typed ahead while files are copied: MS-DOS (and DOSBox) leave the
        // keystroke to the installer, which reads it at its next look (one snapshot more);
        // FreeDOS takes it at its next look at the keyboard, inside the file services. The
        // install goes on either way.
        {"break_at_key_read", standard_plan, "enter break enter enter esc", {}, kDefaultFreeKb,
         game_folder,
         0, "Configure now?", kInstalled, nullptr},
        {"break_while_copying", standard_plan, "enter enter enter nokey ~break esc", {},
         kDefaultFreeKb, game_folder,
         0, "Configure now?", kInstalled, nullptr},
        {"largest_installer", largest_installer, "enter enter enter esc", {}, kDefaultFreeKb,
         game_folder,
         0, "Configure now?", {"GAME/README.TXT", "GAME/SMALL.CFG", "GAME/BIG.DAT"}, nullptr},
        // A write-protected disk: DOS's critical error is failed by the installer's own
        // handler, so the create fails quietly and the line ends " [error]".
        {"read_only_folder", standard_plan, "enter enter enter enter", {}, kDefaultFreeKb,
         game_folder,
         3, "README.TXT [error]", {"GAME"}, nullptr, kAllRunners, "C", 'C', {"GAME/README.TXT"}},
        {"read_only_floppy", floppy_plan, "enter enter enter enter", {}, 1000, game_folder,
         3, "README.TXT [error]", {"GAME"}, nullptr, kAllRunners, "A", 'A', {"GAME/README.TXT"}},
        // 5 KB free, the 71 clusters of the files replaced are what the new ones take:
        // 3Ch gives each file's clusters back before it is written again.
        {"replace_on_a_full_disk", standard_plan, "enter enter enter enter esc", {}, 5,
         installed_before,
         0, "Only 5 KB free, 100 KB needed.", kInstalled, nullptr},
        // Of 45 clusters of 1 KB the folder takes 1, README.TXT 1 and GAME.EXE 40: 3 KB of
        // SOUND.DAT's 9000 bytes fit, then a write falls short (FreeDOS writes those 3 KB,
        // MS-DOS nothing of that write). DOSBox's drive never fills.
        {"disk_full", needs_500_kb, "enter enter enter enter enter", {}, 45, no_files,
         3, "SOUND.DAT [error]", {"GAME/README.TXT", "GAME/GAME.EXE"}, nullptr, kHostAndQemu, "",
         'C', {"GAME/SOUND.DAT"}},
    };
    // clang-format on
    return kCases;
}

// ---- running and reading back ----

struct Outcome {
    std::string error;  // set when the side could not be run at all
    int status = -1;
    bool used_up = false;
    std::string standard_output;
    std::vector<std::string> snapshots;
    std::string final_screen;
};

struct FileState {
    bool directory = false;
    std::string content;
    std::time_t modified = 0;
};

// Everything below a folder, by relative path; the test CONFIG.EXE differs by design.
std::map<std::string, FileState> tree_of(const std::string& folder) {
    std::map<std::string, FileState> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string relative = std::filesystem::relative(entry.path(), folder).string();
        if (relative == "GAME/CONFIG.EXE") continue;
        FileState state;
        state.directory = entry.is_directory();
        struct stat info;
        if (stat(entry.path().c_str(), &info) == 0) state.modified = info.st_mtime;
        if (!state.directory) state.content = test::read_file(entry.path().string());
        tree[relative] = state;
    }
    return tree;
}

// The first line where two dumps differ, for a readable failure.
std::string first_difference(const std::string& host, const std::string& dos) {
    std::istringstream host_lines(host), dos_lines(dos);
    std::string host_line, dos_line;
    for (int line = 1;; ++line) {
        bool more_host = static_cast<bool>(std::getline(host_lines, host_line));
        bool more_dos = static_cast<bool>(std::getline(dos_lines, dos_line));
        if (!more_host && !more_dos) return "no difference";
        if (host_line != dos_line || more_host != more_dos)
            return "line " + std::to_string(line) + ":\n  host: " + host_line +
                   "\n  dos:  " + dos_line;
    }
}

// The three sides, in this order everywhere.
constexpr int kSides = 3;
const char* const kSideNames[kSides] = {"host", "DOSBox", "QEMU"};
constexpr Runner kSideRunners[kSides] = {kHost, kDosbox, kQemu};

struct Prepared {
    std::string root;
    std::string c_dir[kSides];
    std::string d_dir[kSides];
    std::string a_dir[kSides];  // only for cases on a floppy
    std::string keys_file;
};

// The host's run of a case, answering as `like` (msdos or freedos) does.
Outcome run_on_host(const DifferentialCase& each, const Prepared& prepared, const char* like) {
    std::string snapshots = prepared.root + "/host_snapshots";
    std::string screen = prepared.root + "/host_screen.txt";
    std::vector<std::string> arguments = {"run",
                                          "--like",
                                          like,
                                          "--keys",
                                          prepared.keys_file,
                                          "--screen",
                                          screen,
                                          "--snapshots",
                                          snapshots,
                                          "--drive",
                                          "C=" + prepared.c_dir[0],
                                          "--drive",
                                          "D=" + prepared.d_dir[0]};
    if (each.target == 'A')
        arguments.insert(arguments.end(), {"--drive", "A=" + prepared.a_dir[0]});
    for (char letter : each.read_only)
        arguments.insert(arguments.end(), {"--read-only", std::string(1, letter)});
    if (each.free_kb)
        arguments.insert(arguments.end(), {"--free-kb", std::to_string(*each.free_kb)});
    std::string stand_in = prepared.c_dir[0] + "/../config-stand-in.sh";
    if (test::file_exists(stand_in))
        arguments.insert(arguments.end(), {"--config-program", stand_in});
    arguments.push_back(prepared.d_dir[0] + "/INSTALL.EXE");
    arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
    test::ProcessResult result = test::run_instub(arguments, "", prepared.root);
    Outcome outcome;
    outcome.status = result.status;
    outcome.used_up = result.status == 125;
    outcome.standard_output = result.out;
    for (unsigned number = 1;; ++number) {
        char name[24];
        std::snprintf(name, sizeof name, "/%04u.txt", number);
        if (!test::file_exists(snapshots + name)) break;
        outcome.snapshots.push_back(test::read_file(snapshots + name));
    }
    if (test::file_exists(screen)) outcome.final_screen = test::read_file(screen);
    return outcome;
}

Outcome outcome_of(const runner::CaseResult& result) {
    Outcome outcome;
    if (!result.completed) outcome.error = result.error;
    outcome.status = result.status;
    outcome.used_up = result.keys_used_up;
    // DOS ends lines on standard output with CR LF, and so does the host.
    outcome.standard_output = result.standard_output;
    outcome.snapshots = result.snapshots;
    outcome.final_screen = result.final_screen;
    return outcome;
}

// Texts of DOS's own that must never reach the installer's screen.
const char* const kDosTexts[] = {"Abort", "Retry", "Fail", "^C", "Critical error", "rite protect"};

// Where one side misses what the case expects: the status, a text on a snapshot, the
// files below the target and CFGTEST.TXT, and no DOS text on any screen.
std::vector<std::string> check_expected(const DifferentialCase& each, const Outcome& outcome,
                                        const std::string& target_dir) {
    std::vector<std::string> missed;
    if (!outcome.error.empty()) return {outcome.error};
    if (outcome.status != each.expected_status)
        missed.push_back("status " + std::to_string(outcome.status) + ", expected " +
                         std::to_string(each.expected_status));
    if (*each.shown != 0 && std::none_of(outcome.snapshots.begin(), outcome.snapshots.end(),
                                         [&](const std::string& dump) {
                                             return dump.find(each.shown) != std::string::npos;
                                         }))
        missed.push_back(std::string("no snapshot shows \"") + each.shown + "\"");
    std::vector<std::string> screens = outcome.snapshots;
    screens.push_back(outcome.final_screen);
    for (const std::string& dump : screens)
        for (const char* text : kDosTexts)
            if (dump.find(text) != std::string::npos)
                missed.push_back(std::string("a screen shows DOS's \"") + text + "\"");
    auto tree = tree_of(target_dir);
    for (const std::string& expected : each.files)
        if (tree.count(expected) == 0) missed.push_back("lacks " + expected);
    for (const std::string& unwanted : each.absent)
        if (tree.count(unwanted) != 0) missed.push_back("holds " + unwanted);
    bool has_config_file = tree.count("GAME/CFGTEST.TXT") != 0;
    if (has_config_file != (each.config_tail != nullptr) ||
        (has_config_file && tree["GAME/CFGTEST.TXT"].content != each.config_tail))
        missed.push_back("CFGTEST.TXT is not as expected");
    return missed;
}

// What differs between the host and another side of a case; empty when they agree.
std::vector<std::string> compare_sides(const Outcome& host_side, const Outcome& dos_side,
                                       const std::string& host_dir, const std::string& dos_dir,
                                       const char* dos_name) {
    std::vector<std::string> differences;
    if (!dos_side.error.empty()) return {std::string(dos_name) + ": " + dos_side.error};
    auto differ = [&](const std::string& what, const auto& host_value, const auto& dos_value) {
        std::ostringstream text;
        text << what << ": host " << host_value << ", " << dos_name << " " << dos_value;
        differences.push_back(text.str());
    };
    if (dos_side.status != host_side.status) differ("status", host_side.status, dos_side.status);
    if (dos_side.used_up != host_side.used_up)
        differ("script used up", host_side.used_up, dos_side.used_up);
    if (dos_side.standard_output != host_side.standard_output)
        differ("standard output", "\"" + host_side.standard_output + "\"",
               "\"" + dos_side.standard_output + "\"");
    if (dos_side.snapshots.size() != host_side.snapshots.size())
        differ("snapshots", host_side.snapshots.size(), dos_side.snapshots.size());
    size_t common = std::min(dos_side.snapshots.size(), host_side.snapshots.size());
    for (size_t shot = 0; shot < common; ++shot) {
        if (dos_side.snapshots[shot] == host_side.snapshots[shot]) continue;
        differences.push_back(
            "snapshot " + std::to_string(shot + 1) + ", " +
            first_difference(host_side.snapshots[shot], dos_side.snapshots[shot]));
        break;  // later ones usually follow from the first
    }
    if (dos_side.final_screen != host_side.final_screen)
        differences.push_back("last screen, " +
                              first_difference(host_side.final_screen, dos_side.final_screen));

    // Files: the same names, contents and, for every file the installer stamped (or the
    // test stamped before the run), the same time; files made now (CFGTEST.TXT) keep the
    // moment they were written, which differs.
    auto host_tree = tree_of(host_dir);
    auto dos_tree = tree_of(dos_dir);
    std::string host_names, dos_names;
    for (const auto& entry : host_tree)
        host_names += " " + entry.first;
    for (const auto& entry : dos_tree)
        dos_names += " " + entry.first;
    if (host_names != dos_names) differ("files", "[" + host_names + " ]", "[" + dos_names + " ]");
    std::time_t recent = std::time(nullptr) - 24 * 3600;
    for (const auto& [name, state] : host_tree) {
        auto found = dos_tree.find(name);
        if (found == dos_tree.end()) continue;
        if (found->second.content != state.content)
            differ(name + " bytes", state.content.size(), found->second.content.size());
        if (!state.directory && state.modified < recent && found->second.modified != state.modified)
            differ(name + " time", state.modified, found->second.modified);
    }
    return differences;
}

class Differential : public ::testing::Test {
  protected:
    test::TempDir dir;
};

// The host against one emulator at a time: DOSBox, then each DOS kernel under QEMU.
class DifferentialOn : public ::testing::TestWithParam<std::string> {
  protected:
    test::TempDir dir;
};

// The emulator side of an instance, or a reason to skip it.
#define EMULATOR_SIDE_OR_SKIP(on_dosbox, kernel)                                             \
    bool on_dosbox = GetParam() == test::kDosboxSide;                                        \
    const qemu::DosKernel* kernel = test::kernel_named(GetParam());                          \
    if (on_dosbox && !dosbox::dosbox_available()) GTEST_SKIP() << "dosbox is not installed"; \
    if (!on_dosbox && kernel == nullptr) GTEST_SKIP() << qemu::no_kernel_message();          \
    if (!on_dosbox && !qemu::qemu_available())                                               \
    GTEST_SKIP() << "qemu-system-i386 or mtools is not installed"

TEST_P(DifferentialOn, HostDosboxAndQemuAgreeOnEveryCase) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (runner::harness_program().empty() || runner::cfgtest_program().empty())
        GTEST_SKIP() << "HARNESS.EXE or CFGTEST.EXE not built";
    EMULATOR_SIDE_OR_SKIP(on_dosbox, kernel);
    // The host answers as the emulator's DOS does: DOSBox is held against MS-DOS's answers.
    const char* like =
        kernel != nullptr && kernel->family == qemu::DosFamily::freedos ? "freedos" : "msdos";
    bool available[kSides] = {true, on_dosbox, kernel != nullptr};

    const auto& table = cases();
    std::vector<Prepared> prepared(table.size());
    std::vector<runner::Case> dos_cases[kSides];
    std::vector<size_t> case_index[kSides];  // the table row of each emulator case
    for (size_t index = 0; index < table.size(); ++index) {
        const DifferentialCase& each = table[index];
        Prepared& paths = prepared[index];
        paths.root = dir / each.name;
        std::vector<uint8_t> installer = pack::default_stub();
        if (each.payload) {
            std::string error;
            installer = pack::build_installer(each.payload(), &error);
            ASSERT_TRUE(error.empty()) << each.name << ": " << error;
        }
        for (int at = 0; at < kSides; ++at) {
            std::string prefix = paths.root + "/" + kSideNames[at] + "_";
            paths.c_dir[at] = prefix + "c";
            paths.d_dir[at] = prefix + "d";
            paths.a_dir[at] = prefix + "a";
            std::filesystem::create_directories(paths.c_dir[at]);
            std::filesystem::create_directories(paths.d_dir[at]);
            test::write_file(paths.d_dir[at] + "/INSTALL.EXE",
                             std::string(installer.begin(), installer.end()));
            if (each.target == 'A') std::filesystem::create_directories(paths.a_dir[at]);
            each.prepare(each.target == 'A' ? paths.a_dir[at] : paths.c_dir[at],
                         at == 0 ? Side::host : Side::dos);
            if (at == 0 || !available[at] || (each.runners & kSideRunners[at]) == 0) continue;
            runner::Case run;
            run.program = paths.d_dir[at] + "/INSTALL.EXE";
            run.arguments = each.arguments;
            run.drives = {{'C', paths.c_dir[at]}, {'D', paths.d_dir[at]}};
            if (each.target == 'A') run.drives.push_back({'A', paths.a_dir[at]});
            std::string error;
            ASSERT_TRUE(host::parse_key_script(each.keys, &run.keys, &error))
                << each.name << ": " << error;
            run.free_kb = each.free_kb;
            run.read_only_drives = each.read_only;
            dos_cases[at].push_back(run);
            case_index[at].push_back(index);
        }
        paths.keys_file = paths.root + "/keys.txt";
        test::write_file(paths.keys_file, std::string(each.keys) + "\n");
    }

    // The emulators run beside the host runs.
    auto started = std::chrono::steady_clock::now();
    std::vector<runner::CaseResult> dos_results[kSides];
    std::string session_error[kSides];
    auto dosbox_session = std::async(std::launch::async, [&] {
        return dos_cases[1].empty() ||
               dosbox::run_session(dos_cases[1], &dos_results[1], &session_error[1]);
    });
    auto qemu_session = std::async(std::launch::async, [&] {
        return dos_cases[2].empty() ||
               qemu::run_session(*kernel, dos_cases[2], &dos_results[2], &session_error[2]);
    });
    std::vector<Outcome> outcomes[kSides];
    for (int at = 0; at < kSides; ++at)
        outcomes[at].resize(table.size());
    for (size_t index = 0; index < table.size(); ++index)
        if ((table[index].runners & kHost) != 0)
            outcomes[0][index] = run_on_host(table[index], prepared[index], like);
    bool dosbox_ran = dosbox_session.get();
    bool qemu_ran = qemu_session.get();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(dosbox_ran) << session_error[1];
    ASSERT_TRUE(qemu_ran) << session_error[2];
    for (int at = 1; at < kSides; ++at)
        for (size_t each = 0; each < case_index[at].size(); ++each)
            outcomes[at][case_index[at][each]] = outcome_of(dos_results[at][each]);

    std::vector<std::string> agreeing;
    for (size_t index = 0; index < table.size(); ++index) {
        const DifferentialCase& each = table[index];
        const Prepared& paths = prepared[index];
        std::string listed;
        auto target = [&](int at) {
            return each.target == 'A' ? paths.a_dir[at] : paths.c_dir[at];
        };
        for (int at = 0; at < kSides; ++at) {
            if (!available[at] || (each.runners & kSideRunners[at]) == 0) continue;
            for (const std::string& missed :
                 check_expected(each, outcomes[at][index], target(at))) {
                // The text to find may be the free figure DOSBox keeps.
                if (at == 1 && each.dosbox_quirk == kDosboxFixedFree &&
                    missed.rfind("no snapshot shows", 0) == 0)
                    continue;
                listed += std::string("\n  ") + kSideNames[at] + ": " + missed;
            }
        }
        // Every side that ran is held against the host, or against QEMU when the host
        // cannot give the case; DOSBox's known quirks are only reported.
        int reference = (each.runners & kHost) != 0 ? 0 : 2;
        for (int at = 1; at < kSides; ++at) {
            if (at == reference || !available[at] || (each.runners & kSideRunners[at]) == 0 ||
                !available[reference])
                continue;
            std::vector<std::string> differences =
                compare_sides(outcomes[reference][index], outcomes[at][index], target(reference),
                              target(at), kSideNames[at]);
            if (at == 1 && each.dosbox_quirk != nullptr) {
                std::printf("%s: DOSBox quirk (%s): %zu differences\n", each.name,
                            each.dosbox_quirk, differences.size());
                if (each.dosbox_quirk != kDosboxFixedFree) continue;
                // The screens are reported; the rest must agree.
                std::vector<std::string> rest;
                for (const std::string& difference : differences)
                    if (difference.rfind("snapshot ", 0) != 0 &&
                        difference.rfind("last screen", 0) != 0)
                        rest.push_back(difference);
                differences = rest;
            }
            for (const std::string& difference : differences)
                listed += "\n  " + difference;
        }
        EXPECT_TRUE(listed.empty()) << each.name << ":" << listed;
        if (listed.empty()) agreeing.push_back(each.name);
    }
    std::string summary;
    for (const std::string& name : agreeing)
        summary += " " + name;
    std::printf("differential: %zu of %zu cases agree (%.1f s for all sides):%s\n", agreeing.size(),
                table.size(), seconds, summary.c_str());
}

// The three commands themselves, with the same options, write the same files: what the
// session-level comparison above relies on for instub dosbox and instub qemu.
TEST_P(DifferentialOn, RunDosboxAndQemuCommandsWriteTheSameFiles) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    if (runner::harness_program().empty()) GTEST_SKIP() << "HARNESS.EXE not built";
    EMULATOR_SIDE_OR_SKIP(on_dosbox, kernel);
    bool available[3] = {true, on_dosbox, kernel != nullptr};
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(update_plan(), &error);
    ASSERT_TRUE(error.empty()) << error;
    test::write_file(dir / "keys.txt", "enter enter enter enter esc\n");
    std::map<std::string, std::string> outputs[3];
    int statuses[3] = {};
    const char* kCommands[] = {"run", "dosbox", "qemu"};
    for (int side = 0; side < 3; ++side) {
        if (!available[side]) continue;
        std::string root = dir / kCommands[side];
        std::filesystem::create_directories(root + "/d");
        std::filesystem::create_directories(root + "/c");
        earlier_version(root + "/c", Side::host);
        test::write_file(root + "/d/INSTALL.EXE", std::string(installer.begin(), installer.end()));
        std::vector<std::string> arguments = {kCommands[side],
                                              "--dos",
                                              side == 2 ? kernel->source : "",
                                              "--keys",
                                              dir / "keys.txt",
                                              "--screen",
                                              root + "/screen.txt",
                                              "--snapshots",
                                              root + "/snapshots",
                                              "--drive",
                                              "C=" + root + "/c",
                                              "--drive",
                                              "D=" + root + "/d",
                                              "--free-kb",
                                              "8000"};
        if (side != 2) arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
        // The pictures too, where the console font is at hand.
        if (test::file_exists(shot::default_font_path()))
            arguments.insert(arguments.end(), {"--png", root + "/pictures"});
        arguments.push_back(root + "/d/INSTALL.EXE");
        test::ProcessResult result = test::run_instub(arguments, "", root);
        statuses[side] = result.status;
        EXPECT_EQ(result.err, "") << kCommands[side];
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::string relative = std::filesystem::relative(entry.path(), root).string();
            struct stat info;
            stat(entry.path().c_str(), &info);
            std::string stamp =
                relative.rfind("c/", 0) == 0 ? " @" + std::to_string(info.st_mtime) : "";
            outputs[side][relative + stamp] = test::read_file(entry.path().string());
        }
    }
    EXPECT_EQ(statuses[0], 0);
    EXPECT_GT(outputs[0].size(), 8u);  // snapshots, screen, the installed files
    for (int side = 1; side < 3; ++side) {
        if (!available[side]) continue;
        EXPECT_EQ(statuses[side], statuses[0]) << kCommands[side];
        for (const auto& [name, content] : outputs[0]) {
            auto found = outputs[side].find(name);
            if (found == outputs[side].end()) {
                ADD_FAILURE() << name << " only from instub run, not " << kCommands[side];
                continue;
            }
            EXPECT_EQ(found->second, content) << kCommands[side] << ": " << name;
        }
        EXPECT_EQ(outputs[side].size(), outputs[0].size()) << kCommands[side];
    }
}

INSTANTIATE_TEST_SUITE_P(Emulators, DifferentialOn, ::testing::ValuesIn(test::emulator_params()),
                         test::emulator_param_name);

// The checks above compare the platforms; these pin down what the shared cases must show,
// so that a change on both sides at once is still seen.
TEST_F(Differential, TablePayloadsAreWhatTheCasesNeed) {
    std::string error;
    pack::PayloadLayout layout;
    std::vector<uint8_t> large = pack::build_payload(large_blocks(), &layout, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_GT(large_blocks().text.bytes.size(), 30u * 1024u);
    EXPECT_LE(large_blocks().text.bytes.size(), 32767u);
    EXPECT_GT(large_blocks().revisions.size() * 22u, 30u * 1024u);
    size_t largest = pack::build_installer(largest_installer(), &error).size();
    EXPECT_LE(largest, kLargestInstallerBytes) << error;
    EXPECT_GT(largest, kLargestInstallerBytes - 16);
    for (const DifferentialCase& each : cases()) {
        if (!each.payload) continue;
        pack::build_installer(each.payload(), &error);
        EXPECT_TRUE(error.empty()) << each.name << ": " << error;
        std::vector<host::KeyToken> tokens;
        EXPECT_TRUE(host::parse_key_script(each.keys, &tokens, &error)) << each.name;
    }
}

}  // namespace
