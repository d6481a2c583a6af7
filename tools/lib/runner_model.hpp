// runner_model.hpp: what the runners of DOS programs share: a case (a program, its
// drives and keys) and its result, and the files and work folders a run keeps on the host.
//
// `instub run`'s preview, DOSBox and QEMU run the same cases and answer in the same form,
// so that one case can be judged on all three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.hpp"

namespace runner {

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
    // What DOS left that did not reach the host (one line each, naming the DOS path): the
    // run then ends with status 2.
    std::vector<std::string> copy_back_problems;
};

// A fresh private folder under $TMPDIR named instub-TAG-XXXXXX, or empty with error set.
std::string make_work_folder(const std::string& tag, std::string* error);
// Removes a work folder, unless INSTUB_DOSBOX_KEEP is set: then its path goes to stderr.
void finish_work_folder(const std::string& work);
void remove_tree(const std::string& path);
// A regular file of at most kMaxReadBytes, whole; false for anything else.
constexpr uint64_t kMaxReadBytes = 256u << 20;
bool read_bytes(const std::string& path, std::string* bytes);
bool write_bytes(const std::string& path, const std::string& bytes);
// The full path of a program on the PATH, or empty.
std::string program_on_path(const std::string& name);
// Copies a host file's bytes to a new or emptied file.
bool copy_file(const std::string& from, const std::string& to);

}  // namespace runner
