// file_data.cpp: copying a file's stored or packed data from the payload to a new file.
//
// Both copies move the data through the one 16384-byte transfer buffer, a piece at a time
// (16384 bytes, or what remains); the packed copy decodes its pieces as one run of blocks
// (lzw.hpp), so that the data is read once, front to back. Both stop at the first thing
// that goes wrong: a read that delivers nothing before all size bytes arrived, a write
// that takes fewer bytes than it was given, or a packed piece that does not decode to its
// full length. Only a copy that put exactly size bytes into the output file reports kCopyOk.
#include "payload/file_data.hpp"

#include "payload/container.hpp"
#include "payload/lzw.hpp"

// On a paragraph, so that the DOS decoder's loop sees it from a segment of its own.
alignas(16) uint8_t g_transfer_buffer[kTransferBufferBytes];

namespace {

// The length of the next piece when remaining bytes (above 0) are still to come.
uint16_t piece_length(int32_t remaining) {
    return remaining > kTransferBufferBytes ? kTransferBufferBytes
                                            : static_cast<uint16_t>(remaining);
}

// Writes count bytes of the transfer buffer; true when all of them were taken.
bool write_all(FileHandle output, uint16_t count) {
    return dos_write(output, g_transfer_buffer, count) == count;
}

}  // namespace

int16_t copy_stored(FileHandle payload, FileHandle output, int32_t size) {
    if (size < 0) return kCopyBadSize;
    int32_t remaining = size;
    while (remaining > 0) {
        int32_t got = payload_read(payload, g_transfer_buffer, piece_length(remaining));
        if (got <= 0) return kCopyShortRead;
        // A short read still writes what it brought; the next read tells whether more
        // follows or the payload has ended.
        if (!write_all(output, static_cast<uint16_t>(got))) return kCopyWriteFailed;
        remaining -= got;
    }
    return kCopyOk;
}

int16_t copy_packed(FileHandle payload, FileHandle output, int32_t size, int32_t stored_size) {
    if (size < 0) return kCopyBadSize;
    if (size == 0) return kCopyOk;
    LzwBlockRun run;
    int16_t begun = lzw_run_begin(&run, payload, stored_size);
    if (begun == kLzwOutOfMemory) return kCopyOutOfMemory;
    FarBlock buffer = far_from_near(g_transfer_buffer, kTransferBufferBytes);
    int16_t status = kCopyOk;
    int32_t remaining = size;
    while (remaining > 0) {
        uint16_t piece = piece_length(remaining);
        // Pieces are at most 16384 bytes, so a negative result is always a failure.
        if (!lzw_block_complete(lzw_run_block(&run, buffer, piece), piece)) {
            status = kCopyDamaged;
            break;
        }
        if (!write_all(output, piece)) {
            status = kCopyWriteFailed;
            break;
        }
        remaining -= piece;
    }
    lzw_run_end(&run);
    return status;
}
