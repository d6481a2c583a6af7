// host.hpp: controls of the Linux platform, for `instub run`, the tools and the tests.
//
// The host console is an 80x25 array of (character, attribute) cells. It is drawn on a
// real terminal (terminal.cpp) or runs headless, with keys from a key script and screens
// written to dump files. DOS file and drive services are mapped onto POSIX through a
// drive map (each letter a host directory).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// ---- screen model (screen coordinates from 1) ----
Cell cell(int column, int row);
int cursor_column();
int cursor_row();
bool cursor_visible();
// The dump format: 25 rows of 80 characters (CP437 as UTF-8, NUL as a blank), an empty
// line, 25 rows of 80 two-digit lower-case hex attributes, "cursor COL ROW shown|hidden".
std::string screen_dump();
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

// ---- keys ----
// One BIOS keystroke: the character code and the scan code (0 for plain codes).
struct Keystroke {
    uint8_t code;
    uint8_t scan;
};
enum class TokenKind : uint8_t { typed, typed_ahead, nokey };
struct KeyToken {
    TokenKind kind;
    std::vector<Keystroke> keys;
    // Ctrl+Break: the keyboard raises INT 1Bh and leaves a 0000h keystroke (the one key).
    bool ctrl_break = false;
};
// Parses a key script; on failure error is "line N: what is wrong".
bool parse_key_script(const std::string& text, std::vector<KeyToken>* tokens, std::string* error);

// ---- code page 437 ----
// The Unicode code point shown for a code page 437 byte (0 and 0x20 both as blank).
char32_t cp437_to_unicode(uint8_t code);
// Appends the UTF-8 form of the code point.
void append_utf8(std::string* out, char32_t code_point);
// The code page 437 byte for a code point, or -1 when it has none.
int unicode_to_cp437(char32_t code_point);
// Decodes one UTF-8 sequence at text[*index], advancing it; -1 for malformed input.
int32_t next_utf8(const std::string& text, size_t* index);

// ---- how a run is set up ----
enum class FrontEnd : uint8_t { headless, terminal };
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
};

// Starts a fresh run: blank screen in 07, cursor at 1,1 shown, console state reset.
void begin_run(const RunSettings& settings);
// Ends the run: writes the screen dump when asked and gives the terminal back.
// Safe to call more than once.
void end_run();
// Hook: a picture writer for --png (set by the tools, which have libpng).
using SnapshotHook = void (*)(const std::string& dump_path, const std::string& png_path);
void set_png_writer(SnapshotHook writer);

// ---- counters for tests ----
uint32_t delay_calls();
uint64_t delay_total_ms();
struct ToneEvent {
    uint16_t frequency_hz;  // 0: tone off
    uint64_t at_delay_ms;   // total delay before the event
};
const std::vector<ToneEvent>& tones();
uint32_t key_reads();
// Every cell write, in order, while a log is set (nullptr stops it).
struct CellWrite {
    int column;
    int row;
    uint8_t character;
    uint8_t attribute;
    uint32_t delays_before;  // delay calls made before this write
};
void record_cell_writes(std::vector<CellWrite>* log);

// ---- drives ----
void clear_drives();
// Maps letter (A to Z) to an existing host directory; false with error otherwise.
bool map_drive(char letter, const std::string& directory, std::string* error);
// The host path of a DOS path, or empty when it leaves the drive map (for tests).
std::string resolve_dos_path(const std::string& dos_path, bool must_exist);
// The DOS error code of the last DOS service call that failed (2 file not found, 3 path
// not found, 5 access denied, 6 invalid handle, 28 no cluster free under --free-kb), for
// tests.
uint16_t last_dos_error();
// The installer's own executable: the zeroth argument opens this host file.
void set_program(const std::string& zeroth_argument, const std::string& host_path);
// The host time of a FAT time and date word (the 5701h form), read as local time as DOS
// keeps it; -1 when the host cannot represent it. Every time stamp set on a host file
// goes through this, so that a run here and one under the emulator agree.
std::time_t fat_to_time(uint16_t time, uint16_t date);

// ---- terminal front end (terminal.cpp) ----
// Checks the terminal (at least 80x25) and enters raw mode; false with a message.
bool terminal_open(std::string* error);
void terminal_close();
// Redraws what changed since the last call.
void terminal_refresh();
// Blocks for the next keystroke of the terminal.
Keystroke terminal_read_key();
bool terminal_key_available();

}  // namespace host
