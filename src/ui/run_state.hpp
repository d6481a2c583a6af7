// run_state.hpp: what lives for the whole run and is shared between the screens.
//
// The payload as loaded and the choices made on it. The screens' printer reads it, the
// dialog and the extraction above fill it; it includes nothing of either.
#pragma once

#include "payload/format.hpp"
#include "platform/memory.hpp"

constexpr uint16_t kEditBufferBytes = 80;
constexpr uint16_t kRevisionNameBytes = 32;

struct InstallState {
    InstallHeader header;      // zero until read; never changed afterwards
    FarBlock text_block;       // header.text_size bytes, kept for the whole run
    FarBlock revision_table;   // header.revision_count * 22 bytes, when that is not 0
    int16_t selected_variant;  // from 0; set by the variant menu
    char edit_buffer[kEditBufferBytes];
    char revision_name[kRevisionNameBytes];
    int32_t free_kb;  // 0 until the free-space check
};

extern InstallState g_state;

// Zero header and blocks, variant 0, empty edit buffer, "UNKNOWN", free 0.
void reset_install_state();
