// keyprobe.cpp: KEYPROBE.EXE, a small DOS program that shows what the harness feeds it.
//
// The tests of instub dosbox run it under the harness and check every channel the harness
// has: keys (blocking reads and key-available checks), snapshots, the cursor, standard
// output, a created file with its time stamp, the instant delay and the exit status.
//
//   row 1   "KEYPROBE" and the command tail, in attribute 1Eh
//   row 2   each key read, from column 1: its code, or its scan code when the code is 0
//   row 4   before each read, '+' when a key-available check found a key, '-' when not
//   row 5   the free space of the current drive in KB (INT 21h 36h), in decimal
//
// After each key the cursor stands at row 3 under the next free column. Esc ends the
// loop; then PROBE.TXT in the current directory receives the key codes and gets the
// time stamp 12:00:00 on 2002-01-01 (5701h), the tail goes to standard output, a one
// second delay passes through INT 15h AH=86h, the cursor is hidden when the tail holds
// an H, and the status is the number of keys read.
#include <stddef.h>
#include <stdint.h>

#include "runtime.hpp"

namespace {

constexpr uint16_t kVideoSegment = 0xB800;
constexpr uint8_t kTitleAttribute = 0x1E;
constexpr uint8_t kKeyAttribute = 0x07;
constexpr uint16_t kStampTime = 12 << 11;                         // 12:00:00
constexpr uint16_t kStampDate = (2002 - 1980) << 9 | 1 << 5 | 1;  // 2002-01-01
constexpr uint16_t kMaxKeys = 80;

inline uint16_t near_offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// One cell of the 80x25 text screen (column and row from 1).
void put_cell(int column, int row, uint8_t character, uint8_t attribute) {
    uint32_t offset = static_cast<uint32_t>(((row - 1) * 80 + (column - 1)) * 2);
    uint16_t value = static_cast<uint16_t>(attribute << 8 | character);
    asm volatile("movw %w1, %%fs\n\tmovw %w0, %%fs:(%k2)"
                 :
                 : "r"(value), "r"(kVideoSegment), "r"(offset)
                 : "memory");
}

void put_text(int column, int row, const char* text) {
    for (; *text != 0; ++text, ++column)
        put_cell(column, row, static_cast<uint8_t>(*text), kTitleAttribute);
}

// The interrupt calls below declare every register the service may change as an output.
void place_cursor(int column, int row) {
    uint32_t ax = 0x0200, bx = 0;
    uint32_t dx = static_cast<uint32_t>((row - 1) << 8 | (column - 1));
    asm volatile("int $0x10" : "+a"(ax), "+b"(bx), "+d"(dx) : : "memory", "cc");
}

void hide_cursor() {
    uint32_t ax = 0x0100, cx = 0x2000;
    asm volatile("int $0x10" : "+a"(ax), "+c"(cx) : : "memory", "cc");
}

// INT 16h AH=1: whether a keystroke waits, without taking it.
bool key_available() {
    uint8_t empty;
    uint32_t ax = 0x0100;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(empty) : : "memory", "cc");
    return !empty;
}

// INT 16h AH=0: the next keystroke, scan code in the high byte.
uint16_t read_key() {
    uint16_t key;
    asm volatile("int $0x16" : "=a"(key) : "a"(0x0000) : "memory", "cc");
    return key;
}

void delay_one_second() {
    // CX:DX is the wait in microseconds.
    uint32_t ax = 0x8600, cx = 0x000F, dx = 0x4240;
    asm volatile("int $0x15" : "+a"(ax), "+c"(cx), "+d"(dx) : : "memory", "cc");
}

uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

void write_handle(uint16_t handle, const void* data, uint16_t count) {
    uint32_t ax = 0x4000, bx = handle, cx = count, dx = near_offset(data);
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
}

void close_handle(uint16_t handle) {
    uint32_t ax = 0x3E00, bx = handle;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "memory", "cc");
}

// Creates PROBE.TXT with the codes and stamps it; the stamp goes before the close, as
// the installer does it.
void write_probe_file(const uint8_t* codes, uint16_t count) {
    static const char kName[] = "PROBE.TXT";
    uint32_t ax = 0x3C00, cx = 0x20, dx = near_offset(kName);
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %3"
                 : "+a"(ax), "+c"(cx), "+d"(dx), "=qm"(carry)
                 :
                 : "memory", "cc");
    if (carry) return;
    uint16_t handle = static_cast<uint16_t>(ax);
    write_handle(handle, codes, count);
    uint32_t bx = handle;
    ax = 0x5701;
    cx = kStampTime;
    dx = kStampDate;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
    close_handle(handle);
}

// INT 21h 36h on the current drive: available clusters x sectors x bytes, in KB.
uint32_t free_kb() {
    uint32_t ax = 0x3600, bx = 0, cx = 0, dx = 0;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
    if ((ax & 0xFFFF) == 0xFFFF) return 0;
    // Sectors stay below 2^24 and bytes per sector at most 2^15: counted in 256-byte units
    // the product fits 32 bits.
    uint32_t sectors = (ax & 0xFFFF) * (bx & 0xFFFF);
    return sectors * ((cx & 0xFFFF) / 256) / 4;
}

void put_decimal(int column, int row, uint32_t value) {
    char digits[11];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put_cell(column++, row, static_cast<uint8_t>(digits[--count]), kKeyAttribute);
}

}  // namespace

extern "C" int program_main() {
    const char* tail = runtime_command_tail();
    put_text(1, 1, "KEYPROBE");
    put_text(10, 1, tail);
    put_decimal(1, 5, free_kb());

    static uint8_t codes[kMaxKeys];
    uint16_t count = 0;
    while (count < kMaxKeys) {
        put_cell(count + 1, 4, key_available() ? '+' : '-', kKeyAttribute);
        uint16_t key = read_key();
        uint8_t code = static_cast<uint8_t>(key);
        codes[count++] = code;
        put_cell(count, 2, code != 0 ? code : static_cast<uint8_t>(key >> 8), kKeyAttribute);
        place_cursor(count + 1, 3);
        if (code == 27) break;
    }
    write_probe_file(codes, count);
    write_handle(1, tail, text_length(tail));
    write_handle(1, "\r\n", 2);
    delay_one_second();
    for (const char* each = tail; *each != 0; ++each)
        if (*each == 'H') hide_cursor();
    return count;
}
