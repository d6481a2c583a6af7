// rtctime.cpp: RTCTIME.EXE sets DOS's date and time from the real-time clock.
//
// Some kernels take their time of day from the BIOS tick count alone, and a PC BIOS that
// works the count out from the clock chip at power-on may get it wrong late in the day
// (a 32-bit product overflows past about 21:50); the files a program writes then carry
// wrong stamps. Read once more from the clock chip (INT 1Ah 02h and 04h, BCD) and handed
// to DOS (INT 21h 2Bh and 2Dh), the time is right, and the kernel's clock driver sets the
// tick count from it. Ends with status 0, or 1 when the clock cannot be read or DOS
// refuses the values.
#include <stdint.h>

namespace {

uint8_t from_bcd(uint8_t value) {
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F));
}

// INT 1Ah with AH = function; false when the BIOS reports the clock as not running.
bool read_clock(uint8_t function, uint16_t* cx, uint16_t* dx) {
    uint16_t ax = static_cast<uint16_t>(function << 8);
    uint8_t carry;
    uint16_t c = 0, d = 0;
    asm volatile("clc\n\tint $0x1A\n\tsetc %1"
                 : "+a"(ax), "=qm"(carry), "+c"(c), "+d"(d)
                 :
                 : "memory", "cc");
    *cx = c;
    *dx = d;
    return !carry;
}

// INT 21h with AH = function, CX and DX; DOS answers AL = 0 when it took the values.
bool set_dos(uint8_t function, uint16_t cx, uint16_t dx) {
    uint16_t ax = static_cast<uint16_t>(function << 8);
    asm volatile("int $0x21" : "+a"(ax) : "c"(cx), "d"(dx) : "memory", "cc");
    return (ax & 0xFF) == 0;
}

int run() {
    uint16_t time_cx, time_dx, date_cx, date_dx;
    if (!read_clock(0x04, &date_cx, &date_dx) || !read_clock(0x02, &time_cx, &time_dx)) return 1;
    uint16_t year = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(date_cx >> 8)) * 100 +
                                          from_bcd(static_cast<uint8_t>(date_cx)));
    uint8_t month = from_bcd(static_cast<uint8_t>(date_dx >> 8));
    uint8_t day = from_bcd(static_cast<uint8_t>(date_dx));
    uint8_t hour = from_bcd(static_cast<uint8_t>(time_cx >> 8));
    uint8_t minute = from_bcd(static_cast<uint8_t>(time_cx));
    uint8_t second = from_bcd(static_cast<uint8_t>(time_dx >> 8));
    bool date_set = set_dos(0x2B, year, static_cast<uint16_t>(month << 8 | day));
    bool time_set = set_dos(0x2D, static_cast<uint16_t>(hour << 8 | minute),
                            static_cast<uint16_t>(second << 8));
    return date_set && time_set ? 0 : 1;
}

}  // namespace

extern "C" int program_main() {
    return run();
}
