// real_mode.hpp: the segment and DOS access that the start-up code, the installer's
// platform layer and the test harness all make, in one place so that they agree.
//
// Every program here runs with CS = DS = ES = SS (runtime.hpp). Other segments are
// reached through FS, which the compiler leaves alone along with GS; every access loads
// FS itself, so that none depends on what an earlier one left there. The "memory"
// clobbers order these accesses against the compiler's own loads and stores, which
// matters where a far address names this program's own data. The functions are inline
// and small: the installer's stub is measured in bytes, and an access through a constant
// offset (a PSP field, the BIOS data area) becomes one instruction.
#pragma once

#include <stdint.h>

namespace real_mode {

// A near pointer as the 16-bit offset DOS takes in DX, BX, SI or DI.
inline uint16_t near_offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The program's own segment, which is also its PSP's.
inline uint16_t own_segment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// A byte or a little-endian word of segment:offset. The offset goes in as a 32-bit
// address register (the form -m16 code addresses through) or as a constant.
inline uint8_t far_peek_u8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:%a2, %0"
                 : "=q"(value)
                 : "r"(segment), "ri"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}
inline uint16_t far_peek_u16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:%a2, %0"
                 : "=r"(value)
                 : "r"(segment), "ri"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}
inline void far_poke_u16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:%a1"
                 :
                 : "r"(segment), "ri"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

// Copies count bytes of this program's data to segment:offset, with ES pointed at the
// segment for the one string instruction.
inline void copy_to_segment(uint16_t segment, uint16_t offset, const void* source, uint16_t count) {
    uint32_t target = offset;
    uint32_t length = count;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+S"(source), "+D"(target), "+c"(length)
                 : "r"(segment)
                 : "memory");
}

// INT 21h 60h: the fully qualified form of a name (drive, colon, full path) into result,
// up to 128 bytes with the NUL; false when DOS cannot give it, result then undefined.
inline bool qualify_name(const char* name, char* result) {
    uint16_t function = 0x6000;
    uint8_t carry;
    uint32_t source = near_offset(name);
    uint32_t target = near_offset(result);
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(function), "=qm"(carry), "+S"(source), "+D"(target)
                 :
                 : "memory", "cc");
    return !carry;
}

// INT 21h with AX, BX, CX, DX in; AX out, or -1 when the carry flag was set.
inline int32_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    uint16_t result;
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %1"
                 : "=a"(result), "=qm"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
                 : "a"(ax)
                 : "memory", "cc");
    return carry ? -1 : result;
}

// 35h: an interrupt vector as (offset, segment).
inline void get_vector(uint8_t number, uint16_t vector[2]) {
    uint16_t offset, segment;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(offset), "=r"(segment)
                 : "a"(static_cast<uint16_t>(0x3500 | number))
                 : "memory", "cc");
    vector[0] = offset;
    vector[1] = segment;
}

// 25h: sets an interrupt vector, DS = the given segment for the call.
inline void set_vector(uint8_t number, uint16_t offset, uint16_t segment) {
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(offset), "r"(segment)
                 : "memory", "cc");
}

// The parameter block of INT 21h 4B00h.
struct [[gnu::packed]] ExecBlock {
    uint16_t environment;  // 0: a copy of the parent's
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

// 4B00h: runs program with block; AX (0) when it ran, -1 - the DOS error when it could not
// be started (runtime.cpp).
int32_t exec_program(const char* program, ExecBlock* block);

}  // namespace real_mode
