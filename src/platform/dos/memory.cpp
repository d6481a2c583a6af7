// memory.cpp (DOS): heap blocks as DOS memory blocks (INT 21h 48h and 49h).
//
// The program's own block was shrunk at start-up to code, data and stack, so these
// blocks come out of the rest of conventional memory. The few that exist at a time are
// remembered, so that they can all be given back before another program is loaded over
// this one.
#include "platform/memory.hpp"

#include <stddef.h>

#include "dos_internal.hpp"
#include "platform/dos_layout.hpp"

namespace {

// The text block, the revision table and one dictionary: no more are alive at once.
constexpr uint16_t kTrackedBlocks = 4;

uint16_t g_segments[kTrackedBlocks];

// The dictionary is given back after every file and asked for again, of the same size, for
// the next (an INT 21h 49h and 48h per packed file). When the block given back is the one
// DOS handed out last and nothing was given back since, DOS's arena is then as it was
// before that request, and the same request would get the same memory: so such a block is
// kept (parked) and a request of its size takes it again. Anything else (a request of
// another size, a second block given back, another program to load) first gives it back
// to DOS, which then holds exactly what it would have held, so every request that failed
// before fails the same way.
uint16_t g_last_allocated = 0;  // DOS's last block, when nothing was given back since
uint16_t g_parked_segment = 0;
uint16_t g_parked_size = 0;

void release_parked() {
    if (g_parked_segment == 0) return;
    for (uint16_t& each : g_segments)
        if (each == g_parked_segment) each = 0;
    dos::free_block(g_parked_segment);
    g_parked_segment = 0;
    g_last_allocated = 0;
}

}  // namespace

bool far_alloc(FarBlock* block, uint16_t size) {
    if (size == 0) return false;
    uint16_t segment = g_parked_segment;
    if (segment != 0 && size == g_parked_size) {
        g_parked_segment = 0;
    } else {
        release_parked();
        uint16_t* slot = nullptr;
        for (uint16_t& each : g_segments)
            if (each == 0) slot = &each;
        if (slot == nullptr) return false;
        dos::Registers registers;
        registers.ax = 0x4800;
        registers.bx = static_cast<uint16_t>(dos_layout::paragraphs_for(size));
        if (!dos::int21(&registers)) return false;
        segment = registers.ax;
        *slot = segment;
        g_last_allocated = segment;
    }
    block->segment = segment;
    block->base = 0;
    block->size = size;
    return true;
}

void far_free(FarBlock* block) {
    for (uint16_t& each : g_segments) {
        if (each != 0 && each == block->segment && block->base == 0) {
            if (g_parked_segment == 0 && each == g_last_allocated) {
                g_parked_segment = each;
                g_parked_size = block->size;
            } else {
                release_parked();
                dos::free_block(each);
                each = 0;
                g_last_allocated = 0;
            }
        }
    }
    *block = FarBlock{};
}

FarBlock far_from_near(void* buffer, uint16_t size) {
    FarBlock block;
    block.segment = dos::own_segment();
    block.base = dos::near_offset(buffer);
    block.size = size;
    return block;
}

namespace dos {

void release_far_blocks() {
    g_parked_segment = 0;
    g_last_allocated = 0;
    for (uint16_t& each : g_segments) {
        if (each != 0) free_block(each);
        each = 0;
    }
}

}  // namespace dos

