// dialog.hpp: the install dialog's sequence of screens.
#pragma once

#include "platform/compat.hpp"
#include "platform/dos_services.hpp"

// The directory field's width in cells, from where the "dir" text's %d puts it.
constexpr int16_t kDirectoryFieldWidth = 46;
// The menu's name column: each entry is drawn as a blank, the name padded to this many
// characters, and a blank, from window column 3.
constexpr int16_t kMenuNameColumns = 44;
constexpr int16_t kMenuEntryColumn = 3;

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
