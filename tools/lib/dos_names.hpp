// dos_names.hpp: what the packer accepts as a DOS file name and as text for the installer.
#pragma once

#include <string>

namespace pack {

// True for a plain DOS 8.3 file name: a base of 1 to 8 characters, optionally a '.' and an
// extension of 1 to 3, no path separators, drive, wildcards or other characters DOS refuses
// in names, and not a device (CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9, with or without an
// extension). why receives the reason when it is not.
bool check_dos_name(const std::string& name, std::string* why);

// The name (code page 437) upper-cased as DOS stores it (host::cp437_upper_case): a to z,
// the accented small letters that code page 437 has a capital for (ü to Ü, ä to Ä, ...),
// and the others without their accent (é to E, â to A).
std::string upper_dos_name(const std::string& name);

// A file name as written in a manifest (UTF-8) as the installer stores it: converted to code
// page 437 and upper-cased. False with why set for a character without a code page 437
// form, or an accented small letter that DOS would strip of its accent (é to E): a name
// is installed as written or not at all.
bool dos_file_name_of(const std::string& utf8, std::string* cp437, std::string* why);

// What DOS makes of one path component: upper-cased, blanks and trailing dots dropped, the
// base cut to 8 characters and the extension to 3. Empty when DOS refuses the component
// whatever is cut (a second dot, a character it does not take in a name).
std::string dos_folded_component(const std::string& component);

// True for a default directory that the installer takes unchanged: a drive letter, a colon,
// a backslash and DOS 8.3 components (upper case, single backslashes, none trailing), which
// the installer's own path and name checks accept. why says what DOS would do with it
// otherwise ("LONGNAME12345 would become LONGNAME").
bool check_default_dir(const std::string& cp437, std::string* why);

// Converts UTF-8 text to code page 437. False with why set (naming the character) for
// malformed UTF-8 or a character that code page 437 has no form for.
bool utf8_to_cp437(const std::string& utf8, std::string* cp437, std::string* why);

// Code page 437 bytes as UTF-8 for a terminal or JSON; control codes as their glyphs.
std::string cp437_to_utf8(const std::string& cp437);

}  // namespace pack
