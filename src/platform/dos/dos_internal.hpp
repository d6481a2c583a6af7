// dos_internal.hpp (DOS): what the files of the real-mode platform share.
#pragma once

#include "platform/compat.hpp"

namespace dos {

// The general registers of an INT 21h call, in and out.
struct Registers {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
};
// INT 21h with DS = ES = the program's segment (pointers are near offsets); true when the
// carry flag came back clear.
bool int21(Registers* registers);

// A near pointer as the 16-bit offset DOS takes in DX, BX or SI.
inline uint16_t near_offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The program's own segment (CS = DS = ES = SS).
inline uint16_t own_segment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// A critical-error handler (INT 24h) that answers "fail", so that a drive that is not
// ready makes the DOS call fail instead of asking the user over the installer's screen.
// DOS puts the old vector back when the process ends; a program loaded over this one
// needs it back before (the handler lies in memory the new program overwrites).
void install_critical_error_handler();
void restore_critical_error_handler();

// Frees every heap block still held, so that a program loaded over this one finds the
// memory above it free (memory.cpp).
void release_far_blocks();

}  // namespace dos
