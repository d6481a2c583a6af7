// dosver.cpp: DOSVER.EXE writes the version a DOS kernel reports, on one line.
//
// "DOS 4.00 (MS-DOS)": the version and OEM number of INT 21h 30h, then, where the kernel
// answers INT 21h 33FFh (FreeDOS and its kin), the kernel's own version text. instub qemu
// --list-dos boots each kernel it finds with this program to name it.
#include <stdint.h>

#include "real_mode.hpp"

namespace {

char g_line[200];
uint16_t g_length = 0;

void append(const char* text) {
    while (*text != 0 && g_length < sizeof g_line - 3)
        g_line[g_length++] = *text++;
}

void append_number(uint8_t value, bool two_digits) {
    char digits[4];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint8_t>(value / 10);
    } while (value != 0);
    if (two_digits && count < 2) digits[count++] = '0';
    while (count > 0 && g_length < sizeof g_line - 3)
        g_line[g_length++] = digits[--count];
}

int run() {
    uint16_t ax = 0x3000, bx = 0;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cx", "memory", "cc");
    append("DOS ");
    append_number(static_cast<uint8_t>(ax), false);
    append(".");
    append_number(static_cast<uint8_t>(ax >> 8), true);
    uint8_t oem = static_cast<uint8_t>(bx >> 8);
    append(oem == 0xFF ? " (MS-DOS)" : oem == 0x00 ? " (PC-DOS)" : oem == 0xFD ? " (FreeDOS)" : "");
    // 33FFh: DX:AX points at the kernel's version text; other kernels leave DX alone or
    // refuse the subfunction.
    uint16_t text_ax = 0x33FF, text_dx = 0;
    asm volatile("int $0x21" : "+a"(text_ax), "+d"(text_dx) : : "memory", "cc");
    if (text_dx != 0) {
        append(", ");
        for (uint16_t index = 0; index < 120; ++index) {
            uint8_t byte = real_mode::far_peek_u8(text_dx, static_cast<uint16_t>(text_ax + index));
            if (byte == 0 || byte == '\r' || byte == '\n') break;
            if (g_length < sizeof g_line - 3) g_line[g_length++] = static_cast<char>(byte);
        }
    }
    g_line[g_length++] = '\r';
    g_line[g_length++] = '\n';
    uint16_t written = 0x4000;
    asm volatile("int $0x21"
                 : "+a"(written)
                 : "b"(static_cast<uint16_t>(1)), "c"(g_length), "d"(real_mode::near_offset(g_line))
                 : "memory", "cc");
    return 0;
}

}  // namespace

extern "C" int program_main() {
    return run();
}
