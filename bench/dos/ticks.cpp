// ticks.cpp: TICKS.EXE, prints the BIOS tick count for the DOS benchmark (bench/dos_install.sh).
//
//   TICKS label     writes "label COUNT" and CR LF to standard output
//
// COUNT is the double word at 0040:006C in decimal, which the timer interrupt raises 18.2065
// times a second and the BIOS sets back to 0 at midnight. The benchmark's batch file runs
// this before and after each contender with the output appended to a file, so that the
// guest's own clock times it; under QEMU's -icount that clock runs by instructions.
#include <stddef.h>
#include <stdint.h>

#include "real_mode.hpp"
#include "runtime.hpp"

namespace {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTickCountOffset = 0x006C;

// Both words with interrupts off, so that a tick between them cannot tear the count.
uint32_t tick_count() {
    asm volatile("cli" ::: "memory");
    uint16_t low = real_mode::far_peek_u16(kBiosDataSegment, kTickCountOffset);
    uint16_t high = real_mode::far_peek_u16(kBiosDataSegment, kTickCountOffset + 2);
    asm volatile("sti" ::: "memory");
    return static_cast<uint32_t>(high) << 16 | low;
}

void write_stdout(const char* text, uint16_t count) {
    uint32_t ax = 0x4000, bx = 1, cx = count, dx = real_mode::near_offset(text);
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
}

}  // namespace

extern "C" int ticks_main() {
    uint32_t ticks = tick_count();
    char line[160];
    uint16_t length = 0;
    const char* tail = runtime_command_tail();
    while (*tail == ' ')
        ++tail;
    for (; *tail != 0 && length < 128; ++tail)
        line[length++] = *tail;
    line[length++] = ' ';
    char digits[10];
    uint16_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + ticks % 10);
        ticks /= 10;
    } while (ticks != 0);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\r';
    line[length++] = '\n';
    write_stdout(line, length);
    return 0;
}
