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

// The two parts of that check that the packer also uses to say why it refuses a name:
// a character DOS refuses in a file name (blanks, control codes, wildcards, separators),
// and a base name (the part before the '.', any case, at most 8 characters) that is a device.
bool is_refused_name_character(uint8_t code);
bool is_device_name(const char* base, uint16_t base_length);
