// section.hpp: finding and printing the payload's named message sections.
#pragma once

#include "platform/compat.hpp"

// Prints the section of that name that stands at or after the selected variant's start
// offset into the current window: 0 when printed, -1 when not found (nothing printed,
// attribute unchanged). Leaves the attribute at 0x1E.
int16_t show_section(const char* name);
