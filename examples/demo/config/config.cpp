// config.cpp: the demo product's CONFIG.EXE, a real DOS program for the installer to hand
// over to.
//
// The installer can end by starting CONFIG.EXE in its own place, with an empty command
// tail (Enter) or with " -s" (S). This one shows Lantern's configuration line, saying
// which of the two it was given, and ends with status 0, so a run that hands over ends as
// one that does not, and a test can see from the screen that the hand-off happened.
// The dos build makes it (dos/CMakeLists.txt); examples/demo/files/common/config.exe is
// that build's output, checked in so that the demo packs without the DOS toolchain.
#include <stdint.h>

#include "runtime.hpp"

namespace {

void write_text(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    uint16_t ax = 0x4000;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(static_cast<uint16_t>(1)), "c"(length),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text)))
                 : "memory", "cc");
}

// "-s" or "/s" anywhere in the tail, either case.
bool safe_defaults_asked(const char* tail) {
    for (; *tail != 0; ++tail)
        if ((tail[0] == '-' || tail[0] == '/') && (tail[1] == 's' || tail[1] == 'S')) return true;
    return false;
}

}  // namespace

extern "C" int program_main() {
    write_text("Lantern 2.0 configuration: colours, keyboard and printer\r\n");
    write_text(safe_defaults_asked(runtime_command_tail())
                   ? "The safe defaults are kept. Type LANTERN to start.\r\n"
                   : "Nothing changed. Type LANTERN to start.\r\n");
    return 0;
}
