// host_run.hpp: how a run is set up, started and ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_keys.hpp"

namespace host {

enum class FrontEnd : uint8_t { headless, terminal };
// The DOS whose answers the host gives where DOS kernels answer differently
// (dos_kernels.hpp): MS-DOS 4.00, the DOS the installer is made for, or FreeDOS (kernel
// 2040).
enum class DosLike : uint8_t { msdos, freedos };
struct RunSettings {
    FrontEnd front_end = FrontEnd::headless;
    std::vector<KeyToken> keys;
    std::string screen_file;   // dump at the end of the run, when set
    std::string snapshot_dir;  // a dump before every key read, when set
    std::string png_dir;       // a picture of every snapshot too, when set
    bool real_time = false;    // headless: sleep for delays
    // Headless: a snapshot at every delay too, numbered with those of the key reads, so
    // that what shows only during a pause (the "done" text) can be pictured.
    bool snapshots_at_delays = false;
    std::optional<uint32_t> free_kb;
    size_t heap_limit_bytes = 0;  // 0: no limit
    // When not 0, no read delivers a file's bytes at or past this offset: a read across it
    // returns fewer bytes than asked for, one from it on none, as when a disk stops
    // delivering in the middle of a file that DOS still gives its whole length.
    uint32_t read_limit_offset = 0;
    // What DOS has free for the installer's blocks once it is loaded (0: no limit), counted
    // as DOS counts it: each block takes whole paragraphs behind a 16-byte header.
    size_t dos_heap_bytes = 0;
    std::string read_only_drives;  // letters of write-protected drives
    // The host command started in the place of a DOS program the installer hands over to
    // (its CONFIG.EXE); empty: none is started, the hand-off is said in one line. A file
    // of the mapped drives is never run on the host.
    std::string config_program;
    DosLike like = DosLike::msdos;
};

// Starts a fresh run: blank screen in 07, cursor at 1,1 shown, console state reset.
void begin_run(const RunSettings& settings);
// Ends the run: writes the screen dump when asked and gives the terminal back.
// Safe to call more than once.
void end_run();
// Hook: a picture writer for --png (set by the tools, which have libpng).
using SnapshotHook = void (*)(const std::string& dump_path, const std::string& png_path);
void set_png_writer(SnapshotHook writer);
// Hook: called at the end of end_run, also when the run ends by handing the process to
// another program (CONFIG.EXE), where no exit handler runs: for the tools' clean-up.
using EndHook = void (*)();
void set_end_hook(EndHook hook);
// Stops the stand-in started in the place of the program the installer handed over to,
// with all in its process group, and takes the terminal back as it was before it
// started; nothing when none runs. Async-signal-safe, for the run's timeout.
void stop_stand_in();

}  // namespace host
