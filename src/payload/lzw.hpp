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

// Which check a damaged block failed.
enum class LzwFault : uint8_t {
    none = 0,         // the block decoded to count bytes
    input_ended,      // a code needs bytes the reads did not deliver
    undefined_code,   // a code above the next free code, or equal to it with no previous code
    string_too_long,  // a code's string would run past count
    no_position,      // the block's file position could not be had
};

// Where a block failed: the check, the bytes decoded before the failing code, and the
// block's bytes consumed when it failed (the failing code's included; a partly used last
// byte counts whole). All zero for a block that decoded.
struct LzwFaultReport {
    LzwFault fault;
    uint16_t output;
    uint16_t input;
};

// The check in a few words, for messages.
inline const char* lzw_fault_text(LzwFault fault) {
    switch (fault) {
        case LzwFault::none:
            return "no fault";
        case LzwFault::input_ended:
            return "the codes end early";
        case LzwFault::undefined_code:
            return "a code that is not defined yet";
        case LzwFault::string_too_long:
            return "a string runs past the block's length";
        case LzwFault::no_position:
            return "the block's position is unknown";
    }
    return "unknown fault";
}

// Decodes count bytes into destination (which holds at least count bytes) from the block
// at the handle's position and leaves the file on the byte after the block. Returns count
// (as a 16-bit signed value) for a good block; kLzwOutOfMemory when the dictionary cannot
// be had (after writing "Unpack: out of memory !!!" and a line end to standard output,
// nothing read, file position unchanged); kLzwDamaged for a damaged block (a code above
// the next free code, a string running past count, input ending early), after which the
// file is on the byte after the codes that were read. Never writes outside destination's
// first count bytes. A count of 0 reads nothing and returns 0. fault, when given, receives
// which check a damaged block failed and where (none for any other result).
int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count);
int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count,
                         LzwFaultReport* fault);  // fault may be null

// The same decoder producing each string by walking its prefix chain backwards from the
// end: slower, with exactly the same results; the oracle for tests, fuzzing and the
// benchmark.
int16_t lzw_unpack_block_chained(FileHandle handle, const FarBlock& destination, uint16_t count,
                                 LzwFaultReport* fault = nullptr);

// Consecutive blocks, such as the pieces of one file, decoded through one input window and
// one dictionary: the data is read once, front to back, where a call of lzw_unpack_block per
// block reads a whole window at every block and seeks back after it (on DOS a seek back
// makes the next read find its cluster again from the file's first one).
//   lzw_run_begin: allocates the dictionary; limit, when not negative, is the most bytes the
//     reads may take from the first block's start (the blocks' known extent, so that good
//     data needs no seek back at the end). Returns 0, or kLzwOutOfMemory as
//     lzw_unpack_block does (message written, nothing read).
//   lzw_run_block: decodes the next block with the results of lzw_unpack_block (without a
//     fault report: the installer's pieces only need to know that a block failed).
//   lzw_run_end: leaves the file where the same lzw_unpack_block calls would have left it
//     (on the byte after the last block, or after the codes read of a block that failed)
//     and frees the dictionary.
struct LzwBlockRun {
    FileHandle handle;
    FarBlock dictionary;
    int32_t next_block;    // file position of the next block
    bool window_read;      // whether the window holds input yet
    uint16_t index;        // the window byte at next_block
    uint16_t valid_bytes;  // window bytes the reads delivered
    int32_t start;         // file position of the first block
    int32_t limit;         // as given to lzw_run_begin
    int32_t unread;        // bytes the reads may still take; negative: no limit
};
int16_t lzw_run_begin(LzwBlockRun* run, FileHandle handle, int32_t limit);
int16_t lzw_run_block(LzwBlockRun* run, const FarBlock& destination, uint16_t count);
void lzw_run_end(LzwBlockRun* run);

// Whether a result means the block decoded to all count bytes. Counts of 32768 and more
// come back negative, so test with this rather than with the sign. Counts 65534 and 65535
// cannot be told apart from the failures; no payload element has such a length (text
// blocks are at most 32767 bytes, revision tables multiples of 22, file pieces 16384).
inline bool lzw_block_complete(int16_t result, uint16_t count) {
    return static_cast<uint16_t>(result) == count;
}
// The same with the block's fault report, which tells a damaged block of 65534 bytes from
// a good one.
inline bool lzw_block_complete(int16_t result, uint16_t count, const LzwFaultReport& fault) {
    return lzw_block_complete(result, count) && fault.fault == LzwFault::none;
}
