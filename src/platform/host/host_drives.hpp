// host_drives.hpp: the drive map (each letter a host directory) and the state of the DOS
// services that tests and tools look at.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace host {

void clear_drives();
// Maps letter (A to Z) to an existing host directory; false with error otherwise.
bool map_drive(char letter, const std::string& directory, std::string* error);
// The host path of a DOS path, or empty when it leaves the drive map (for tests).
std::string resolve_dos_path(const std::string& dos_path, bool must_exist);
// The DOS error code of the last DOS service call that failed (2 file not found, 3 path
// not found, 5 access denied, 6 invalid handle, 28 no cluster free under --free-kb), for
// tests.
uint16_t last_dos_error();
// The installer's own executable: the zeroth argument opens this host file. descriptor,
// when not -1: the regular file already open there, which the first such open takes over
// (later ones open the path again).
void set_program(const std::string& zeroth_argument, const std::string& host_path,
                 int descriptor = -1);
// The host time of a FAT time and date word (the 5701h form), read as local time as DOS
// keeps it; -1 when the host cannot represent it. Every time stamp set on a host file
// goes through this, so that a run here and one under the emulator agree.
std::time_t fat_to_time(uint16_t time, uint16_t date);

}  // namespace host
