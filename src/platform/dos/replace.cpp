// replace.cpp (DOS): replacing the running installer by another program in the same
// process, by INT 21h 4B03h (load overlay).
//
// 4B03h loads a program's image at a given segment and returns; it creates no PSP and
// allocates nothing. The new program is loaded over the installer, directly behind the
// installer's own PSP, which it then inherits: the command tail is rewritten, the
// environment is copied with the new program's full path behind it (where programs look
// for their own name), and its end returns to whoever started the installer, with its own
// exit status. Since the load overwrites the installer's code, the call and the start of
// the new program happen in a trampoline: a few bytes of code copied into a DOS memory
// block of their own, outside the installer's block. In order:
//
//   here:        find the file, read its header, check that it is a program and that it
//                fits; give back the heap blocks, grow the installer's block to what is
//                free behind it less the room of the trampoline and the environment,
//                allocate those two blocks, fill them, rewrite the PSP's command tail and
//                environment segment, jump to the trampoline;
//   trampoline:  size the PSP's block for the new program (4Ah), load it (4B03h), give
//                its own block back (49h; its bytes stay until the next allocation,
//                and nothing allocates before the jump), set the registers as DOS sets
//                them for a new program and jump to its entry.
//
// Every failure before the jump returns -1 and the installer goes on; a failure inside
// the trampoline (the load itself) ends the process with status 2, since the installer's
// image may already be overwritten.
#include "dos_internal.hpp"
#include "platform/dos_layout.hpp"
#include "platform/dos_services.hpp"
#include "runtime.hpp"

namespace {

constexpr uint16_t kNameCapacity = 128;    // DOS path names, NUL included
constexpr uint32_t kMaxComBytes = 0xFF00;  // a segment less the PSP
constexpr uint16_t kComStackParagraphs = 0x10;
constexpr uint16_t kTrampolineStackBytes = 256;

constexpr uint16_t kFcbNameBytes = 11;

using dos_layout::kParagraphBytes;
using dos_layout::paragraphs_for;

// The trampoline's data, at offset 0 of its block; the code follows. The offsets are
// written out in the code below.
struct [[gnu::packed]] TrampolineData {
    uint16_t load_segment;       // 0: the 4B03h parameter block: where the image goes
    uint16_t relocation_factor;  // 2: and what its relocations add
    uint16_t entry_ip;           // 4
    uint16_t entry_cs;           // 6
    uint16_t stack_sp;           // 8
    uint16_t stack_ss;           // 10
    uint16_t psp_segment;        // 12
    uint16_t push_zero;          // 14: nonzero for a COM program: a 0 word on its stack
    uint16_t block_paragraphs;   // 16: the PSP's block for the new program
    uint16_t own_stack_top;      // 18: the trampoline's stack, at the end of its block
    char name[kNameCapacity];    // 20: the program file
};
static_assert(sizeof(TrampolineData) == 148, "the trampoline's code uses these offsets");

}  // namespace

extern "C" {
extern const uint8_t dos_trampoline_code[];
extern const uint8_t dos_trampoline_code_end[];
}

// Real 16-bit code (not the compiler's 32-bit-in-16 form), entered at the block's offset
// 148 with CS = the block; it only ever runs from there.
asm(R"(
    .pushsection .text.dos_trampoline,"ax",@progbits
    .code16
    .globl dos_trampoline_code
    .globl dos_trampoline_code_end
dos_trampoline_code:
    movw %cs, %ax
    movw %ax, %ds
    cli
    movw %ax, %ss
    movw 18, %sp
    sti
    movw 12, %es
    movw 16, %bx
    movb $0x4A, %ah
    int $0x21
    jc 2f
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    xorw %bx, %bx
    movw $20, %dx
    movw $0x4B03, %ax
    int $0x21
    jc 2f
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cli
    movw %ax, %ss
    movw 18, %sp
    sti
    movb $0x49, %ah
    int $0x21
    cli
    movw 10, %ss
    movw 8, %sp
    sti
    cmpw $0, 14
    je 1f
    pushw $0
1:  pushw 6
    pushw 4
    movw 12, %ax
    movw %ax, %ds
    movw %ax, %es
    xorw %ax, %ax
    xorw %bx, %bx
    xorw %cx, %cx
    xorw %dx, %dx
    xorw %si, %si
    xorw %di, %di
    xorw %bp, %bp
    lretw
2:  movw $0x4C02, %ax
    int $0x21
dos_trampoline_code_end:
    .code16gcc
    .popsection
)");