// Registers in the loop: EBX the reader's place in bits, EDX the next entry's offset (its
// upper half 0, so that it addresses the entry), EDI the output
// (ES the destination, seen from a segment of its own, so that an entry's offset is its
// address there: no base to add or take off per code), BP the state (GS the dictionary),
// FS the destination again for the string copies' source. A code's word is read from the
// window as the C++ reader reads it. The window's end and the width's are looked at only
// when a count of codes runs out (the codes that start in the tested part of the window,
// up to the width's end), not at every code. The room is tested only where a code needs
// it: a code read with no room left is given back, as the block ended before it.
FarCodesEnd far_decode_codes(FarCodeRun* run, const FarBlock& dictionary,
                             const FarBlock& destination, const uint8_t* window) {
    // Every destination here is a DOS block or the transfer buffer, which starts on a
    // paragraph; any other would be refused as damaged rather than written wrongly.
    if ((destination.base & 15) != 0) return FarCodesEnd::too_long;
    run->dictionary_segment = dictionary.segment;
    run->destination_segment = static_cast<uint16_t>(destination.segment + (destination.base >> 4));
    // The places in bits count from the program segment's start, not the window's: a
    // code's bytes are then at the place's byte, with nothing to add per code. (The
    // caller sets checked_bits before every call; it is left so.)
    uint32_t window_bits = uint32_t{dos::near_offset(window)} * 8;
    run->bits += window_bits;
    run->checked_bits += window_bits;
    uint32_t value = dos::near_offset(run);  // in: the state's address; out: how it ended
    asm volatile(
        "pushl %%ebp\n\t"
        "movw %%ax, %%bp\n\t"
        "pushw %%es\n\t"
        "movw %c[dseg](%%bp), %%es\n\t"
        "movw %c[dseg](%%bp), %%fs\n\t"
        "movw %c[gseg](%%bp), %%gs\n\t"
        "movl %c[bits](%%bp), %%ebx\n\t"
        "movzwl %c[next](%%bp), %%edx\n\t"
        "movzwl %c[output](%%bp), %%edi\n\t"
        "jmp 12f\n"
        // The next code, one of count that need no test of the window or the width.
        "2:\n\t"
        "movl %%ebx, %%esi\n\t"
        "shrl $3, %%esi\n\t"
        "movl (%%si), %%eax\n\t"
        "movb %%bl, %%cl\n\t"
        "andb $7, %%cl\n\t"
        "shrl %%cl, %%eax\n\t"
        "andw %c[mask](%%bp), %%ax\n\t"
        "addl %c[width](%%bp), %%ebx\n\t"
        // SI the code's entry: its low 16 bits depend on AX alone.
        "leal (,%%eax,4), %%esi\n\t"
        "cmpw %%dx, %%si\n\t"
        "ja 7f\n\t"
        "cmpw $0x400, %%si\n\t"
        "jb 3f\n\t"
        // A string: SI its start, CX its length, EAX the entry the next code adds (the
        // output's place, the length + 1); then one copy.
        "movl %%gs:(%%si), %%ecx\n\t"
        "movw %%cx, %%si\n\t"
        "movw %%di, %%cx\n\t"
        "leal 0x10000(%%ecx), %%eax\n\t"
        "shrl $16, %%ecx\n\t"
        "subw %%cx, %c[room](%%bp)\n\t"
        "jb 8f\n\t"
        "rep movsb %%fs:(%%si), %%es:(%%di)\n\t"
        // The entry; each kind of code has its own copy of these, a jump fewer a code.
        "addw $4, %%dx\n\t"
        "movl %%eax, %%gs:(%%edx)\n\t"
        "decw %c[count](%%bp)\n\t"
        "jnz 2b\n\t"
        "jmp 4f\n"
        // A single byte.
        "3:\n\t"
        "subw $1, %c[room](%%bp)\n\t"
        "jb 15f\n\t"
        "stosb\n\t"
        // (2 << 16) | the byte's place; EDI's upper half is 0 and DI above 0 after it.
        "leal 0x1FFFF(%%edi), %%eax\n\t"
        "addw $4, %%dx\n\t"
        "movl %%eax, %%gs:(%%edx)\n\t"
        "decw %c[count](%%bp)\n\t"
        "jnz 2b\n"
        // The count is used up: the width's end, or the window's.
        "4:\n\t"
        "cmpw %c[wend](%%bp), %%dx\n\t"
        "jne 12f\n\t"
        "cmpw $4095, %c[mask](%%bp)\n\t"
        "je 9f\n\t"
        "incl %c[width](%%bp)\n\t"
        "stc\n\t"
        "rclw $1, %c[mask](%%bp)\n\t"
        "shlw $1, %c[wend](%%bp)\n\t"
        "addw $4, %c[wend](%%bp)\n"
        // The count: the codes up to the width's end that start below checked_bits, or,
        // when none does, the one code the caller tested.
        "12:\n\t"
        "movl %c[checked](%%bp), %%eax\n\t"
        "subl %%ebx, %%eax\n\t"
        "jbe 13f\n\t"
        "pushl %%edx\n\t"
        "addl %c[width](%%bp), %%eax\n\t"
        "decl %%eax\n\t"
        "xorl %%edx, %%edx\n\t"
        "divl %c[width](%%bp)\n\t"
        "popl %%edx\n\t"
        "movw %c[wend](%%bp), %%cx\n\t"
        "subw %%dx, %%cx\n\t"
        "shrw $2, %%cx\n\t"
        "cmpw %%cx, %%ax\n\t"
        "jbe 14f\n\t"
        "movw %%cx, %%ax\n"
        "14:\n\t"
        "movw %%ax, %c[count](%%bp)\n\t"
        "jmp 2b\n"
        "13:\n\t"
        "shrb $1, %c[once](%%bp)\n\t"
        "jnc 6f\n\t"
        "movw $1, %c[count](%%bp)\n\t"
        "jmp 2b\n"
        // The ends: with no room left, a code read is given back and the block is done.
        "6:\n\t"
        "movb %[window_end], %%al\n\t"
        "cmpw $0, %c[room](%%bp)\n\t"
        "jne 0f\n\t"
        "jmp 5f\n"
        "8:\n\t"
        "addw %%cx, %c[room](%%bp)\n\t"
        "movb %[too_long], %%al\n\t"
        "jmp 11f\n"
        "7:\n\t"
        "movb %[undefined], %%al\n"
        "11:\n\t"
        "cmpw $0, %c[room](%%bp)\n\t"
        "jne 0f\n\t"
        "jmp 10f\n"
        "15:\n\t"
        "incw %c[room](%%bp)\n"
        "10:\n\t"
        "subl %c[width](%%bp), %%ebx\n"
        "5:\n\t"
        "movb %[done], %%al\n\t"
        "jmp 0f\n"
        "9:\n\t"
        "movb %[generation], %%al\n"
        "0:\n\t"
        "movl %%ebx, %c[bits](%%bp)\n\t"
        "movw %%dx, %c[next](%%bp)\n\t"
        "movw %%di, %c[output](%%bp)\n\t"
        "popw %%es\n\t"
        "popl %%ebp"
        : "+a"(value)
        : [bits] "i"(offsetof(FarCodeRun, bits)), [checked] "i"(offsetof(FarCodeRun, checked_bits)),
          [width] "i"(offsetof(FarCodeRun, width)), [mask] "i"(offsetof(FarCodeRun, mask)),
          [wend] "i"(offsetof(FarCodeRun, width_end)), [output] "i"(offsetof(FarCodeRun, output)),
          [room] "i"(offsetof(FarCodeRun, room)), [next] "i"(offsetof(FarCodeRun, next_entry)),
          [once] "i"(offsetof(FarCodeRun, once)), [count] "i"(offsetof(FarCodeRun, count)),
          [gseg] "i"(offsetof(FarCodeRun, dictionary_segment)),
          [dseg] "i"(offsetof(FarCodeRun, destination_segment)),
          [done] "i"(static_cast<uint8_t>(FarCodesEnd::block_done)),
          [window_end] "i"(static_cast<uint8_t>(FarCodesEnd::window_end)),
          [undefined] "i"(static_cast<uint8_t>(FarCodesEnd::undefined_code)),
          [too_long] "i"(static_cast<uint8_t>(FarCodesEnd::too_long)),
          [generation] "i"(static_cast<uint8_t>(FarCodesEnd::generation_end))
        : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
    run->bits -= window_bits;
    return static_cast<FarCodesEnd>(static_cast<uint8_t>(value));
}
