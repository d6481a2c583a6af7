// far_impl.hpp (host): heap blocks as plain pointers with checked offsets.
#pragma once

#include "platform/compat.hpp"

// Short strings go by one 16-byte move wherever the caller allows it
// (far_move_short_string), single bytes among them. The build also compiles the decoder
// once more with INSTUB_FAR_WIDE_STRINGS=0, the real-mode stub's choice, so that the path
// the stub ships runs under the host's tests, replays and fuzzers too (src/CMakeLists.txt).
#ifndef INSTUB_FAR_WIDE_STRINGS
#define INSTUB_FAR_WIDE_STRINGS 1
#endif
constexpr bool kFarWideStrings = INSTUB_FAR_WIDE_STRINGS != 0;
// The decoder's own C++ loops, in both configurations (the real-mode stub has a loop of
// its own: memory.hpp's FarCodeRun).
constexpr bool kFarCodeLoop = false;
struct FarCodeRun;
enum class FarCodesEnd : uint8_t;
struct FarBlock;
inline FarCodesEnd far_decode_codes(FarCodeRun*, const FarBlock&, const FarBlock&, const uint8_t*) {
    __builtin_trap();
}

// Offsets into a block as the accessors take them: on the host a full-width number, so that
// a caller's offset needs no narrowing or widening on the way in (the decoder's fast loop
// keeps its own that way); every access is checked against the block's size all the same.
using FarOffset = size_t;

struct FarBlock {
    uint8_t* data = nullptr;
    uint16_t size = 0;  // 16 bits, as on DOS, so that the compiler knows it is below 65536
    bool owned = false;
};

// Out-of-range access is a bug in the caller; stop at once rather than corrupt memory. A
// block without data always has size 0 (memory.cpp keeps it so), so the one comparison
// also stops any access to such a block, without a test of the pointer in every access of
// the decoder's loop.
inline void far_check(const FarBlock& block, FarOffset offset, size_t count) {
    if (offset > block.size || count > block.size - offset) __builtin_trap();
}

