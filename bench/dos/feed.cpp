// feed.cpp: FEED.EXE, runs one DOS program with scripted keys and nothing else in its way,
// for the DOS benchmark (bench/dos_install.sh).
//
//   FEED KEYS PROGRAM       KEYS: one letter per key, E Enter, X Esc, Y y, N n
//
// Hooks two BIOS services while the program runs: INT 16h's blocking reads (00h, 10h)
// return the next key of the script, its key checks (01h, 11h) find none, and INT 15h's
// waits (86h) end at once; everything else goes to the old handlers, and DOS's own calls
// are left alone. The program gets an empty command tail. FEED then writes "feed exit T S"
// (termination type and status, from 4Dh) to standard output and ends with status S; "feed
// error" and status 255 when the program could not be started. Unlike the test harness it
// keeps no screens, stamps or names, so what it times is the program's own work.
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

}  // namespace

extern "C" int feed_main() {
    const char* tail = runtime_command_tail();
    char keys[64], program[128];
    if (!bench_dos::next_word(&tail, keys, sizeof keys) ||
        !bench_dos::next_word(&tail, program, sizeof program)) {
        bench_dos::write_stdout("usage: FEED KEYS PROGRAM\r\n");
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
    bool started = real_mode::exec_program(program, &block) >= 0;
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
    return code & 0xFF;
}
