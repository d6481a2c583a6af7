// lzw.hpp: the payload's LZW block decoder.
//
// A block is a bare run of 9- to 12-bit codes, least significant bit first, with no
// header, clear or end code; its decoded length is known from elsewhere. The decoder
// reads ahead through an 8194-byte window and leaves the file exactly at the byte after
// the block.
#pragma once

#include "platform/dos_services.hpp"
#include "platform/memory.hpp"

constexpr uint16_t kLzwWindowBytes = 8194;
constexpr uint16_t kLzwDictionaryBytes = 24576;  // 4096 entries of three 16-bit fields

constexpr int16_t kLzwOutOfMemory = -1;  // the dictionary could not be allocated
constexpr int16_t kLzwDamaged = -2;      // the block does not decode to count bytes

// Decodes count bytes into destination (which holds at least count bytes) from the block
// at the handle's position and leaves the file on the byte after the block. Returns count
// (as a 16-bit signed value) for a good block; kLzwOutOfMemory when the dictionary cannot
// be had (after writing "Unpack: out of memory !!!" and a line end to standard output,
// nothing read, file position unchanged); kLzwDamaged for a damaged block (a code above
// the next free code, a string running past count, input ending early), after which the
// file is on the byte after the codes that were read. Never writes outside destination's
// first count bytes. A count of 0 reads nothing and returns 0.
int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count);

// The same decoder producing each string by walking its prefix chain backwards from the
// end: slower, with exactly the same results; the oracle for tests, fuzzing and the
// benchmark.
int16_t lzw_unpack_block_chained(FileHandle handle, const FarBlock& destination, uint16_t count);

// Whether a result means the block decoded to all count bytes. Counts of 32768 and more
// come back negative, so test with this rather than with the sign. Counts 65534 and 65535
// cannot be told apart from the failures; no payload element has such a length (text
// blocks are at most 32767 bytes, revision tables multiples of 22, file pieces 16384).
inline bool lzw_block_complete(int16_t result, uint16_t count) {
    return static_cast<uint16_t>(result) == count;
}