namespace {

// A byte of the PSP, the start of this segment: near offsets reach it directly.
uint8_t* psp_pointer(uint16_t offset) {
    return reinterpret_cast<uint8_t*>(offset);
}

bool has_extension(const char* path) {
    const char* last_part = path;
    for (const char* each = path; *each != 0; ++each)
        if (*each == '\\' || *each == '/' || *each == ':') last_part = each + 1;
    for (const char* each = last_part; *each != 0; ++each)
        if (*each == '.') return true;
    return false;
}

// path with suffix into name; false when it does not fit.
bool make_name(char* name, const char* path, const char* suffix) {
    uint16_t path_length = text_length(path);
    uint16_t suffix_length = text_length(suffix);
    if (path_length + suffix_length + 1 > kNameCapacity) return false;
    memcpy(name, path, path_length);
    memcpy(name + path_length, suffix, suffix_length + 1);
    return true;
}

// What the file needs and where it starts, from its first bytes and its length.
struct ProgramLayout {
    uint16_t need_paragraphs;     // PSP, image and the least extra memory
    uint16_t wish_paragraphs;     // PSP, image and the most extra memory it takes
    uint16_t entry_ip, entry_cs;  // relative to the load segment for an EXE
    uint16_t stack_sp, stack_ss;
    bool is_com;
};

bool describe_program(const uint8_t* header, int32_t header_bytes, int32_t file_bytes,
                      ProgramLayout* layout) {
    bool is_exe = header_bytes >= 2 && mz::has_signature(header);
    if (!is_exe) {
        // Anything else DOS would run as a COM image.
        if (file_bytes <= 0 || file_bytes > static_cast<int32_t>(kMaxComBytes)) return false;
        uint16_t image = static_cast<uint16_t>(paragraphs_for(static_cast<uint32_t>(file_bytes)));
        layout->need_paragraphs =
            static_cast<uint16_t>(psp::kParagraphs + image + kComStackParagraphs);
        layout->wish_paragraphs = 0xFFFF;
        layout->entry_ip = 0x100;
        layout->is_com = true;
        return true;
    }
    if (header_bytes < mz::kFixedHeaderSize) return false;
    uint32_t header_size = mz::header_area_bytes(header);
    uint32_t image_bytes = mz::length_from_words(header);
    if (image_bytes <= header_size) return false;
    image_bytes -= header_size;
    uint32_t image = paragraphs_for(image_bytes);
    uint32_t need = psp::kParagraphs + image + load_u16le(header + mz::kMinimumExtraParagraphsWord);
    uint32_t wish = psp::kParagraphs + image + load_u16le(header + mz::kMaximumExtraParagraphsWord);
    if (need > 0xFFFF) return false;
    layout->need_paragraphs = static_cast<uint16_t>(need);
    layout->wish_paragraphs = static_cast<uint16_t>(wish > 0xFFFF ? 0xFFFF : wish);
    layout->stack_ss = load_u16le(header + mz::kStackSegmentWord);
    layout->stack_sp = load_u16le(header + mz::kStackPointerWord);
    layout->entry_ip = load_u16le(header + mz::kInstructionPointerWord);
    layout->entry_cs = load_u16le(header + mz::kCodeSegmentWord);
    layout->is_com = false;
    return true;
}

// 4Ah on the PSP's block; on failure paragraphs receives the most it could have.
bool resize_own_block(uint16_t* paragraphs) {
    dos::Registers registers;
    registers.ax = 0x4A00;
    registers.bx = *paragraphs;
    bool resized = dos::int21(&registers);
    if (!resized) *paragraphs = registers.bx;
    return resized;
}

uint16_t own_block_paragraphs() {
    // The MCB ahead of the PSP holds the block's size at offset 3.
    return real_mode::far_peek_u16(static_cast<uint16_t>(dos::own_segment() - 1), 3);
}

void copy_between_segments(uint16_t to_segment, uint16_t from_segment, uint16_t count) {
    uint32_t source = 0;
    uint32_t target = 0;
    uint32_t length = count;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%ds\n\t"
        "rep movsb\n\tpopw %%es\n\tpopw %%ds"
        : "+S"(source), "+D"(target), "+c"(length)
        : "r"(to_segment), "r"(from_segment)
        : "memory");
}

