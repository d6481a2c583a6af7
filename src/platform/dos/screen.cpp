// screen.cpp (DOS): the console target: cells in text video memory at B800:0000, the
// cursor and its shape by INT 10h, keys by INT 16h, the speaker by the PIT and port 61h,
// delays by INT 15h AH=86h with a fallback on the BIOS tick count.
#include "dos_internal.hpp"
#include "platform/console_target.hpp"
#include "real_mode.hpp"

namespace {

constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTickCountOffset = 0x006C;
constexpr uint16_t kHiddenCursor = 0x2000;  // start line bit 5: no cursor
constexpr uint16_t kNormalCursor = 0x0607;  // lines 6 to 7 of a colour text cell

constexpr uint32_t kTimerInputHz = 1193182;
constexpr uint8_t kPitCommandPort = 0x43;
constexpr uint8_t kPitChannel2Port = 0x42;
constexpr uint8_t kPitChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint8_t kSpeakerPort = 0x61;
constexpr uint8_t kSpeakerGateAndData = 0x03;
constexpr uint16_t kMsPerTick = 55;  // 18.2 ticks a second

// The scan code of an extended key whose leading 0 was already returned. Whether one is
// pending is kept apart from its value: a keystroke of code 0 and scan code 0 (what the
// BIOS stores for Ctrl+Break) still hands out its 0, and the key after it stays a key.
bool g_scan_code_pending = false;
uint8_t g_pending_scan_code = 0;

// Where the console last put the cursor (DH row, DL column, from 0), and whether the BIOS
// has yet to be told.
uint16_t g_cursor_place = 0;
bool g_cursor_moved = false;

uint16_t cell_offset(int16_t column, int16_t row) {
    return static_cast<uint16_t>(((row - 1) * kScreenColumns + (column - 1)) * 2);
}

void out_byte(uint8_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(static_cast<uint16_t>(port)));
}

uint8_t in_byte(uint8_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(static_cast<uint16_t>(port)));
    return value;
}

// Some BIOSes change AX in these video functions, so it is an output too.
void set_cursor_lines(uint16_t lines) {
    uint16_t function = 0x0100;
    asm volatile("int $0x10" : "+a"(function) : "c"(lines) : "memory", "cc");
}

// Waits by the BIOS tick count, for a BIOS without INT 15h AH=86h. A tick is longer than
// the delays the installer asks for, so the milliseconds are owed until they make up
// whole ticks: a run of short delays (the sweep's 10 ms pauses) then lasts as long as
// it should in all, in steps of one tick.
uint16_t g_owed_ms = 0;

void wait_ticks(uint16_t delay_ms) {
    uint32_t owed_ms = static_cast<uint32_t>(g_owed_ms) + delay_ms;
    uint16_t ticks = static_cast<uint16_t>(owed_ms / kMsPerTick);
    g_owed_ms = static_cast<uint16_t>(owed_ms % kMsPerTick);
    uint16_t last = real_mode::far_peek_u16(kBiosDataSegment, kTickCountOffset);
    while (ticks > 0) {
        uint16_t now = real_mode::far_peek_u16(kBiosDataSegment, kTickCountOffset);
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}

}  // namespace

void target_put_cell(int16_t column, int16_t row, uint8_t character, uint8_t attribute) {
    uint16_t cell = static_cast<uint16_t>(attribute << 8 | character);
    real_mode::far_poke_u16(kTextSegment, cell_offset(column, row), cell);
}

uint16_t target_get_cell(int16_t column, int16_t row) {
    return real_mode::far_peek_u16(kTextSegment, cell_offset(column, row));
}

