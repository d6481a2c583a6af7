// dosbox_runner.hpp: runs DOS programs under DOSBox with the DOS harness, one or more
// cases per emulator session, and turns what the harness left into host results.
//
// Each case is prepared in a private work folder that DOSBox mounts as a spare drive
// letter (the output drive: the last letter from Y: down that no case uses for its own
// drives); the harness writes its snapshots, time stamps and result there by absolute
// paths, because the program under test changes the current drive and directory.
// DOSBox itself always exits 0, so a case is judged only by the files the harness left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.hpp"

namespace dosbox {

struct DriveMapping {
    char letter;            // 'A' to 'Y'
    std::string directory;  // an existing host directory
};

struct Case {
    std::string program;                      // host path of the DOS program
    std::vector<std::string> arguments;       // its command tail, each after one blank
    std::vector<DriveMapping> drives;         // without a C: mapping, C: is the current directory
    bool headless = true;                     // false: a window, real keyboard, no snapshots
    std::vector<host::KeyToken> keys;         // headless: the key script
    bool real_time = false;                   // keep INT 15h AH=86h delays
    std::optional<uint32_t> free_kb;          // what INT 21h 36h reports on every mapped drive
    std::string read_only_drives;             // letters of write-protected drives
    std::optional<uint32_t> conventional_kb;  // the largest free block the program finds
};

// What a session may take in all before it is stopped (everything it started is killed);
// 0 picks a limit from the number of cases. Interactive sessions are never stopped.
struct SessionLimits {
    int timeout_seconds = 0;
};

struct TimeStamp {
    std::string dos_name;   // canonical, e.g. C:\GAME\README.TXT
    std::string host_path;  // empty when no mapped drive holds it
    uint16_t time;
    uint16_t date;
};

struct CaseResult {
    bool completed = false;  // the harness wrote its result; else error says why
    std::string error;
    int status = -1;                     // the program's exit status
    bool keys_used_up = false;           // a key read found the script used up (status 125)
    std::vector<std::string> snapshots;  // screen dumps before each key read, in order
    std::string final_screen;            // screen dump after the program ended
    std::vector<TimeStamp> time_stamps;  // in the order they were set
    std::string standard_output;         // what the program wrote to handle 1
    bool timed_out = false;              // the emulator was stopped at its time limit
};

// ---- pieces, exposed for tests ----

// The compact key script the harness reads (KEYS.BIN): per token its kind (0 typed,
// 1 typed ahead, 2 nokey; bit 80h for Ctrl+Break), a little-endian key count and the
// (code, scan) pairs. False
// with error when the harness's buffers cannot take the script.
bool encode_key_script(const std::vector<host::KeyToken>& tokens, std::string* bytes,
                       std::string* error);
constexpr size_t kHarnessMaxScriptBytes = 12287;
constexpr size_t kHarnessMaxKeys = 6144;
constexpr size_t kScreenRecordBytes = 4004;

// A 4004-byte screen record of the harness as a screen dump (host::screen_dump's format),
// or empty when the record is not 4004 bytes long.
std::string dump_of_screen_record(const std::string& record);

// The mount option "-size B,S,T,F" that makes DOSBox report exactly kb KB free, or
// empty with error set when its 16-bit fields cannot express it.
std::string free_size_option(uint32_t kb, std::string* error);

// A DOS program path for a host file below one of the drives ("C:\SUB\PROG.EXE"), or
// empty when none holds it; error set when it does but a name is not a DOS 8.3 name.
std::string dos_path_of(const std::string& host_file, const std::vector<DriveMapping>& drives,
                        std::string* error);

// The name a program of this host name takes on a DOS disk: its own when it is an 8.3
// name, else the 8.3 form DOS makes of it (setup-lantern.exe: SETUP-LA.EXE), else
// PROGRAM.EXE.
std::string dos_program_name(const std::string& host_name);
// The host path of a canonical DOS name below the drives (names matched ignoring case),
// or empty.
std::string host_path_of(const std::string& dos_name, const std::vector<DriveMapping>& drives);

// Sets a host file's modification time from FAT time and date words, read as local time.
bool apply_time_stamp(const std::string& host_path, uint16_t time, uint16_t date);

// ---- shared with the FreeDOS runner ----

// One case as a session prepares it in the output drive's folder.
struct PreparedCase {
    bool runnable = false;
    std::string folder;      // host folder of the case on the output drive
    std::string dos_folder;  // its DOS path, "Y:\C001\"
    std::vector<DriveMapping> drives;
};

// The drive list with C: defaulting to the current directory, letters upper case.
std::vector<DriveMapping> effective_drives(const std::vector<DriveMapping>& drives);
// Writes case number `number` (CASE.TXT, KEYS.BIN, the program when no drive holds it)
// into out_folder/Cnnn for the harness, which sees out_folder as output_letter:. Empty,
// or what makes the case impossible.
std::string prepare_case(const Case& each, size_t number, const std::string& out_folder,
                         char output_letter, PreparedCase* prepared);
// Reads what the harness left in folder (which may be a copy of the case's folder) and
// applies the time stamps it logged to the host files of the case's drives.
void collect_case(const PreparedCase& prepared, const std::string& folder, CaseResult* result);
// A fresh private folder under $TMPDIR named instub-TAG-XXXXXX, or empty with error set.
std::string make_work_folder(const std::string& tag, std::string* error);
// Removes a work folder, unless INSTUB_DOSBOX_KEEP is set: then its path goes to stderr.
void finish_work_folder(const std::string& work);
void remove_tree(const std::string& path);
bool read_bytes(const std::string& path, std::string* bytes);
bool write_bytes(const std::string& path, const std::string& bytes);
// The full path of a program on the PATH, or empty.
std::string program_on_path(const std::string& name);

// ---- running ----

// Whether a dosbox binary is on the PATH.
bool dosbox_available();

// The harness and the CONFIG.EXE stand-in as built (INSTUB_HARNESS / INSTUB_CFGTEST in
// the environment first, then the build tree beside the running executable); empty when
// not found.
std::string harness_program();
std::string cfgtest_program();
// Any program of the harness's build folder by its file name (KEYPROBE.EXE), or empty.
std::string built_dos_program(const std::string& file_name);

// Runs the cases in one DOSBox session, in order. Each case's drives are mounted before
// it and unmounted after it; it starts on C: in the root directory. Returns false with
// error only when the session could not be set up; per-case failures are in the results.
// Time stamps are applied to the host files before returning.
bool run_session(const std::vector<Case>& cases, std::vector<CaseResult>* results,
                 std::string* error, const SessionLimits& limits = {});

}  // namespace dosbox
