// file_data.hpp: copying a file's stored or packed data from the payload to a new file.
//
// Stored data is the file's bytes; packed data is one LZW block per 16384-byte piece.
// Both copies move every byte through the one transfer buffer and leave the payload
// handle on the next FileRecord when they succeed.
#pragma once

#include "payload/transfer_buffer.hpp"
#include "platform/dos_services.hpp"

// Results of the copies: 0 when all size bytes reached the output file.
constexpr int16_t kCopyOk = 0;
constexpr int16_t kCopyShortRead = -1;    // the payload ended inside the data
constexpr int16_t kCopyWriteFailed = -2;  // a write failed or fell short (disk full)
constexpr int16_t kCopyDamaged = -3;      // a packed block did not decode to its piece
constexpr int16_t kCopyBadSize = -4;      // a negative size: nothing read or written
constexpr int16_t kCopyOutOfMemory = -5;  // the decoder's dictionary could not be had

// Copies size bytes of stored data. A size of 0 reads and writes nothing.
int16_t copy_stored(FileHandle payload, FileHandle output, int32_t size);
// Decodes size bytes of packed data, one block per piece. A size of 0 reads and writes
// nothing. On a failure the output holds the pieces decoded before it, and the payload
// handle is wherever the failing block left it.
//
// stored_size, when not negative, is the payload bytes the data occupies (its record's): the
// reads then never take more, so that data that needs more ends as damaged, and good data
// leaves the handle on the next record without a seek back.
int16_t copy_packed(FileHandle payload, FileHandle output, int32_t size, int32_t stored_size = -1);
