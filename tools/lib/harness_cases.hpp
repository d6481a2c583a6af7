// harness_cases.hpp: the cases of the DOS harness, shared by the emulator runners: what a
// case folder holds for the harness (CASE.TXT, KEYS.BIN, the program), what the harness
// leaves there (results, screen records, time stamps), and where its programs are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/runner_model.hpp"
#include "platform/host/host.hpp"

namespace runner {

// The compact key script the harness reads (KEYS.BIN): per token its kind (0 typed,
// 1 typed ahead, 2 nokey; bit 80h for Ctrl+Break), a little-endian key count and the
// (code, scan) pairs. False with error when the harness's buffers cannot take the script.
bool encode_key_script(const std::vector<host::KeyToken>& tokens, std::string* bytes,
                       std::string* error);
constexpr size_t kHarnessMaxScriptBytes = 12287;
constexpr size_t kHarnessMaxKeys = 6144;
constexpr size_t kScreenRecordBytes = 4004;

// A 4004-byte screen record of the harness as a screen dump (host::screen_dump's format),
// or empty when the record is not 4004 bytes long.
std::string dump_of_screen_record(const std::string& record);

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

// Splits what the harness sent over its results channel (harness.cpp) into one folder
// per case below folder (folder/C001/RESULT.TXT, the screen records decoded), for
// collect_case. The records must come as the harness sends them: a case's BEGIN, its
// records, its RESULT.TXT, cases in order; errors (one per case, cases counted from 1 as
// C001) tells a case whose records broke that order, which then counts as failed, and
// nothing after the break is taken. A channel can be written by the program under test
// too (it runs on the same machine), so a record that is not the harness's is noticed
// rather than believed.
void unpack_channel(const std::string& stream, size_t case_count, const std::string& folder,
                    std::vector<std::string>* errors);
// At most what a channel may carry in one session.
constexpr size_t kMaxChannelBytes = 64u << 20;

// The harness and the CONFIG.EXE stand-in as built (INSTUB_HARNESS / INSTUB_CFGTEST in
// the environment first, then the build tree beside the running executable); empty when
// not found.
std::string harness_program();
std::string cfgtest_program();
// Any program of the harness's build folder by its file name (KEYPROBE.EXE), or empty.
std::string built_dos_program(const std::string& file_name);

}  // namespace runner
