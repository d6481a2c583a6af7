// dos_internal.hpp (DOS): what the files of the real-mode platform share.
#pragma once

#include "platform/compat.hpp"
#include "real_mode.hpp"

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

// A near pointer as the offset DOS takes, and the program's own segment (CS = DS = ES =
// SS), as every real-mode program of this project computes them.
using real_mode::near_offset;
using real_mode::own_segment;

// Handlers for the two DOS interrupts that would otherwise take over the screen or the
// process: Ctrl-Break (INT 23h) is ignored, since the installer ends only by its own
// endings, and a critical error (INT 24h, a drive not ready) fails the call that met it
// instead of asking the user over the installer's screen. DOS puts the old vectors back
// when the process ends; a program loaded over this one needs them back before, since
// the handlers lie in memory the new program overwrites.
void install_break_handlers();
void restore_break_handlers();

// Places the hardware cursor where the console last put it, if it is not there yet (INT
// 10h): before anything that writes at the cursor or lets it be seen (screen.cpp).
void show_cursor_place();

// 49h: gives a DOS memory block back (inline: a few bytes at each of its two callers).
inline void free_block(uint16_t segment) {
    uint16_t function = 0x4900;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(function)
                 : "r"(segment)
                 : "memory", "cc");
}

// Frees every heap block still held, so that a program loaded over this one finds the
// memory above it free (memory.cpp).
void release_far_blocks();

}  // namespace dos
