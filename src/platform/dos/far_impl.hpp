// far_impl.hpp (DOS): heap blocks outside the program's own segment, reached through FS.
//
// A block is a DOS memory block (INT 21h 48h) addressed from offset 0 of its segment, or
// a near buffer of the program's data seen through its own segment and offset. Every
// access loads FS itself: FS and GS are the only segment registers the compiler leaves
// alone (it relies on CS = DS = ES = SS), and loading FS each time keeps the accessors
// free of any state; the load takes the segment straight from memory where the compiler
// keeps it there (one instruction). The "memory" clobbers order far accesses against the compiler's
// own loads and stores, which matters for near buffers seen as blocks. Offsets wrap at
// 64 KB as the segment does; callers keep them below the block's size.
#pragma once

#include "platform/compat.hpp"

// String copies are one string instruction whatever their length, so the decoder keeps
// its separate store for single bytes and its one copy for strings.
constexpr bool kFarWideStrings = false;
// The decoder's inner loop is the one below, all in registers (memory.cpp): g++ -Os keeps
// most of the C++ loop's state on the stack, at about twice the instructions a code.
constexpr bool kFarCodeLoop = true;
struct FarBlock;
struct FarCodeRun;
enum class FarCodesEnd : uint8_t;
FarCodesEnd far_decode_codes(FarCodeRun* run, const FarBlock& dictionary,
                             const FarBlock& destination, const uint8_t* window);

// Offsets into a block: 16 bits, wrapping at 64 KB as the segment does.
using FarOffset = uint16_t;

struct FarBlock {
    uint16_t segment = 0;
    uint16_t base = 0;  // offset of the block's first byte in its segment
    uint16_t size = 0;
};

// The block's offset as the 32-bit address register form that -m16 code uses.
inline uint32_t far_address(const FarBlock& block, uint16_t offset) {
    return static_cast<uint16_t>(block.base + offset);
}

inline uint8_t far_load_u8(const FarBlock& block, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "rm"(block.segment), "r"(far_address(block, offset))
                 : "memory");
    return value;
}
inline void far_store_u8(const FarBlock& block, uint16_t offset, uint8_t value) {
    asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%k1)"
                 :
                 : "rm"(block.segment), "r"(far_address(block, offset)), "q"(value)
                 : "memory");
}
// Little-endian, as the processor stores words.
inline uint16_t far_load_u16(const FarBlock& block, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%k2), %0"
                 : "=r"(value)
                 : "rm"(block.segment), "r"(far_address(block, offset))
                 : "memory");
    return value;
}
inline void far_store_u16(const FarBlock& block, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %w2, %%fs:(%k1)"
                 :
                 : "rm"(block.segment), "r"(far_address(block, offset)), "r"(value)
                 : "memory");
}
inline uint32_t far_load_u32(const FarBlock& block, uint16_t offset) {
    uint32_t value;
    asm volatile("movw %1, %%fs\n\tmovl %%fs:(%k2), %0"
                 : "=r"(value)
                 : "rm"(block.segment), "r"(far_address(block, offset))
                 : "memory");
    return value;
}
inline void far_store_u32(const FarBlock& block, uint16_t offset, uint32_t value) {
    asm volatile("movw %0, %%fs\n\tmovl %2, %%fs:(%k1)"
                 :
                 : "rm"(block.segment), "r"(far_address(block, offset)), "r"(value)
                 : "memory");
}
// String copies reading the block through FS (out) or with ES pointed at it for the one
// instruction (in). The segment comes in a register here, not from memory as above: the
// push before the load moves ESP, and an operand addressed through it would then be 2 bytes
// off.
inline void far_copy_out(const FarBlock& block, uint16_t offset, void* destination,
                         uint16_t count) {
    uint32_t source = far_address(block, offset);
    uint32_t length = count;
    asm volatile("movw %3, %%fs\n\trep movsb %%fs:(%%si), %%es:(%%di)"
                 : "+S"(source), "+D"(destination), "+c"(length)
                 : "r"(block.segment)
                 : "memory");
}
inline void far_copy_in(const FarBlock& block, uint16_t offset, const void* source,
                        uint16_t count) {
    uint32_t target = far_address(block, offset);
    uint32_t length = count;
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+S"(source), "+D"(target), "+c"(length)
                 : "r"(block.segment)
                 : "memory");
}
// Within one block, ES pointed at it for the one instruction and the source read through
// FS (the decoder copies a string per code: DS need not be saved and set as well); the two
// ranges must not overlap.
[[gnu::always_inline]] inline void far_copy_within(const FarBlock& block, uint16_t from,
                                                   uint16_t to, uint16_t count) {
    uint32_t source = far_address(block, from);
    uint32_t target = far_address(block, to);
    uint32_t length = count;
    asm volatile(
        "pushw %%es\n\tmovw %3, %%es\n\tmovw %3, %%fs\n\t"
        "rep movsb %%fs:(%%si), %%es:(%%di)\n\tpopw %%es"
        : "+S"(source), "+D"(target), "+c"(length)
        : "r"(block.segment)
        : "memory");
}
// The host's 16-byte move for short strings and its fill of the dictionary; here only for
// the same source to compile, the decoder does not take them (kFarWideStrings).
inline void far_reserve(const FarBlock&, uint16_t, uint32_t) {}
inline void far_move_short_string(const FarBlock& block, uint16_t from, uint16_t to) {
    far_copy_within(block, from, to, 16);
}
inline void far_fill(const FarBlock& block, uint16_t offset, uint8_t value, uint16_t count) {
    for (uint16_t at = 0; at < count; ++at)
        far_store_u8(block, static_cast<uint16_t>(offset + at), value);
}
inline uint16_t far_size(const FarBlock& block) {
    return block.size;
}
