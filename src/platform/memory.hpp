// memory.hpp: heap blocks for the text block, the revision table and the LZW dictionary.
//
// On the real-mode build these are DOS memory blocks outside the program's own 64 KB,
// reached through a segment register; on the host they are plain heap blocks whose
// accessors check every offset (a real CPU would fault where DOSBox would not).
// FarBlock itself is defined per target in far_impl.hpp.
#pragma once

#include "far_impl.hpp"
#include "platform/compat.hpp"

// size bytes, 1 to 65535; false (block unchanged) when memory cannot be had or size is 0.
bool far_alloc(FarBlock* block, uint16_t size);
void far_free(FarBlock* block);
// A near buffer of the program's own data seen as a block (the transfer buffer).
FarBlock far_from_near(void* buffer, uint16_t size);

// The state of the LZW decoder's inner loop where a platform has its own (kFarCodeLoop):
// codes are taken one after another, each string one forward copy from where it was first
// written, until one needs the caller. Every code of a generation after its first adds the
// entry (start of the string before it, its length + 1), and that entry is written as soon
// as the string before it is, so that a code equal to the next free one is a string like
// any other.
struct FarCodeRun {
    uint32_t bits;          // the reader's place: bits from the window's start
    uint32_t checked_bits;  // below this place a code is in the window (set before each call)
    uint32_t width;         // of the next code
    uint16_t mask;          // width's largest code; mask - 1 is the last code of the width
    uint16_t width_end;     // mask * 4
    uint16_t output;        // bytes written in the destination
    uint16_t room;          // bytes the block still needs
    uint16_t next_entry;    // offset of the entry the next code adds (already written)
    uint8_t once;           // one code may start at or past checked_bits (the caller tested it)
    // Set by far_decode_codes itself:
    uint16_t count;  // codes left before the window's or the width's end needs a look
    uint16_t dictionary_segment;
    uint16_t destination_segment;  // of the destination's first byte
};
// Why far_decode_codes stopped; a fault leaves the reader after the code, as a code read
// before its checks does.
enum class FarCodesEnd : uint8_t {
    block_done,      // room is 0
    generation_end,  // next_code reached 4095: the dictionary starts over
    window_end,      // the next code starts at checked_bits: the caller's test, once more
    undefined_code,  // above the next free code
    too_long,        // longer than room
};

// The accessors are inline in each platform's far_impl.hpp, with these forms:
// clang-format off
//   uint8_t  far_load_u8(const FarBlock& block, uint16_t offset);
//   void     far_store_u8(const FarBlock& block, uint16_t offset, uint8_t value);
//   uint16_t far_load_u16(const FarBlock& block, uint16_t offset);   // little-endian
//   void     far_store_u16(const FarBlock& block, uint16_t offset, uint16_t value);
//   uint32_t far_load_u32(const FarBlock& block, uint16_t offset);   // little-endian
//   void     far_store_u32(const FarBlock& block, uint16_t offset, uint32_t value);
//   void     far_copy_out(const FarBlock& block, uint16_t offset, void* destination,
//                         uint16_t count);
//   void     far_copy_in(const FarBlock& block, uint16_t offset, const void* source,
//                        uint16_t count);
//   void     far_copy_within(const FarBlock& block, uint16_t from, uint16_t to,
//                            uint16_t count);
//            (the ranges [from, from + count) and [to, to + count) must not overlap)
//   uint16_t far_size(const FarBlock& block);  // the block's size in bytes
//   void     far_put_short_string(const FarBlock& block, uint16_t from, uint16_t to,
//                                 uint16_t count, bool single, uint8_t byte);
//            (the decoder's copy of a short string, or of the one byte when single)
//   constexpr bool kFarWideStrings;  // whether the decoder takes far_put_short_string
// clang-format on
