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

// Free KB from a free-space answer: available clusters x sectors per cluster x bytes per
// sector in 32 bits, divided by 1024 as a signed number. A product of 2^31 bytes or more
// is taken as 0x7FFFFFFF bytes (2097151 KB) instead of overflowing.
int32_t free_kb_from(const DiskFree& free);
