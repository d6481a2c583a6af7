// free.cpp: FREE.EXE, asks DOS once for a drive's free space (INT 21h 36h).
//
//   FREE [drive letter]     C by default; prints nothing, exit status 0 (1: no such drive)
//
// FreeDOS answers the first 36h after boot by scanning the whole FAT, which takes seconds
// on the benchmark's disk; COPY never asks. The DOS benchmark runs this once, timed on its
// own, before any contender, so that the installer's own question finds the count known.
#include "bench_dos.hpp"

extern "C" int free_main() {
    const char* tail = runtime_command_tail();
    while (*tail == ' ')
        ++tail;
    uint8_t drive = 3;  // C:
    if (*tail >= 'A' && *tail <= 'Z') drive = static_cast<uint8_t>(*tail - 'A' + 1);
    if (*tail >= 'a' && *tail <= 'z') drive = static_cast<uint8_t>(*tail - 'a' + 1);
    uint32_t ax = 0x3600, dx = drive;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "ebx", "ecx", "memory", "cc");
    return (ax & 0xFFFF) == 0xFFFF ? 1 : 0;
}