inline uint8_t far_load_u8(const FarBlock& block, FarOffset offset) {
    far_check(block, offset, 1);
    return block.data[offset];
}
inline void far_store_u8(const FarBlock& block, FarOffset offset, uint8_t value) {
    far_check(block, offset, 1);
    block.data[offset] = value;
}
// One 16-bit access where the host is little-endian (as DOS is): the byte pair it stands
// for costs measurably more in the decoder's inner loop.
inline uint16_t far_load_u16(const FarBlock& block, FarOffset offset) {
    far_check(block, offset, 2);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t value;
    __builtin_memcpy(&value, block.data + offset, 2);
    return value;
#else
    return static_cast<uint16_t>(block.data[offset] | (block.data[offset + 1] << 8));
#endif
}
inline void far_store_u16(const FarBlock& block, FarOffset offset, uint16_t value) {
    far_check(block, offset, 2);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    __builtin_memcpy(block.data + offset, &value, 2);
#else
    block.data[offset] = static_cast<uint8_t>(value);
    block.data[offset + 1] = static_cast<uint8_t>(value >> 8);
#endif
}
inline uint32_t far_load_u32(const FarBlock& block, FarOffset offset) {
    far_check(block, offset, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t value;
    __builtin_memcpy(&value, block.data + offset, 4);
    return value;
#else
    return static_cast<uint32_t>(far_load_u16(block, offset)) |
           (static_cast<uint32_t>(far_load_u16(block, static_cast<uint16_t>(offset + 2))) << 16);
#endif
}
inline void far_store_u32(const FarBlock& block, FarOffset offset, uint32_t value) {
    far_check(block, offset, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    __builtin_memcpy(block.data + offset, &value, 4);
#else
    far_store_u16(block, offset, static_cast<uint16_t>(value));
    far_store_u16(block, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
#endif
}
inline void far_copy_out(const FarBlock& block, FarOffset offset, void* destination,
                         uint16_t count) {
    far_check(block, offset, count);
    memcpy(destination, block.data + offset, count);
}
inline void far_copy_in(const FarBlock& block, FarOffset offset, const void* source,
                        uint16_t count) {
    far_check(block, offset, count);
    memcpy(block.data + offset, source, count);
}
inline uint16_t far_size(const FarBlock& block) {
    return block.size;
}
// Within one block; the two ranges must not overlap (what DOS's forward byte copy and
// memmove agree on). Both ranges are checked once for the whole copy.
inline void far_copy_within(const FarBlock& block, FarOffset from, FarOffset to, uint16_t count) {
    far_check(block, from, count);
    far_check(block, to, count);
    uint8_t* target = block.data + to;
    const uint8_t* source = block.data + from;
    // The decoder's strings are mostly a few bytes long, for which a call costs more than
    // the copy. Up to 8 bytes, with 8 bytes of room in the block at both places: one 8-byte
    // load from each, the source's first count bytes merged into the target's, and the 8
    // bytes stored back, so that the bytes after the count are rewritten with what they
    // held (the ranges do not overlap, so the target's bytes are not among those copied).
    // Otherwise two loads and two stores that may overlap each other (both loads come
    // before either store, so this is a move, not only a copy).
    if (count <= 8 && count != 0 && from + 8 <= block.size && to + 8 <= block.size) {
        uint64_t head, held;
        __builtin_memcpy(&head, source, 8);
        __builtin_memcpy(&held, target, 8);
        uint64_t keep = count == 8 ? 0 : ~uint64_t{0} << (8 * count);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        keep = __builtin_bswap64(keep);
#endif
        held = (head & ~keep) | (held & keep);
        __builtin_memcpy(target, &held, 8);
    } else if (count >= 8 && count <= 16) {
        uint64_t head, tail;
        __builtin_memcpy(&head, source, 8);
        __builtin_memcpy(&tail, source + count - 8, 8);
        __builtin_memcpy(target, &head, 8);
        __builtin_memcpy(target + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        uint32_t head, tail;
        __builtin_memcpy(&head, source, 4);
        __builtin_memcpy(&tail, source + count - 4, 4);
        __builtin_memcpy(target, &head, 4);
        __builtin_memcpy(target + count - 4, &tail, 4);
    } else if (count >= 2 && count < 4) {
        uint16_t head, tail;
        __builtin_memcpy(&head, source, 2);
        __builtin_memcpy(&tail, source + count - 2, 2);
        __builtin_memcpy(target, &head, 2);
        __builtin_memcpy(target + count - 2, &tail, 2);
    } else if (count == 1) {
        *target = *source;
    } else if (count > 16) {
        memmove(target, source, count);
    }
}
// Room for count bytes from offset on, checked once for a run of far_move_short_string
// calls that stay inside it (the decoder's fast loop checks all its moves' targets so).
inline void far_reserve(const FarBlock& block, FarOffset offset, uint32_t count) {
    far_check(block, offset, count);
}
// A string of at most 16 bytes at from put at to by one 16-byte move, for a caller to
// whom the 16 bytes from to on mean nothing yet beyond the string: the bytes after it may
// be overwritten with anything. The decoder's strings are mostly a few bytes long, and the
// move does without any test of their length. The 16 bytes at to lie in a range the caller
// checked with far_reserve, and the string is one of earlier bytes (from <= to, as the
// decoder's entries always are), so that check covers the source too. The load comes
// before the store, so a source that runs into the target still gives the target the
// source's old bytes.
inline void far_move_short_string(const FarBlock& block, FarOffset from, FarOffset to) {
    uint8_t* target = block.data + to;
    const uint8_t* source = block.data + from;
    uint8_t bytes[16];
    __builtin_memcpy(bytes, source, 16);
    __builtin_memcpy(target, bytes, 16);
}
// count bytes of value from offset on.
inline void far_fill(const FarBlock& block, FarOffset offset, uint8_t value, uint16_t count) {
    far_check(block, offset, count);
    memset(block.data + offset, value, count);
}
