// escapes.hpp: the printer's escapes ("%" and one character in a section's line), in one
// table for the printer (section.cpp), the packer's check of texts and lint's measure of
// lines. An escape that is not here prints nothing, its character included.
#pragma once

#include "platform/compat.hpp"

namespace escapes {

constexpr char kHighlight = '!';   // the rest of the line in the highlight attribute
constexpr char kPercent = '%';     // a percent sign
constexpr char kField = 'd';       // where the directory field goes; prints nothing
constexpr char kFreeKb = 'f';      // the target drive's free space in KB
constexpr char kRequiredKb = 'k';  // the space the product needs, in KB
constexpr char kRevision = 'v';    // the name of the earlier version found

struct Escape {
    char code;
    // The most columns it prints: 0 for none; for %k the digits of the header's required_kb
    // (which a tool knows), at most those of a signed 16-bit number.
    uint8_t widest;
};

// %f: the printer's 32-bit decimal; %v: a revision's name, the 12 characters of an 8.3 name.
constexpr Escape kAll[] = {
    {kHighlight, 0}, {kPercent, 1}, {kField, 0}, {kFreeKb, 10}, {kRequiredKb, 6}, {kRevision, 12},
};

// The entry for code, or nullptr when the printer has no such escape.
constexpr const Escape* find(char code) {
    for (const Escape& each : kAll)
        if (each.code == code) return &each;
    return nullptr;
}

}  // namespace escapes
