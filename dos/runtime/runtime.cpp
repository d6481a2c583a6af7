// runtime.cpp: start-up code and the memory helpers of the real-mode DOS programs.
#include "runtime.hpp"

#include "platform/dos_layout.hpp"
#include "real_mode.hpp"

// Symbols of the linker script (dos/link.ld).
extern "C" {
extern uint8_t __bss_start[];
extern uint8_t __bss_end[];
extern uint8_t __stack_top[];
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
[[noreturn]] void runtime_start();
}

// The entry, first in the image at offset 100h. The word after the short jump is the
// offset of the stack's top, which is also the memory the program needs counted from the
// PSP: mzwrap reads it to set the MZ header's allocation, so DOS hands over no more.
//
// The stack moves below that top before anything is pushed: DOS started it at the end of
// the 64 KB segment, which the 4Ah shrink gives back. The upper half of ESP must be zero
// because the compiler addresses the stack through ESP.
asm(R"(
    .section .text.entry,"ax",@progbits
    .globl _start
_start:
    jmp 1f
    .word __stack_top
1:  cld
    cli
    movl $__stack_top, %esp
    sti
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    calll runtime_start
)");

namespace {

constexpr uint16_t kCommandTailLengthOffset = psp::kCommandTail;
constexpr uint16_t kCommandTailOffset = psp::kCommandTail + 1;
constexpr uint16_t kEnvironmentSegmentOffset = psp::kEnvironment;
constexpr uint16_t kMaxTailCharacters = psp::kMaxTailCharacters;
constexpr uint16_t kPathCapacity = 128;
// The strings "NAME=value", each ended by a NUL, then an empty one: at most 32 KB.
constexpr uint16_t kEnvironmentLimit = 0x8000;

using real_mode::far_peek_u16;
using real_mode::far_peek_u8;

// A byte of the PSP, which is the start of this segment.
uint8_t psp_byte(uint16_t offset) {
    return far_peek_u8(runtime_psp_segment(), offset);
}

char g_command_tail[kMaxTailCharacters + 1];
char g_program_path[kPathCapacity];

}  // namespace

extern "C" {

void runtime_start() {
    // 4Ah on the PSP's block (ES is the PSP): shrinking cannot fail.
    uint16_t paragraphs =
        static_cast<uint16_t>(dos_layout::paragraphs_for(reinterpret_cast<uintptr_t>(__stack_top)));
    uint16_t function = 0x4A00;
    asm volatile("int $0x21" : "+a"(function), "+b"(paragraphs) : : "memory", "cc");

    for (Constructor* each = __init_array_start; each != __init_array_end; ++each)
        (*each)();

    // The command tail goes first: nothing may have used the PSP's default transfer area
    // (which overlaps it) yet.
    uint16_t length = psp_byte(kCommandTailLengthOffset);
    if (length > kMaxTailCharacters) length = kMaxTailCharacters;
    uint16_t used = 0;
    while (used < length) {
        uint8_t character = psp_byte(static_cast<uint16_t>(kCommandTailOffset + used));
        if (character == '\r') break;
        g_command_tail[used++] = static_cast<char>(character);
    }
    g_command_tail[used] = 0;

    runtime_exit(static_cast<uint8_t>(program_main()));
}

uint16_t runtime_psp_segment() {
    return real_mode::own_segment();
}

const char* runtime_command_tail() {
    return g_command_tail;
}

const char* runtime_program_path() {
    if (g_program_path[0] != 0) return g_program_path;
    uint16_t environment = far_peek_u16(runtime_psp_segment(), kEnvironmentSegmentOffset);
    if (environment == 0) return g_program_path;
    // Behind the strings, a count word (1 when a path follows) and the path.
    uint16_t offset = runtime_environment_strings_bytes(environment);
    if (offset > kEnvironmentLimit) return g_program_path;
    uint16_t count = far_peek_u16(environment, offset);
    if (count == 0) return g_program_path;
    offset = static_cast<uint16_t>(offset + 2);
    uint16_t length = 0;
    while (length + 1 < kPathCapacity) {
        uint8_t character = far_peek_u8(environment, static_cast<uint16_t>(offset + length));
        if (character == 0) break;
        g_program_path[length++] = static_cast<char>(character);
    }
    g_program_path[length] = 0;
    return g_program_path;
}

uint16_t runtime_environment_strings_bytes(uint16_t segment) {
    if (segment == 0) return 1;
    uint16_t offset = 0;
    while (offset < kEnvironmentLimit && far_peek_u8(segment, offset) != 0) {
        while (offset < kEnvironmentLimit && far_peek_u8(segment, offset) != 0)
            ++offset;
        ++offset;
    }
    return static_cast<uint16_t>(offset + 1);
}

void runtime_exit(uint8_t status) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}

// String instructions work through ES, which always equals DS here; the upper halves of
// ESI, EDI and ECX are zero because pointers and sizes are below 64 KB.
void* memcpy(void* destination, const void* source, size_t count) {
    void* result = destination;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return result;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    auto* from = static_cast<const uint8_t*>(source);
    if (to <= from || to >= from + count) return memcpy(destination, source, count);
    // Overlap with the destination above: copy from the last byte down.
    to += count - 1;
    from += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* result = destination;
    asm volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
    return result;
}

int memcmp(const void* first, const void* second, size_t count) {
    auto* left = static_cast<const uint8_t*>(first);
    auto* right = static_cast<const uint8_t*>(second);
    for (size_t index = 0; index < count; ++index)
        if (left[index] != right[index]) return left[index] - right[index];
    return 0;
}
}

// Where exec_program keeps SS:ESP while DOS runs the child.
extern "C" {
uint16_t runtime_exec_ss;
uint32_t runtime_exec_esp;
}

// DOS may not keep any register but CS:IP across 4B00h, so SS:ESP go through memory.
int32_t real_mode::exec_program(const char* program, ExecBlock* block) {
    uint16_t result;
    uint8_t carry;
    uint32_t name = near_offset(program);
    uint32_t parameters = near_offset(block);
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movw %%ss, %%cs:runtime_exec_ss\n\t"
        "movl %%esp, %%cs:runtime_exec_esp\n\t"
        "int $0x21\n\t"
        "cli\n\t"
        "movw %%cs:runtime_exec_ss, %%ss\n\t"
        "movl %%cs:runtime_exec_esp, %%esp\n\t"
        "sti\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld\n\t"
        "setc %b1"
        : "=a"(result), "=c"(carry), "+d"(name), "+b"(parameters)
        : "a"(static_cast<uint16_t>(0x4B00))
        : "esi", "edi", "memory", "cc");
    return carry ? -1 - static_cast<int32_t>(result) : result;
}
