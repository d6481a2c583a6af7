// dialog_placeholder.cpp: stands in for the dialog until it is written (weak, so the real
// one replaces it).
#include "driver/dialog.hpp"
#include "driver/install_state.hpp"
#include "payload/container.hpp"

__attribute__((weak)) DialogOutcome run_dialog(FileHandle own_file) {
    read_install_header(own_file, &g_state.header);
    return DialogOutcome::quit;
}
