// previous.hpp: recognising a complete earlier version in the current directory.
#pragma once

#include "platform/memory.hpp"

// Walks the revision table's groups in table order and answers true (found) for the first
// complete group. Copies the name of every group it opens into g_state.revision_name, so
// that this holds the group found, or else the last group tried. Only opens files for
// reading; a count of 0 or below finds nothing.
bool check_previous_install(const FarBlock& table, int16_t revision_count);
