// run_state.cpp: the run's shared state and its start values.
#include "ui/run_state.hpp"

InstallState g_state;

void reset_install_state() {
    // Every field's starting value is all zero bits (FarBlock{} included), but the name's.
    memset(static_cast<void*>(&g_state), 0, sizeof g_state);
    memcpy(g_state.revision_name, "UNKNOWN", 8);
}
