// install_state.hpp: what lives for the whole run and is shared between the screens.
#pragma once

#include "payload/format.hpp"
#include "platform/memory.hpp"

constexpr uint16_t kEditBufferBytes = 80;
constexpr uint16_t kRevisionNameBytes = 32;

// The message window in screen coordinates: every screen after the variant menu prints
// in it, the list of extracted files included. The menu uses the same columns.
constexpr int16_t kMessageLeft = 16;
constexpr int16_t kMessageTop = 6;
constexpr int16_t kMessageRight = 65;
constexpr int16_t kMessageBottom = 20;

// Where the directory field is drawn when no text has placed it with %d (window-relative).
constexpr int16_t kDefaultFieldColumn = 3;
constexpr int16_t kDefaultFieldRow = 8;

struct InstallState {
    InstallHeader header;      // zero until read; never changed afterwards
    FarBlock text_block;       // header.text_size bytes, kept for the whole run
    FarBlock revision_table;   // header.revision_count * 22 bytes, when that is not 0
    int16_t selected_variant;  // from 0; set by the variant menu
    char edit_buffer[kEditBufferBytes];
    int16_t field_column;      // where "%d" put the directory field, window-relative
    int16_t field_row;
    char revision_name[kRevisionNameBytes];
    int32_t free_kb;           // 0 until the free-space check
};

extern InstallState g_state;

// Zero header and blocks, variant 0, empty edit buffer, field at 3,8, "UNKNOWN", free 0.
void reset_install_state();
