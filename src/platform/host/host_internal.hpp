// host_internal.hpp: state shared between the host platform's own files.
#pragma once

#include <string>

#include "host.hpp"
#include "platform/console.hpp"
#include "platform/dos_services.hpp"

namespace host {

struct ScreenModel {
    Cell cells[kScreenRows][kScreenColumns];
    int cursor_column;
    int cursor_row;
    bool cursor_visible;
};
extern ScreenModel g_screen;
void reset_screen();

extern RunSettings g_settings;
void reset_keyboard();
void reset_memory();
void reset_dos_services();
void reset_free_space();
// 36h's fields for kb KB free: the fewest sectors (of 1 KB) per cluster that give exactly
// kb within 65,535 clusters, else as close below as the fields allow.
void split_free_kb(uint64_t kb, DiskFree* result);
// The bytes of count that a read at file offset position may deliver under the run's
// read_limit_offset.
uint16_t readable_bytes(int64_t position, uint16_t count);
// Standard output held back while the terminal showed the console.
std::string take_pending_stdout();

// Opens the terminal at the first use of the screen or keys in a terminal run; a terminal
// that cannot be used ends the run with a one-line message and status 2.
void ensure_front_end();
// Writes the next numbered snapshot (and its picture) when snapshots are asked for.
void write_snapshot();
// Writes the picture of a snapshot when --png was given.
void write_png_snapshot(const std::string& dump_path, uint32_t number);

// Ends the process as the installer would with this status, after end_run().
[[noreturn]] void exit_run(int status);

}  // namespace host