// 48h: the new block's segment, or 0.
uint16_t allocate_block(uint16_t paragraphs) {
    dos::Registers registers;
    registers.ax = 0x4800;
    registers.bx = paragraphs;
    return dos::int21(&registers) ? registers.ax : 0;
}

// The fully qualified form of a name; the name itself when DOS cannot give it.
void full_name(const char* name, char* result) {
    if (!real_mode::qualify_name(name, result))
        copy_bounded_text(result, kNameCapacity, name, kNameCapacity);
}

struct FarPointer {
    uint16_t offset, segment;
};

}  // namespace

int16_t dos_replace_program(const char* path, int16_t argument_count,
                            const char* const* arguments) {
    TrampolineData data;

    // The file: the name as given, then with .COM and .EXE when it has no extension.
    const char* const kSuffixes[] = {"", ".COM", ".EXE"};
    uint16_t tries = has_extension(path) ? 1 : 3;
    FileHandle file = kInvalidHandle;
    for (uint16_t index = 0; index < tries && file == kInvalidHandle; ++index)
        if (make_name(data.name, path, kSuffixes[index])) file = dos_open_read(data.name);
    if (file == kInvalidHandle) return -1;
    uint8_t header[mz::kFixedHeaderSize];
    int32_t header_bytes = dos_read(file, header, sizeof header);
    int32_t file_bytes = dos_file_length(file);
    dos_close(file);
    ProgramLayout layout{};
    if (header_bytes < 0 || !describe_program(header, header_bytes, file_bytes, &layout)) return -1;

    // The command tail: the arguments after the zeroth, each after one blank.
    uint8_t tail[psp::kMaxTailCharacters + 2];
    uint16_t tail_length = 0;
    for (int16_t index = 1; index < argument_count; ++index) {
        uint16_t length = text_length(arguments[index]);
        if (tail_length + 1 + length > psp::kMaxTailCharacters) break;
        tail[1 + tail_length++] = ' ';
        memcpy(tail + 1 + tail_length, arguments[index], length);
        tail_length = static_cast<uint16_t>(tail_length + length);
    }
    tail[0] = static_cast<uint8_t>(tail_length);
    tail[1 + tail_length] = '\r';

    // Memory: everything free behind the installer, less the trampoline's block and the
    // control block DOS puts ahead of it.
    uint16_t code_bytes = static_cast<uint16_t>(dos_trampoline_code_end - dos_trampoline_code);
    uint16_t trampoline_bytes =
        static_cast<uint16_t>(sizeof data + code_bytes + kTrampolineStackBytes);
    uint16_t trampoline_paragraphs = static_cast<uint16_t>(paragraphs_for(trampoline_bytes));
    // The environment: the installer's strings, a count word of 1 and the program's name.
    char program_name[kNameCapacity];
    full_name(data.name, program_name);
    uint16_t old_environment = load_u16le(psp_pointer(psp::kEnvironment));
    uint16_t strings_bytes = runtime_environment_strings_bytes(old_environment);
    uint16_t name_bytes = static_cast<uint16_t>(text_length(program_name) + 1);
    uint32_t environment_bytes = static_cast<uint32_t>(strings_bytes) + 2 + name_bytes;
    uint16_t environment_paragraphs = static_cast<uint16_t>(paragraphs_for(environment_bytes));

    dos::release_far_blocks();
    // A failed 4Ah may already have grown the block as far as it could (DOS 2.1 on), so
    // its size is read before. Each further block costs a paragraph of control block.
    uint16_t current = own_block_paragraphs();
    uint16_t most = 0xFFFF;
    resize_own_block(&most);
    uint32_t others = static_cast<uint32_t>(trampoline_paragraphs) + environment_paragraphs + 2;
    if (most <= others) return -1;
    uint16_t room = static_cast<uint16_t>(most - others);
    if (room < layout.need_paragraphs || room < current) return -1;
    if (!resize_own_block(&room)) return -1;
    uint16_t trampoline = allocate_block(trampoline_paragraphs);
    if (trampoline == 0) return -1;
    uint16_t environment = allocate_block(environment_paragraphs);
    if (environment == 0) {
        dos::free_block(trampoline);
        return -1;
    }
    if (old_environment != 0) {
        copy_between_segments(environment, old_environment, strings_bytes);
    } else {
        real_mode::copy_to_segment(environment, 0, "", 1);
    }
    const uint8_t kOneName[] = {1, 0};
    real_mode::copy_to_segment(environment, strings_bytes, kOneName, sizeof kOneName);
    real_mode::copy_to_segment(environment, static_cast<uint16_t>(strings_bytes + 2), program_name,
                               name_bytes);

    uint16_t psp = dos::own_segment();
    uint16_t load_segment = static_cast<uint16_t>(psp + psp::kParagraphs);
    uint16_t block = layout.wish_paragraphs < room ? layout.wish_paragraphs : room;
    data.load_segment = load_segment;
    data.relocation_factor = load_segment;
    data.psp_segment = psp;
    data.block_paragraphs = block;
    data.own_stack_top = static_cast<uint16_t>(trampoline_paragraphs * kParagraphBytes);
    data.entry_ip = layout.entry_ip;
    if (layout.is_com) {
        data.entry_cs = psp;
        data.stack_ss = psp;
        data.stack_sp =
            block >= 0x1000 ? 0xFFFE : static_cast<uint16_t>(block * kParagraphBytes - 2);
        data.push_zero = 1;
    } else {
        data.entry_cs = static_cast<uint16_t>(layout.entry_cs + load_segment);
        data.stack_ss = static_cast<uint16_t>(layout.stack_ss + load_segment);
        data.stack_sp = layout.stack_sp;
        data.push_zero = 0;
    }
    real_mode::copy_to_segment(trampoline, 0, &data, sizeof data);
    real_mode::copy_to_segment(trampoline, sizeof data, dos_trampoline_code, code_bytes);

    // The new program's PSP: the end of its memory, empty FCBs, the command tail.
    uint16_t memory_top = static_cast<uint16_t>(psp + block);
    memcpy(psp_pointer(psp::kMemoryTop), &memory_top, sizeof memory_top);
    const uint16_t kFcbs[] = {psp::kFirstFcb, psp::kSecondFcb};
    for (uint16_t fcb : kFcbs) {
        *psp_pointer(fcb) = 0;
        memset(psp_pointer(static_cast<uint16_t>(fcb + 1)), ' ', kFcbNameBytes);
    }
    memcpy(psp_pointer(psp::kCommandTail), tail, static_cast<uint16_t>(tail_length + 2));
    memcpy(psp_pointer(psp::kEnvironment), &environment, sizeof environment);
    if (old_environment != 0) dos::free_block(old_environment);

    dos::restore_break_handlers();
    dos::show_cursor_place();
    FarPointer entry{static_cast<uint16_t>(sizeof data), trampoline};
    asm volatile("ljmpw *%0" : : "m"(entry) : "memory");
    __builtin_unreachable();
}
