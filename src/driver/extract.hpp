// extract.hpp: writing the selected variant's files from the payload.
#pragma once

#include "platform/dos_services.hpp"

// The rows at the top of the message window that the file list never moves: the first
// lines of the "installing" text stay in view there while the list below scrolls.
constexpr int16_t kInstallingKeptRows = 4;
// The window row at which the list moves up by one row: it never reaches further down.
constexpr int16_t kListMoveTriggerRow = 12;

enum class ExtractResult : uint8_t {
    completed,  // the end record was reached; every file of the variant is in place
    aborted,    // Esc between two files; the files created so far stay
    failed,     // a file could not be installed or the payload is damaged; shown, key read
};

// Reads the file records from the own file's position (the first record) on and installs
// every file of selected_variant (an index from 0) in the current directory, listing each
// under the cursor. On a failure the file's line ends with " [error]", nothing of that file
// is left behind, and the call returns after the user has pressed Enter or Esc.
ExtractResult extract_files(FileHandle own_file, int16_t selected_variant);
