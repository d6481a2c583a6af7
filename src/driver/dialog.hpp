// dialog.hpp: the install dialog's sequence of screens.
#pragma once

#include "platform/dos_services.hpp"

enum class DialogOutcome : uint8_t {
    quit,
    out_of_memory,
    start_config,
    start_config_s,
    install_failed,  // a file could not be installed; the user has seen it and pressed a key
};

// Runs the dialog on the own file (positioned at its start); leaves the handle open.
DialogOutcome run_dialog(FileHandle own_file);
