// previous.hpp: recognising a complete earlier version in the current directory.
#pragma once

#include "platform/memory.hpp"

// Walks the revision table's groups; true (found) for the first complete group.
// Copies every opened group's name into g_state.revision_name.
bool check_previous_install(const FarBlock& table, int16_t revision_count);

// A payload name that names a plain file in the current directory: 1 to 12 characters
// ended by a NUL within kNameBytes, no '\\', '/', ':', not "." or "..", no device name.
bool is_safe_file_name(const char* name);
