// cfgtest.cpp: CFGTEST.EXE, a stand-in for an installed product's CONFIG.EXE in tests.
//
// Writes its command tail, exactly as DOS passed it (without the length byte and the
// closing CR), to CFGTEST.TXT in the current directory, and ends with status 42, so a
// test can tell that it ran, with which tail, and in which directory.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos_layout.hpp"

namespace {

constexpr uint8_t kStatus = 42;

uint8_t psp_byte(uint16_t offset) {
    uint8_t value;
    // DS is the PSP in the tiny model: the tail lies at DS:80h.
    asm volatile("movb (%k1), %0" : "=q"(value) : "r"(static_cast<uint32_t>(offset)) : "memory");
    return value;
}

int run() {
    static char tail[128];
    uint8_t length = psp_byte(psp::kCommandTail);
    if (length > psp::kMaxTailCharacters) length = psp::kMaxTailCharacters;
    for (uint16_t index = 0; index < length; ++index)
        tail[index] =
            static_cast<char>(psp_byte(static_cast<uint16_t>(psp::kCommandTail + 1 + index)));
    static const char kName[] = "CFGTEST.TXT";
    uint16_t handle;
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %1"
                 : "=a"(handle), "=qm"(carry)
                 : "a"(static_cast<uint16_t>(0x3C00)), "c"(0),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(kName)))
                 : "memory", "cc");
    if (carry) return 1;
    uint16_t written;
    asm volatile("int $0x21"
                 : "=a"(written)
                 : "a"(static_cast<uint16_t>(0x4000)), "b"(handle),
                   "c"(static_cast<uint16_t>(length)),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)))
                 : "memory", "cc");
    asm volatile("int $0x21"
                 : "=a"(written)
                 : "a"(static_cast<uint16_t>(0x3E00)), "b"(handle)
                 : "memory", "cc");
    return kStatus;
}

}  // namespace

extern "C" int cfgtest_main() {
    return run();
}
