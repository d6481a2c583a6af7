// names.hpp: the check that a name from the payload names a plain file in the current
// directory, and nothing else.
#pragma once

#include "platform/compat.hpp"

// True when the name field (kNameBytes bytes, which a damaged payload may leave without a
// NUL) holds a DOS 8.3 file name: a base of 1 to 8 characters, optionally a '.' and an
// extension of 1 to 3, ended by a NUL within the field. Refused: no NUL, empty, a drive,
// directory or path ('\\', '/', ':', "." or ".."), wildcards and the other characters DOS
// does not take in a name, blanks and control codes, and device names (CON, PRN, AUX, NUL,
// CLOCK$, COM1 to COM9, LPT1 to LPT9) with or without an extension, in any case. Never
// reads past the field.
bool is_safe_file_name(const char* name);

// What that check finds in a name field, so that the packer refuses a name for the reason
// the installer would. The first that applies, in this order.
enum class NameShape : uint8_t {
    plain,              // an 8.3 file name: is_safe_file_name is true
    empty,              // a NUL in the field's first byte
    unterminated,       // no NUL in the field
    path_character,     // '\\', '/' or ':' somewhere in it
    refused_character,  // another character DOS refuses in names, a blank or a control code
    not_8_3,            // no base, a base over 8, an extension of 0 or over 3, a second '.'
    device,             // its base names a device
};
NameShape file_name_shape(const char* name);

// A character DOS refuses in a file name (blanks, control codes, wildcards, separators),
// and a base name (the part before the '.', any case, at most 8 characters) that is a device.
bool is_refused_name_character(uint8_t code);
bool is_device_name(const char* base, uint16_t base_length);
