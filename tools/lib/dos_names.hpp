// dos_names.hpp: what the packer accepts as a DOS file name and as text for the installer.
#pragma once

#include <string>

namespace pack {

// True for a plain DOS 8.3 file name: a base of 1 to 8 characters, optionally a '.' and an
// extension of 1 to 3, no path separators, drive, wildcards or other characters DOS refuses
// in names, and not a device (CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9, with or without an
// extension). why receives the reason when it is not.
bool check_dos_name(const std::string& name, std::string* why);

// The name with a to z upper-cased, as DOS stores it.
std::string upper_dos_name(const std::string& name);

// Converts UTF-8 text to code page 437. False with why set (naming the character) for
// malformed UTF-8 or a character that code page 437 has no form for.
bool utf8_to_cp437(const std::string& utf8, std::string* cp437, std::string* why);

// Code page 437 bytes as UTF-8 for a terminal or JSON; control codes as their glyphs.
std::string cp437_to_utf8(const std::string& cp437);

}  // namespace pack
