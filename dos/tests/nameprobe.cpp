// nameprobe.cpp: NAMEPROBE.EXE, asks the running DOS how it takes file and folder names.
//
// Reads PROBE.IN from the current directory: one request a line, a letter and a path,
// "M path" (39h make directory), "C path" (3Bh change directory), "B path" (3Bh alone, the
// current directory not asked for afterwards), "S X:" (0Eh select drive X:), "K path" (3Ch create
// and close), "O path" (3Dh open and close), "D path" (41h delete), "R path" (3Ah remove
// directory), "T path" (60h the kernel's own canonical form), "L pattern" (4Eh/4Fh: every
// name found, folders and hidden files too, each followed by '/' for a folder), "E -" (the
// environment block DOS made for this program: the paragraphs its memory block holds, and
// the bytes up to the end of the program's path), and for the clusters a
// FAT drive hands out: "F X:" (36h free space of drive X), "W N path" (3Ch create, then
// N bytes written in pieces of at most 8 KB, then closed), "A N path" (3D02h open, N bytes
// appended the same way, closed). Each answer goes to
// PROBE.OUT on the drive and folder where the program started: the letter, the path
// between bars, then "ok" or "error N" (the error in AX with carry set), and for T the
// canonical form, for C the current directory of the current drive (47h). Critical
// errors are failed (INT 24h answers 3), so a write-protected disk gives its error code. A path
// that ends in a blank is written with a closing '<' in PROBE.IN and its bar shows it.
#include <stddef.h>
#include <stdint.h>

#include "real_mode.hpp"
#include "runtime.hpp"

// INT 24h: AL = 3 fails the call, as the installer's own handler does.
extern "C" void nameprobe_fail_critical_error();
extern "C" {
uint16_t nameprobe_critical_errors;  // counted by the handler, written after each answer
}
asm(R"(
    .text
    .globl nameprobe_fail_critical_error
nameprobe_fail_critical_error:
    incw %cs:nameprobe_critical_errors
    movb $3, %al
    iretw
)");

namespace {

inline uint16_t near_offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// One INT 21h call with AX, CX, DX (and SI, DI); the carry and AX after it.
struct Answer {
    bool failed;
    uint16_t ax;
};
Answer call(uint16_t function, uint16_t cx, const void* dx, void* di = nullptr,
            const void* si = nullptr, uint16_t bx = 0) {
    uint32_t ax = function, b = bx, c = cx, d = near_offset(dx), s = near_offset(si),
             i = near_offset(di);
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %6"
                 : "+a"(ax), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(i), "=qm"(carry)
                 :
                 : "memory", "cc");
    return Answer{carry != 0, static_cast<uint16_t>(ax)};
}

uint16_t out_handle;
char line[200];
uint16_t line_length;

void emit(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    call(0x4000, length, text, nullptr, nullptr, out_handle);
}

void emit_number(uint16_t value) {
    char digits[6];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[7];
    int at = 0;
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = 0;
    emit(text);
}

// The pieces of W and A: each write's count as DOS answered it, the first short one noted.
char piece[8192];
void write_pieces(uint16_t handle, uint32_t bytes) {
    uint32_t total = 0;
    while (total < bytes) {
        uint16_t count =
            bytes - total > sizeof piece ? sizeof piece : static_cast<uint16_t>(bytes - total);
        Answer wrote = call(0x4000, count, piece, nullptr, nullptr, handle);
        if (wrote.failed) {
            emit(" write error ");
            emit_number(wrote.ax);
            break;
        }
        total += wrote.ax;
        if (wrote.ax != count) {
            emit(" short ");
            emit_number(wrote.ax);
            emit(" of ");
            emit_number(count);
            break;
        }
    }
    emit(" wrote ");
    emit_number(static_cast<uint16_t>(total / 1024));
    emit(" KB + ");
    emit_number(static_cast<uint16_t>(total % 1024));
}

void emit_answer(const Answer& answer) {
    if (answer.failed) {
        emit(" error ");
        emit_number(answer.ax);
        if (nameprobe_critical_errors != 0) {
            emit(" after INT 24h x");
            emit_number(nameprobe_critical_errors);
            nameprobe_critical_errors = 0;
        }
    } else {
        emit(" ok");
    }
}

// PROBE.IN is read a piece at a time, so a list of any length runs in one session and
// each request sees what the ones before it left.
uint16_t in_handle;
char input[2048];
uint16_t input_size, input_at;
bool input_ended;

// The next byte of PROBE.IN, or -1 at its end.
int next_input_byte() {
    if (input_at == input_size) {
        if (input_ended) return -1;
        Answer got = call(0x3F00, sizeof input, input, nullptr, nullptr, in_handle);
        input_size = got.failed ? 0 : got.ax;
        input_at = 0;
        if (input_size == 0) {
            input_ended = true;
            return -1;
        }
    }
    return static_cast<uint8_t>(input[input_at++]);
}

// Reads the next line into line; false at the end of the input.
bool next_line() {
    line_length = 0;
    int byte = next_input_byte();
    while (byte == '\r' || byte == '\n')
        byte = next_input_byte();
    if (byte < 0) return false;
    while (byte >= 0 && byte != '\r' && byte != '\n') {
        if (line_length < sizeof line - 1) line[line_length++] = static_cast<char>(byte);
        byte = next_input_byte();
    }
    return true;
}

}  // namespace

