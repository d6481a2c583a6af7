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
// (magic2 is compared first) and the whole InstallHeader lies inside the MZ header area.
// From here on, payload_read on own_file stops at the end of that area.
bool read_install_header(FileHandle own_file, InstallHeader* header);

// The payload lies inside the MZ header area (word 8, in paragraphs); behind it comes the
// load image, the stub's own code. A payload whose records or data would run on into the
// image is damaged: its reader must see the end of the payload there, not the image's
// bytes. payload_read is dos_read, except that on the bounded handle it delivers nothing
// at or beyond the bound and cuts a read that would cross it. Every read of the payload's
// blocks, records and data goes through it.
int32_t payload_read(FileHandle handle, void* buffer, uint16_t count);
// Reads until count bytes arrived, as DOS may deliver fewer than asked for; stops at the
// first read that delivers nothing or fails. Returns the bytes read: count unless the
// payload (or the file) ended or a read failed; what it left out stays as it was.
uint16_t payload_read_exact(FileHandle handle, uint8_t* buffer, uint16_t count);
// Bounds handle's payload reads at end (a file offset); one handle at a time.
void bound_payload_reads(FileHandle handle, uint32_t end);
// Drops the bound: the handle is closed, or a new run begins.
void unbound_payload_reads();
