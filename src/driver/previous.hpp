// previous.hpp: recognising a complete earlier version in the current directory.
#pragma once

#include "platform/memory.hpp"

// Walks the revision table's groups in table order and answers true (found) for the first
// complete group. Hands back in group_name (group_name_bytes long, NUL-terminated) the name
// of the group found, or else of the last group tried; leaves it as it was when no group
// is tried. Only opens files for reading; a count of 0 or below finds nothing.
bool check_previous_install(const FarBlock& table, int16_t revision_count, char* group_name,
                            uint16_t group_name_bytes);