extern "C" int program_main() {
    call(0x2524, 0, reinterpret_cast<const void*>(&nameprobe_fail_critical_error));
    Answer opened = call(0x3D00, 0, "PROBE.IN");
    if (opened.failed) return 1;
    in_handle = opened.ax;
    Answer created = call(0x3C00, 0x20, "PROBE.OUT");
    if (created.failed) return 2;
    out_handle = created.ax;

    while (next_line()) {
        if (line_length < 3) continue;
        if (line[line_length - 1] == '<') --line_length;
        line[line_length] = 0;
        const char* path = line + 2;
        uint32_t bytes = 0;
        if (line[0] == 'W' || line[0] == 'A') {
            while (*path >= '0' && *path <= '9')
                bytes = bytes * 10 + static_cast<uint32_t>(*path++ - '0');
            if (*path == ' ') ++path;
        }
        char letter[2] = {line[0], 0};
        emit(letter);
        emit(" |");
        emit(path);
        emit("|");
        static char canonical[200];
        canonical[0] = 0;
        Answer answer{true, 0};
        switch (line[0]) {
            case 'M':
                answer = call(0x3900, 0, path);
                break;
            case 'C':
            case 'B':
                answer = call(0x3B00, 0, path);
                break;
            case 'S':
                // DL: the drive, 0 for A:; 0Eh reports no failure.
                answer = call(0x0E00, 0,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(
                                  static_cast<uint8_t>((path[0] | 0x20) - 'a'))));
                answer.failed = false;
                break;
            case 'R':
                answer = call(0x3A00, 0, path);
                break;
            case 'D':
                answer = call(0x4100, 0, path);
                break;
            case 'K':
            case 'O':
                answer = call(line[0] == 'K' ? 0x3C00 : 0x3D00, 0x20, path);
                if (!answer.failed) call(0x3E00, 0, nullptr, nullptr, nullptr, answer.ax);
                break;
            case 'T':
                answer = call(0x6000, 0, nullptr, canonical, path);
                break;
            case 'L': {
                static char found[43];  // the DTA of 4Eh/4Fh; the name at 1Eh, attribute at 15h
                call(0x1A00, 0, found);
                answer = call(0x4E00, 0x16, path);
                if (answer.failed) break;
                do {
                    emit(" ");
                    emit(found + 0x1E);
                    if ((found[0x15] & 0x10) != 0) emit("/");
                } while (!call(0x4F00, 0, nullptr).failed);
                break;
            }
            case 'E': {
                // PSP:2Ch is the block's segment; its memory block's header is the paragraph
                // before it, with the size in paragraphs at offset 3.
                uint16_t segment = real_mode::far_peek_u16(real_mode::own_segment(), 0x2C);
                uint16_t at = 0;
                while (real_mode::far_peek_u8(segment, at) != 0 && at < 0x8000) {
                    while (real_mode::far_peek_u8(segment, at) != 0)
                        ++at;
                    ++at;
                }
                at = static_cast<uint16_t>(at + 3);  // the empty string and the count word
                while (real_mode::far_peek_u8(segment, at) != 0)
                    ++at;
                emit(" paragraphs ");
                emit_number(real_mode::far_peek_u16(static_cast<uint16_t>(segment - 1), 3));
                emit(" bytes ");
                emit_number(static_cast<uint16_t>(at + 1));
                answer = Answer{false, 0};
                break;
            }
            case 'F': {
                uint32_t ax = 0x3600, b = 0, c = 0,
                         d = static_cast<uint32_t>((path[0] | 0x20) - 'a' + 1);
                asm volatile("int $0x21" : "+a"(ax), "+b"(b), "+c"(c), "+d"(d) : : "memory", "cc");
                answer = Answer{static_cast<uint16_t>(ax) == 0xFFFF, 15};
                if (!answer.failed) {
                    emit(" free ");
                    emit_number(static_cast<uint16_t>(b));
                    emit(" of ");
                    emit_number(static_cast<uint16_t>(d));
                    emit(" clusters of ");
                    emit_number(static_cast<uint16_t>(ax));
                    emit(" x ");
                    emit_number(static_cast<uint16_t>(c));
                }
                break;
            }
            case 'W':
            case 'A':
                answer = line[0] == 'W' ? call(0x3C00, 0x20, path) : call(0x3D02, 0, path);
                if (answer.failed) break;
                if (line[0] == 'A') {
                    uint32_t ax = 0x4202, b = answer.ax, c = 0, d = 0;
                    asm volatile("int $0x21"
                                 : "+a"(ax), "+b"(b), "+c"(c), "+d"(d)
                                 :
                                 : "memory", "cc");
                }
                write_pieces(answer.ax, bytes);
                answer = call(0x3E00, 0, nullptr, nullptr, nullptr, answer.ax);
                break;
            default:
                break;
        }
        emit_answer(answer);
        if (line[0] == 'T' && !answer.failed) {
            emit(" ");
            emit(canonical);
        }
        if (line[0] == 'C') {
            canonical[0] = '\\';
            call(0x4700, 0, nullptr, nullptr, canonical + 1);
            emit(" cwd ");
            emit(canonical);
        }
        emit("\r\n");
    }
    call(0x3E00, 0, nullptr, nullptr, nullptr, in_handle);
    call(0x3E00, 0, nullptr, nullptr, nullptr, out_handle);
    return 0;
}
