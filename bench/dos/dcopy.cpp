// dcopy.cpp: DCOPY.EXE, copies every file of one folder into another with the DOS calls
// the installer makes for a stored file, for the DOS benchmark (bench/dos_install.sh).
//
//   DCOPY FROM\ TO\        both folders named with their closing backslash
//
// For each file that a search for FROM\*.* finds (4Eh, 4Fh): open it (3Dh), create its copy
// (3Ch), move it in pieces of 16384 bytes (3Fh into one buffer, 40h out of it), give the copy
// the source's time stamp (5700h, 5701h) and close both (3Eh). Prints each name, as COPY
// and the installer's list do. Exit status 0, or 1 when anything failed.
#include "bench_dos.hpp"

namespace {

using bench_dos::dos_call;
using bench_dos::near_offset;

constexpr uint16_t kPieceBytes = 16384;
uint8_t g_piece[kPieceBytes];

struct [[gnu::packed]] FindData {
    uint8_t reserved[21];
    uint8_t attribute;
    uint16_t time, date;
    uint32_t size;
    char name[13];
};
FindData g_found;

void append(char* path, uint16_t* length, const char* text) {
    while (*text != 0 && *length < 127)
        path[(*length)++] = *text++;
    path[*length] = 0;
}

bool copy_one(const char* from, const char* to) {
    int32_t source = dos_call(0x3D00, 0, 0, near_offset(from));
    if (source < 0) return false;
    int32_t target = dos_call(0x3C00, 0, 0x20, near_offset(to));
    if (target < 0) {
        dos_call(0x3E00, static_cast<uint16_t>(source), 0, 0);
        return false;
    }
    bool good = true;
    for (;;) {
        int32_t got =
            dos_call(0x3F00, static_cast<uint16_t>(source), kPieceBytes, near_offset(g_piece));
        if (got <= 0) {
            good = got == 0;
            break;
        }
        if (dos_call(0x4000, static_cast<uint16_t>(target), static_cast<uint16_t>(got),
                     near_offset(g_piece)) != got) {
            good = false;
            break;
        }
    }
    // 5700h gives the time in CX and the date in DX; 5701h takes them the same way.
    uint32_t ax = 0x5700, bx = static_cast<uint16_t>(source), cx = 0, dx = 0;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
    dos_call(0x5701, static_cast<uint16_t>(target), static_cast<uint16_t>(cx),
             static_cast<uint16_t>(dx));
    dos_call(0x3E00, static_cast<uint16_t>(target), 0, 0);
    dos_call(0x3E00, static_cast<uint16_t>(source), 0, 0);
    return good;
}

}  // namespace

extern "C" int dcopy_main() {
    const char* tail = runtime_command_tail();
    char from[128], to[128];
    if (!bench_dos::next_word(&tail, from, sizeof from) ||
        !bench_dos::next_word(&tail, to, sizeof to)) {
        bench_dos::write_stdout("usage: DCOPY FROM\\ TO\\\r\n");
        return 1;
    }
    dos_call(0x1A00, 0, 0, near_offset(&g_found));  // the DTA (the PSP's holds the tail)
    char pattern[128];
    uint16_t pattern_length = 0;
    pattern[0] = 0;
    append(pattern, &pattern_length, from);
    append(pattern, &pattern_length, "*.*");
    bool good = true;
    for (int32_t found = dos_call(0x4E00, 0, 0, near_offset(pattern)); found >= 0;
         found = dos_call(0x4F00, 0, 0, 0)) {
        char source[128], target[128];
        uint16_t source_length = 0, target_length = 0;
        source[0] = target[0] = 0;
        append(source, &source_length, from);
        append(source, &source_length, g_found.name);
        append(target, &target_length, to);
        append(target, &target_length, g_found.name);
        bench_dos::write_stdout(g_found.name);
        bench_dos::write_stdout("\r\n");
        if (!copy_one(source, target)) good = false;
    }
    return good ? 0 : 1;
}
