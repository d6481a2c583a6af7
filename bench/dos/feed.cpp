// feed.cpp: FEED.EXE, runs one DOS program with scripted keys and nothing else in its way,
// for the DOS benchmark (bench/dos_install.sh).
//
//   FEED [/P] KEYS PROGRAM       KEYS: one letter per key, E Enter, X Esc, Y y, N n
//
// Hooks two BIOS services while the program runs: INT 16h's blocking reads (00h, 10h)
// return the next key of the script, its key checks (01h, 11h) find none, and INT 15h's
// waits (86h) end at once; everything else goes to the old handlers, and DOS's own calls
// are left alone. The program gets an empty command tail. FEED then writes "feed exit T S"
// (termination type and status, from 4Dh) to standard output and ends with status S; "feed
// error" and status 255 when the program could not be started. Unlike the test harness it
// keeps no screens, stamps or names, so what it times is the program's own work.
//
// With /P it also profiles the run (the benchmark's PROFILE=1): INT 21h and INT 10h are
// hooked too, and each call is timed by the processor's time-stamp counter, which under
// QEMU's -icount counts the guest's nanoseconds. Afterwards FEED writes a line per DOS
// function called ("prof 3F00 N US": AH, AL too for 42h, 44h and 57h, the calls and their
// microseconds), one for INT 10h, and the run's phases: DOS's load of the program (up to
// its first INT 21h call), from there to its first create (3Ch), from there to its last
// close (3Eh), and from there to its end. Calls that DOS
// makes from inside a call (INT 10h for the console's output) count in both.
#include "bench_dos.hpp"

namespace {

using bench_dos::dos_call;
using bench_dos::near_offset;
using real_mode::ExecBlock;
using real_mode::get_vector;
using real_mode::set_vector;

}  // namespace

extern "C" {
uint16_t feed_keys[64];  // (scan << 8) | character, as INT 16h returns them
uint16_t feed_count;
uint16_t feed_next;
uint16_t feed_old_int15[2];
uint16_t feed_old_int16[2];
void feed_int16_entry();
void feed_int15_entry();

// The profile (/P): per function, the calls and their nanoseconds; the index is AH, or
// 100h + 8 * (0 for 42h, 1 for 44h, 2 for 57h) + (AL & 7).
struct ProfileEntry {
    uint32_t calls;
    uint32_t unused;
    uint64_t nanoseconds;
};
static_assert(sizeof(ProfileEntry) == 16, "the hooks address the entries by 16-byte steps");
constexpr uint16_t kProfileEntries = 0x118;
ProfileEntry feed_profile[kProfileEntries + 1];  // the last one: INT 10h
uint16_t feed_old_int21[2];
uint16_t feed_old_int10[2];
uint16_t feed_function;
uint32_t feed_int21_start;
uint32_t feed_int10_start;
uint8_t feed_called;
uint64_t feed_first_call;
uint8_t feed_created;
uint64_t feed_first_create;
uint64_t feed_last_close;
void feed_int21_entry();
void feed_int10_entry();
}

