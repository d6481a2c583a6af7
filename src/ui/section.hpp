// section.hpp: finding and printing the payload's named message sections.
#pragma once

#include "platform/compat.hpp"

// Where a text's "%d" puts the directory field, window-relative.
struct FieldPosition {
    int16_t column;
    int16_t row;
};

// Prints the section of that name that stands at or after the selected variant's start
// offset into the current window: 0 when printed, -1 when not found (nothing printed,
// attribute unchanged). Leaves the attribute at 0x1E. A "%d" in it sets *field to the
// cursor's place there; without one *field keeps what it held.
int16_t show_section(const char* name, FieldPosition* field);
