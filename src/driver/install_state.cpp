// install_state.cpp: the run's shared state and its start values.
#include "driver/install_state.hpp"

// Defines the state the screens share and the routine that gives each of its fields a start value.
InstallState g_state;

void reset_install_state() {
    memset(&g_state.header, 0, sizeof g_state.header);
    g_state.text_block = FarBlock{};
    g_state.revision_table = FarBlock{};
    g_state.selected_variant = 0;
    memset(g_state.edit_buffer, 0, sizeof g_state.edit_buffer);
    g_state.field_column = kDefaultFieldColumn;
    g_state.field_row = kDefaultFieldRow;
    memset(g_state.revision_name, 0, sizeof g_state.revision_name);
    // Eight bytes take in the seven letters and their NUL.
    memcpy(g_state.revision_name, "UNKNOWN", 8);
    g_state.free_kb = 0;
}