// The entries use nothing but the key table and their own stack frame.
asm(R"(
    .text
    .globl feed_int16_entry
feed_int16_entry:
    cmpb $0x00, %ah
    je 2f
    cmpb $0x10, %ah
    je 2f
    cmpb $0x01, %ah
    je 3f
    cmpb $0x11, %ah
    je 3f
1:  ljmpw *%cs:feed_old_int16
2:  pushw %bx
    movw %cs:feed_next, %bx
    cmpw %cs:feed_count, %bx
    jae 4f
    incw %cs:feed_next
    shlw $1, %bx
    movw %cs:feed_keys(%bx), %ax
    popw %bx
    iretw
4:  popw %bx
    jmp 1b
3:  pushw %bp
    movw %sp, %bp
    orw $0x0040, 6(%bp)
    popw %bp
    iretw

    .globl feed_int15_entry
feed_int15_entry:
    cmpb $0x86, %ah
    jne 1f
    pushw %bp
    movw %sp, %bp
    andw $0xfffe, 6(%bp)
    popw %bp
    movb $0, %ah
    iretw
1:  ljmpw *%cs:feed_old_int15

    # The profile's hooks: the call, timed, then its entry's count and time. The flags
    # DOS returned go back to the caller (lretw $2 keeps the present ones).
    .globl feed_int21_entry
feed_int21_entry:
    cmpb $0x4B, %ah
    je 1f
    cmpb $0x4C, %ah
    je 1f
    cmpb $0x31, %ah
    je 1f
    cmpb $0x00, %ah
    jne 2f
1:  ljmpw *%cs:feed_old_int21
2:  movw %ax, %cs:feed_function
    pushl %eax
    pushl %edx
    rdtsc
    movl %eax, %cs:feed_int21_start
    cmpb $0, %cs:feed_called
    jne 7f
    movb $1, %cs:feed_called
    movl %eax, %cs:feed_first_call
    movl %edx, %cs:feed_first_call+4
7:  popl %edx
    popl %eax
    pushfw
    lcallw *%cs:feed_old_int21
    pushfw
    pushal
    rdtsc
    movl %eax, %esi
    movl %edx, %edi
    subl %cs:feed_int21_start, %eax
    movzbw %cs:feed_function+1, %bx
    movw %cs:feed_function, %cx
    andw $7, %cx
    cmpb $0x42, %bl
    je 5f
    cmpb $0x44, %bl
    je 6f
    cmpb $0x57, %bl
    jne 8f
    addw $8, %cx
6:  addw $8, %cx
5:  leaw 0x100(%ecx), %bx
8:  shlw $4, %bx
    addl $1, %cs:feed_profile(%bx)
    addl %eax, %cs:feed_profile+8(%bx)
    adcl $0, %cs:feed_profile+12(%bx)
    cmpb $0x3C, %cs:feed_function+1
    jne 3f
    cmpb $0, %cs:feed_created
    jne 4f
    movb $1, %cs:feed_created
    movl %esi, %cs:feed_first_create
    movl %edi, %cs:feed_first_create+4
    jmp 4f
3:  cmpb $0x3E, %cs:feed_function+1
    jne 4f
    movl %esi, %cs:feed_last_close
    movl %edi, %cs:feed_last_close+4
4:  popal
    popfw
    lretw $2

    .globl feed_int10_entry
feed_int10_entry:
    pushl %eax
    pushl %edx
    rdtsc
    movl %eax, %cs:feed_int10_start
    popl %edx
    popl %eax
    pushfw
    lcallw *%cs:feed_old_int10
    pushfw
    pushl %eax
    pushl %edx
    rdtsc
    subl %cs:feed_int10_start, %eax
    addl $1, %cs:feed_profile+0x1180
    addl %eax, %cs:feed_profile+0x1188
    adcl $0, %cs:feed_profile+0x118C
    popl %edx
    popl %eax
    popfw
    lretw $2
)");

namespace {

void append_decimal(char* text, uint16_t* length, uint16_t value) {
    char digits[6];
    uint16_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    while (count > 0)
        text[(*length)++] = digits[--count];
}

void append_unsigned(char* text, uint16_t* length, uint32_t value) {
    char digits[10];
    uint16_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        text[(*length)++] = digits[--count];
}

void append_hex(char* text, uint16_t* length, uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4)
        text[(*length)++] = "0123456789ABCDEF"[(value >> shift) & 15];
}

uint64_t time_stamp() {
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return static_cast<uint64_t>(high) << 32 | low;
}

// Nanoseconds as microseconds, by one 64-by-32-bit division (libgcc has no 64-bit one here);
// the quotient fits 32 bits for any run under 71 minutes.
uint32_t microseconds(uint64_t nanoseconds) {
    uint32_t quotient, remainder;
    asm("divl %4"
        : "=a"(quotient), "=d"(remainder)
        : "a"(static_cast<uint32_t>(nanoseconds)), "d"(static_cast<uint32_t>(nanoseconds >> 32)),
          "rm"(uint32_t{1000})
        : "cc");
    return quotient;
}

void write_line(const char* label, uint16_t function, uint32_t calls, uint64_t nanoseconds) {
    char line[64];
    uint16_t length = 0;
    for (; *label != 0; ++label)
        line[length++] = *label;
    append_hex(line, &length, function);
    line[length++] = ' ';
    append_unsigned(line, &length, calls);
    line[length++] = ' ';
    append_unsigned(line, &length, microseconds(nanoseconds));
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = 0;
    bench_dos::write_stdout(line);
}

