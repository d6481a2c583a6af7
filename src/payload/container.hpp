// container.hpp: finding the payload behind the MZ relocation table and reading its header.
#pragma once

#include "payload/format.hpp"
#include "platform/dos_services.hpp"

// The payload offset from the fixed MZ header: the relocation-table offset (word 24) plus
// four times the relocation count (word 6), as 32-bit unsigned numbers.
uint32_t payload_offset(const uint8_t* mz_header);

// Steps 1 to 3 of the load sequence: read the 28-byte MZ header, seek to the payload,
// read the 356-byte InstallHeader. Whatever a failed or short read leaves out stays zero,
// so an unreadable file never passes the magic test. True when both magic words match
// (magic2 is compared first).
bool read_install_header(FileHandle own_file, InstallHeader* header);