void target_copy_cells(int16_t column, int16_t row, int16_t count, int16_t new_column,
                       int16_t new_row) {
    // One string move in the text segment in place of a call per cell: the installing
    // list moves ten rows of fifty cells up after every file. A copy to a later place runs
    // backwards from the last cell, so that no cell is read after it was overwritten.
    uint32_t source = cell_offset(column, row);
    uint32_t target = cell_offset(new_column, new_row);
    uint32_t length = static_cast<uint16_t>(count);
    bool backwards = target > source;
    if (backwards) {
        uint16_t last = static_cast<uint16_t>((count - 1) * 2);
        source += last;
        target += last;
    }
    asm volatile(
        "pushw %%es\n\tmovw %4, %%es\n\tmovw %4, %%fs\n\ttestb %3, %3\n\tjz 1f\n\tstd\n"
        "1:\trep movsw %%fs:(%%si), %%es:(%%di)\n\tcld\n\tpopw %%es"
        : "+S"(source), "+D"(target), "+c"(length)
        : "q"(backwards), "r"(kTextSegment)
        : "memory", "cc");
}

// The hardware cursor is placed by INT 10h only where its place can be seen or used:
// before a key is read or looked for, a delay, a change of its shape, output through DOS
// (which writes at the BIOS cursor) and another program's start. Every ending of the
// installer comes after one of these (the last screen's clean-up sets the shape). A sweep
// of the screen moves the cursor to every cell in turn, 2,000 BIOS calls that nothing
// could see.
void target_place_cursor(int16_t column, int16_t row) {
    g_cursor_place = static_cast<uint16_t>((row - 1) << 8 | (column - 1));
    g_cursor_moved = true;
}

void dos::show_cursor_place() {
    if (!g_cursor_moved) return;
    g_cursor_moved = false;
    uint16_t function = 0x0200;
    asm volatile("int $0x10" : "+a"(function) : "b"(0), "d"(g_cursor_place) : "memory", "cc");
}

void target_set_cursor_shape(CursorShape shape) {
    dos::show_cursor_place();
    set_cursor_lines(shape == CursorShape::hidden ? kHiddenCursor : kNormalCursor);
}

uint8_t target_read_key() {
    dos::show_cursor_place();
    if (g_scan_code_pending) {
        g_scan_code_pending = false;
        return g_pending_scan_code;
    }
    uint16_t key = 0x0000;
    asm volatile("int $0x16" : "+a"(key) : : "memory", "cc");
    uint8_t code = static_cast<uint8_t>(key);
    if (code == 0) {
        g_scan_code_pending = true;
        g_pending_scan_code = static_cast<uint8_t>(key >> 8);
    }
    return code;
}

bool target_key_available() {
    dos::show_cursor_place();
    if (g_scan_code_pending) return true;
    uint16_t function = 0x0100;
    uint8_t none;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(function), "=qm"(none) : : "memory", "cc");
    return !none;
}

void target_tone_on(uint16_t frequency_hz) {
    if (frequency_hz == 0) {
        target_tone_off();
        return;
    }
    uint32_t divisor = kTimerInputHz / frequency_hz;
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    out_byte(kPitCommandPort, kPitChannel2SquareWave);
    out_byte(kPitChannel2Port, static_cast<uint8_t>(divisor));
    out_byte(kPitChannel2Port, static_cast<uint8_t>(divisor >> 8));
    out_byte(kSpeakerPort, static_cast<uint8_t>(in_byte(kSpeakerPort) | kSpeakerGateAndData));
}

void target_tone_off() {
    out_byte(kSpeakerPort, static_cast<uint8_t>(in_byte(kSpeakerPort) & ~kSpeakerGateAndData));
}

void target_delay(uint16_t delay_ms) {
    dos::show_cursor_place();
    if (delay_ms == 0) return;
    // CX:DX microseconds.
    uint32_t delay_us = static_cast<uint32_t>(delay_ms) * 1000;
    uint16_t function = 0x8600;
    uint8_t failed;
    asm volatile("int $0x15\n\tsetc %1"
                 : "+a"(function), "=qm"(failed)
                 : "c"(static_cast<uint16_t>(delay_us >> 16)), "d"(static_cast<uint16_t>(delay_us))
                 : "memory", "cc");
    if (failed) wait_ticks(delay_ms);
}