void write_profile(uint64_t start, uint64_t end) {
    for (uint16_t index = 0; index < kProfileEntries; ++index) {
        const ProfileEntry& entry = feed_profile[index];
        if (entry.calls == 0) continue;
        uint16_t function = static_cast<uint16_t>(index << 8);
        if (index >= 0x100) {
            static const uint8_t kSplit[] = {0x42, 0x44, 0x57};
            function = static_cast<uint16_t>(kSplit[(index - 0x100) >> 3] << 8 | (index & 7));
        }
        write_line("prof ", function, entry.calls, entry.nanoseconds);
    }
    write_line("prof int10 ", 0, feed_profile[kProfileEntries].calls,
               feed_profile[kProfileEntries].nanoseconds);
    uint64_t loaded = feed_called != 0 ? feed_first_call : end;
    uint64_t first = feed_created != 0 ? feed_first_create : end;
    uint64_t last = feed_last_close > first ? feed_last_close : first;
    write_line("phase load ", 0, 0, loaded - start);
    write_line("phase start ", 0, 0, first - loaded);
    write_line("phase files ", 0, 0, last - first);
    write_line("phase end ", 0, 0, end - last);
}

}  // namespace

extern "C" int feed_main() {
    const char* tail = runtime_command_tail();
    char keys[64], program[128];
    bool profile = false;
    if (bench_dos::next_word(&tail, keys, sizeof keys) && keys[0] == '/' && keys[1] == 'P' &&
        keys[2] == 0)
        profile = true;
    else
        tail = runtime_command_tail();
    if (!bench_dos::next_word(&tail, keys, sizeof keys) ||
        !bench_dos::next_word(&tail, program, sizeof program)) {
        bench_dos::write_stdout("usage: FEED [/P] KEYS PROGRAM\r\n");
        return 255;
    }
    for (const char* key = keys; *key != 0; ++key) {
        uint16_t code = 0;
        switch (*key) {
            case 'E':
                code = 0x1C0D;
                break;
            case 'X':
                code = 0x011B;
                break;
            case 'Y':
                code = 0x1579;
                break;
            case 'N':
                code = 0x316E;
                break;
            default:
                bench_dos::write_stdout("feed: keys are E, X, Y and N\r\n");
                return 255;
        }
        feed_keys[feed_count++] = code;
    }

    static uint8_t empty_tail[2] = {0, '\r'};
    static uint8_t empty_fcb[16];
    uint16_t segment = real_mode::own_segment();
    ExecBlock block{0,       near_offset(empty_tail), segment, near_offset(empty_fcb),
                    segment, near_offset(empty_fcb),  segment};
    get_vector(0x15, feed_old_int15);
    get_vector(0x16, feed_old_int16);
    set_vector(0x15, near_offset(reinterpret_cast<const void*>(&feed_int15_entry)), segment);
    set_vector(0x16, near_offset(reinterpret_cast<const void*>(&feed_int16_entry)), segment);
    if (profile) {
        get_vector(0x21, feed_old_int21);
        get_vector(0x10, feed_old_int10);
        set_vector(0x21, near_offset(reinterpret_cast<const void*>(&feed_int21_entry)), segment);
        set_vector(0x10, near_offset(reinterpret_cast<const void*>(&feed_int10_entry)), segment);
    }
    feed_called = 0;  // FEED's own 25h went through the hook
    uint64_t start = time_stamp();
    bool started = real_mode::exec_program(program, &block) >= 0;
    uint64_t end = time_stamp();
    if (profile) {
        set_vector(0x21, feed_old_int21[0], feed_old_int21[1]);
        set_vector(0x10, feed_old_int10[0], feed_old_int10[1]);
    }
    set_vector(0x15, feed_old_int15[0], feed_old_int15[1]);
    set_vector(0x16, feed_old_int16[0], feed_old_int16[1]);
    if (!started) {
        bench_dos::write_stdout("feed error\r\n");
        return 255;
    }
    uint16_t code = static_cast<uint16_t>(dos_call(0x4D00, 0, 0, 0));
    char line[32] = "feed exit ";
    uint16_t length = 10;
    append_decimal(line, &length, static_cast<uint16_t>(code >> 8));
    line[length++] = ' ';
    append_decimal(line, &length, static_cast<uint16_t>(code & 0xFF));
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = 0;
    bench_dos::write_stdout(line);
    if (profile) write_profile(start, end);
    return code & 0xFF;
}
