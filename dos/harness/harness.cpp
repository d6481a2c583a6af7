// harness.cpp: HARNESS.EXE, runs one DOS program under scripted keys and records what it did.
//
// Invoked as `HARNESS case-dir channel`, with case-dir an absolute DOS path ending in a
// backslash (the program under test changes the current drive and directory, so every
// path the harness uses is absolute) and channel E (QEMU's debug console, port E9h) or S
// (the first serial port, which DOSBox connects to the host). The case directory holds
// what the host prepared, and is only read:
//
//   CASE.TXT   line 1: the program's DOS path; line 2: its command tail, written as DOS
//              sees it (empty, or a blank and the arguments); line 3: flags, any of
//              K (hook the keyboard: keys come from KEYS.BIN, snapshots are taken),
//              R (real time: leave INT 15h AH=86h delays alone),
//              M and a decimal number (hold conventional memory so that the largest free
//              block is that many KB when the program is loaded).
//   KEYS.BIN   the key script: tokens of kind (1 byte: 0 typed, 1 typed ahead, 2 nokey;
//              bit 80h set: the token is a Ctrl+Break), key count (2 bytes, little-endian)
//              and count keys of (code, scan) bytes.
//
// What the run leaves goes to the host through the channel, which no DOS file call can
// name, so a program under test can neither read nor forge it through a drive: records of
// "@CASE\NAME LENGTH\n" and LENGTH bytes, CASE the case directory's last component.
//
//   BEGIN      first, empty.
//   S0001.BIN, S0002.BIN, ...  the screen before each blocking key read: 4000 bytes of
//              B800:0000 (character, attribute per cell), then cursor column and row
//              (from 0), cursor start and end scan lines, all from the BIOS data area;
//              sent as the change from the screen record sent before (see send_screen).
//   END.BIN    the same record after the program ended.
//   STAMPS.TXT one line per time stamp set by INT 21h 5701h on a file the program created
//              with 3Ch: canonical DOS name, blank, time word, blank, date word (4 hex
//              digits each). The emulator answers 5701h without touching the host file,
//              so the host applies these afterwards.
//   STDOUT.TXT what the program wrote to standard output (handle 1, which is the NUL
//              device while it runs, through 40h, 02h, 06h and 09h), in pieces.
//   RESULT.TXT last: "exit T S" (termination type and status from 4Dh), and an
//              "exhausted" line when a blocking read found the script used up (the program
//              was then ended with status 125); or "error WHAT" when the run could not start.
//
// Key rules, the same as the host's headless keyboard: typed tokens enter the buffer only
// when the program reads a key with the buffer empty; typed-ahead tokens enter it as soon
// as the script reaches them, where a key-available check (AH=1/11h) finds them; a nokey
// token lets one key-available check find nothing. A blocking read (AH=0/10h) returns the
// whole keystroke in AX, so one snapshot per keystroke. A Ctrl+Break token, as it enters
// the buffer, does what the keyboard's own handler does for that key: INT 1Bh, then a
// 0000h keystroke in the buffer.
//
// The interrupt entries are written in assembly: they test the function, chain to the old
// vector when it is not theirs (or when the harness itself is calling DOS), and otherwise
// copy the caller's register frame into this segment, switch to a private stack with
// CS=DS=ES=SS and a clean upper ESP, call a C++ handler that edits the frame copy, copy it
// back and return with IRET. The flags the caller sees are the edited image of the flags
// word on its stack, so the interrupt flag comes back as the caller had it.
#include <stddef.h>
#include <stdint.h>

#include "real_mode.hpp"
#include "runtime.hpp"

namespace {

// ---- the register frame the interrupt entries build ----
struct [[gnu::packed]] Frame {
    uint16_t es, ds;
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;  // as PUSHAD leaves them
    uint16_t ip, cs, flags;                           // as INT leaves them
};
static_assert(sizeof(Frame) == 42, "the entries copy 42 bytes");

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;
// The arithmetic flags that a chained DOS call reports back (CF, PF, AF, ZF, SF, OF).
constexpr uint16_t kResultFlags = 0x08D5;

}  // namespace

extern "C" {
Frame harness_frame;
uint16_t harness_result_flags;  // the flags a chained DOS call returned
uint16_t harness_call_ax;       // AX as the caller passed it to that call
uint8_t harness_busy;           // nonzero while a handler runs: the entries then only chain
uint8_t harness_stdin_read;     // nonzero while DOS reads standard input for the program
uint8_t harness_real_time;      // nonzero: INT 15h AH=86h goes to the old handler
uint16_t harness_old_int15[2];
uint16_t harness_old_int16[2];
uint16_t harness_old_int21[2];
uint16_t harness_old_int24[2];
uint16_t harness_saved_ss;
uint32_t harness_saved_esp;
alignas(4) uint8_t harness_stack[3072];
void harness_int16_entry();
void harness_int15_entry();
void harness_int21_entry();
void harness_int24_entry();
void harness_int16_handler();
void harness_int21_handler();
}

// The body shared by the entries: frame out to this segment, own stack, C++ handler,
// frame back, IRET. \handler edits harness_frame.
asm(R"(
    .macro HARNESS_BODY handler
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %es
    movw %ss, %ax
    movw %ax, %ds
    cld
    movzwl %sp, %esi
    movl $harness_frame, %edi
    movl $42, %ecx
    rep movsb
    movw %ss, %cs:harness_saved_ss
    movl %esp, %cs:harness_saved_esp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %ss
    movl $(harness_stack + 3072), %esp
    calll \handler
    cli
    movw %cs:harness_saved_ss, %ss
    movl %cs:harness_saved_esp, %esp
    movw %ss, %ax
    movw %ax, %es
    movw %cs, %ax
    movw %ax, %ds
    cld
    movzwl %sp, %edi
    movl $harness_frame, %esi
    movl $42, %ecx
    rep movsb
    popw %es
    popw %ds
    popal
    movb $0, %cs:harness_busy
    iretw
    .endm

    .text
    .globl harness_int16_entry
harness_int16_entry:
    cmpb $0, %cs:harness_busy
    jne 1f
    cmpb $0x00, %ah
    je 2f
    cmpb $0x10, %ah
    je 2f
    cmpb $0x01, %ah
    je 2f
    cmpb $0x11, %ah
    je 2f
1:  ljmpw *%cs:harness_old_int16
2:  movb $1, %cs:harness_busy
    HARNESS_BODY harness_int16_handler

    .globl harness_int15_entry
harness_int15_entry:
    cmpb $0x86, %ah
    jne 1f
    cmpb $0, %cs:harness_real_time
    jne 1f
    pushw %bp
    movw %sp, %bp
    andw $0xfffe, 6(%bp)
    popw %bp
    movb $0, %ah
    iretw
1:  ljmpw *%cs:harness_old_int15

    # INT 24h while DOS loads the program: Fail. A disk error in the loader's reads then
    # fails the EXEC with its error code, where a shell's handler would ask "Abort, Retry,
    # Fail?" and wait for a key no script gives.
    .globl harness_int24_entry
harness_int24_entry:
    movb $3, %al
    iretw

    .globl harness_int21_entry
harness_int21_entry:
    cmpb $0, %cs:harness_busy
    jne 1f
    cmpb $0x3c, %ah
    je 2f
    cmpb $0x3e, %ah
    je 2f
    cmpw $0x5701, %ax
    je 2f
    cmpb $0x40, %ah
    je 2f
    cmpb $0x02, %ah
    je 2f
    cmpb $0x06, %ah
    je 2f
    cmpb $0x09, %ah
    je 2f
    cmpb $0x3f, %ah
    jne 4f
    cmpw $0, %bx
    je 3f
4:  cmpb $0x01, %ah
    je 3f
    cmpb $0x07, %ah
    je 3f
    cmpb $0x08, %ah
    je 3f
    cmpb $0x0a, %ah
    je 3f
    cmpb $0x0c, %ah
    je 3f
1:  ljmpw *%cs:harness_old_int21
    # A read of standard input (3Fh on handle 0, or a console read): the keys DOS reads
    # meanwhile are the program's.
3:  incb %cs:harness_stdin_read
    pushfw
    lcallw *%cs:harness_old_int21
    pushfw
    decb %cs:harness_stdin_read
    popfw
    lretw $2
2:  movb $1, %cs:harness_busy
    movw %ax, %cs:harness_call_ax
    pushfw
    lcallw *%cs:harness_old_int21
    pushfw
    popw %cs:harness_result_flags
    HARNESS_BODY harness_int21_handler
)");

namespace {

// ---- DOS and BIOS calls, made with DS = ES = this segment ----

using real_mode::near_offset;

using real_mode::dos_call;
using real_mode::ExecBlock;
using real_mode::get_vector;
using real_mode::set_vector;

using real_mode::far_peek_u8;

void far_copy_in(uint16_t segment, uint16_t offset, uint8_t* destination, uint16_t count) {
    for (uint16_t index = 0; index < count; ++index)
        destination[index] = far_peek_u8(segment, static_cast<uint16_t>(offset + index));
}

int16_t file_open(const char* name, uint8_t access) {
    return static_cast<int16_t>(
        dos_call(static_cast<uint16_t>(0x3D00 | access), 0, 0, near_offset(name)));
}
int32_t file_read(int16_t handle, void* buffer, uint16_t count) {
    return dos_call(0x3F00, static_cast<uint16_t>(handle), count, near_offset(buffer));
}
void file_close(int16_t handle) {
    dos_call(0x3E00, static_cast<uint16_t>(handle), 0, 0);
}
// 45h: a second handle on the same open file.
int16_t duplicate_handle(int16_t handle) {
    return static_cast<int16_t>(dos_call(0x4500, static_cast<uint16_t>(handle), 0, 0));
}
// 46h: makes target refer to the file of handle.
void force_duplicate(int16_t handle, int16_t target) {
    dos_call(0x4600, static_cast<uint16_t>(handle), static_cast<uint16_t>(target), 0);
}

void set_video_mode_3() {
    uint32_t ax = 0x0003;  // the BIOS may return a mode byte in AL
    asm volatile("int $0x10" : "+a"(ax) : : "ebx", "ecx", "edx", "memory", "cc");
}

// 48h BX=FFFFh fails and tells the largest free block in paragraphs.
uint16_t largest_free_paragraphs() {
    uint32_t ax = 0x4800, bx = 0xFFFF;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "ecx", "edx", "memory", "cc");
    return static_cast<uint16_t>(bx);
}

void free_block(uint16_t segment) {
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 :
                 : "a"(static_cast<uint16_t>(0x4900)), "r"(segment)
                 : "memory", "cc");
}

// Allocates the low part of the largest free block so that the rest, behind the new
// block's own 16-byte header, is exactly kb KB. The segment of the held block, or 0 when
// nothing had to be (or could be) held.
uint16_t hold_conventional_memory(uint16_t kb) {
    uint32_t wanted = static_cast<uint32_t>(kb) * 64;
    uint16_t largest = largest_free_paragraphs();
    if (largest <= wanted + 1) return 0;
    int32_t segment = dos_call(0x4800, static_cast<uint16_t>(largest - wanted - 1), 0, 0);
    return segment < 0 ? 0 : static_cast<uint16_t>(segment);
}

// ---- texts ----

uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Appends source to the NUL-terminated text in destination, bounded by capacity.
void append_text(char* destination, uint16_t capacity, const char* source) {
    uint16_t length = text_length(destination);
    while (*source != 0 && length + 1 < capacity)
        destination[length++] = *source++;
    destination[length] = 0;
}

void append_hex(char* destination, uint16_t capacity, uint16_t value) {
    char digits[5];
    for (int index = 3; index >= 0; --index) {
        digits[index] = "0123456789abcdef"[value & 15];
        value = static_cast<uint16_t>(value >> 4);
    }
    digits[4] = 0;
    append_text(destination, capacity, digits);
}

void append_decimal(char* destination, uint16_t capacity, uint16_t value) {
    char digits[6];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    char text[6];
    for (int index = 0; index < count; ++index)
        text[index] = digits[count - 1 - index];
    text[count] = 0;
    append_text(destination, capacity, text);
}

// ---- the case ----

constexpr uint16_t kPathCapacity = 96;
constexpr uint16_t kMaxScriptBytes = 12288;
constexpr uint16_t kMaxKeys = 6144;

char case_dir[kPathCapacity];
char program[kPathCapacity];
uint8_t command_tail[128];  // length byte, text, CR
bool hook_keys;

// A file of the case directory.
void case_file(char* path, const char* name) {
    path[0] = 0;
    append_text(path, kPathCapacity, case_dir);
    append_text(path, kPathCapacity, name);
}

// ---- the results channel ----

constexpr uint16_t kDebugPort = 0xE9;        // QEMU's isa-debugcon
constexpr uint16_t kSerialPort = 0x3F8;      // COM1's data register
constexpr uint16_t kLineStatus = 0x3FD;      // COM1's line status
constexpr uint8_t kTransmitterReady = 0x20;  // the holding register takes a byte
constexpr uint8_t kTransmitterEmpty = 0x40;  // and everything has left the port
// Polls of the line status before the port counts as dead (far more than a byte takes
// at 115200 baud even on a slow emulator); a dead port loses the results, which the host
// then reports as missing, rather than hanging the run.
constexpr uint32_t kMaxPolls = 2000000;

bool serial_channel;  // false: the debug console port
bool channel_dead;
char case_name[16];  // the last component of the case directory, naming its records

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

bool serial_wait(uint8_t bit) {
    for (uint32_t poll = 0; poll < kMaxPolls; ++poll)
        if ((port_in(kLineStatus) & bit) != 0) return true;
    channel_dead = true;
    return false;
}

void channel_open() {
    if (!serial_channel) return;
    port_out(kSerialPort + 3, 0x80);  // divisor latch
    port_out(kSerialPort + 0, 1);     // 115200 baud
    port_out(kSerialPort + 1, 0);
    port_out(kSerialPort + 3, 0x03);  // 8 bits, no parity, 1 stop bit
    port_out(kSerialPort + 1, 0);     // no interrupts
    port_out(kSerialPort + 4, 0x03);  // DTR and RTS
}

void channel_bytes(const void* data, uint16_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint16_t index = 0; index < count && !channel_dead; ++index) {
        if (!serial_channel) {
            port_out(kDebugPort, bytes[index]);
            continue;
        }
        if (!serial_wait(kTransmitterReady)) return;
        port_out(kSerialPort, bytes[index]);
    }
}

// The last byte out of the port and a few clock ticks for the emulator to pass it on,
// before DOSBox may end with the batch file.
void channel_close() {
    if (!serial_channel || channel_dead) return;
    serial_wait(kTransmitterEmpty);
    uint16_t start = real_mode::far_peek_u16(0x40, 0x6C);
    while (static_cast<uint16_t>(real_mode::far_peek_u16(0x40, 0x6C) - start) < 4) {
    }
}

void send_record(const char* name, const void* data, uint16_t count) {
    char header[48];
    header[0] = 0;
    append_text(header, sizeof header, "@");
    append_text(header, sizeof header, case_name);
    append_text(header, sizeof header, "\\");
    append_text(header, sizeof header, name);
    append_text(header, sizeof header, " ");
    append_decimal(header, sizeof header, count);
    append_text(header, sizeof header, "\n");
    channel_bytes(header, text_length(header));
    channel_bytes(data, count);
}

// Standard output, gathered so that a program writing a character at a time does not
// send a record per character.
uint8_t output_buffer[512];
uint16_t output_used;

void flush_output() {
    if (output_used == 0) return;
    send_record("STDOUT.TXT", output_buffer, output_used);
    output_used = 0;
}

void add_output(uint8_t value) {
    if (output_used == sizeof output_buffer) flush_output();
    output_buffer[output_used++] = value;
}

// ---- the key script ----

struct Keystroke {
    uint8_t code, scan;
};

uint8_t script[kMaxScriptBytes];
uint16_t script_length;
uint16_t script_position;  // the next token not yet reached
Keystroke queue[kMaxKeys];
uint16_t queue_head, queue_tail;

constexpr uint8_t kTyped = 0, kTypedAhead = 1, kNoKey = 2;
constexpr uint8_t kBreakBit = 0x80;

uint8_t next_kind() {
    return script_position < script_length ? script[script_position] & ~kBreakBit : 0xFF;
}

// What the BIOS keyboard handler calls on Ctrl+Break; DOS (or the program) hooks it.
void raise_break() {
    asm volatile("int $0x1b" : : : "memory", "cc");
}

// Moves the next token's keys into the buffer and steps past it.
void take_token() {
    if ((script[script_position] & kBreakBit) != 0) raise_break();
    uint16_t count =
        static_cast<uint16_t>(script[script_position + 1] | script[script_position + 2] << 8);
    const uint8_t* keys = script + script_position + 3;
    for (uint16_t index = 0; index < count && queue_tail < kMaxKeys; ++index)
        queue[queue_tail++] = {keys[2 * index], keys[2 * index + 1]};
    script_position = static_cast<uint16_t>(script_position + 3 + 2 * count);
}

void reach_typed_ahead() {
    while (next_kind() == kTypedAhead)
        take_token();
}

// Checks the token structure once, so the handlers can trust it.
bool script_valid() {
    uint16_t position = 0;
    while (position < script_length) {
        if (script_length - position < 3 || (script[position] & ~kBreakBit) > kNoKey) return false;
        uint16_t count = static_cast<uint16_t>(script[position + 1] | script[position + 2] << 8);
        if (count > (script_length - position - 3) / 2) return false;
        position = static_cast<uint16_t>(position + 3 + 2 * count);
    }
    return true;
}

// ---- snapshots ----

uint16_t snapshot_count;
uint8_t snapshot[4004];
uint8_t sent_snapshot[4004];  // the record sent last; zeros before the first
uint8_t encoded[4004 + 4004 / 128 + 8];

constexpr uint16_t kScreenWords = 2002;

uint16_t word_at(const uint8_t* record, uint16_t index) {
    return static_cast<uint16_t>(record[2 * index] | record[2 * index + 1] << 8);
}

// A screen record as its change from the one sent before, word by word (2002 words):
// a byte 00h-7Fh keeps the next 1-128 words; 80h-BFh is followed by 1-64 new words;
// C0h-FFh by one word that the next 1-64 words all take. A screen mostly unchanged, or
// mostly blank, thus takes a few dozen bytes instead of 4004 on a serial line.
uint16_t encode_screen() {
    uint16_t used = 0;
    uint16_t index = 0;
    while (index < kScreenWords) {
        uint16_t run = 0;
        while (index + run < kScreenWords && run < 128 &&
               word_at(snapshot, index + run) == word_at(sent_snapshot, index + run))
            ++run;
        if (run > 0) {
            encoded[used++] = static_cast<uint8_t>(run - 1);
            index = static_cast<uint16_t>(index + run);
            continue;
        }
        uint16_t word = word_at(snapshot, index);
        while (index + run < kScreenWords && run < 64 && word_at(snapshot, index + run) == word)
            ++run;
        if (run >= 3) {
            encoded[used++] = static_cast<uint8_t>(0xC0 + run - 1);
            encoded[used++] = static_cast<uint8_t>(word);
            encoded[used++] = static_cast<uint8_t>(word >> 8);
            index = static_cast<uint16_t>(index + run);
            continue;
        }
        // New words up to the next stretch kept or repeated.
        uint16_t start = index;
        uint16_t count = 0;
        while (index < kScreenWords && count < 64 &&
               word_at(snapshot, index) != word_at(sent_snapshot, index) &&
               !(index + 2 < kScreenWords &&
                 word_at(snapshot, index) == word_at(snapshot, index + 1) &&
                 word_at(snapshot, index) == word_at(snapshot, index + 2))) {
            ++index;
            ++count;
        }
        if (count == 0) {
            count = 1;
            ++index;
        }
        encoded[used++] = static_cast<uint8_t>(0x80 + count - 1);
        for (uint16_t each = 0; each < count; ++each) {
            encoded[used++] = snapshot[2 * (start + each)];
            encoded[used++] = snapshot[2 * (start + each) + 1];
        }
    }
    return used;
}

void take_snapshot(const char* name) {
    far_copy_in(0xB800, 0, snapshot, 4000);
    snapshot[4000] = far_peek_u8(0x40, 0x50);  // column of page 0
    snapshot[4001] = far_peek_u8(0x40, 0x51);  // row of page 0
    snapshot[4002] = far_peek_u8(0x40, 0x61);  // start scan line
    snapshot[4003] = far_peek_u8(0x40, 0x60);  // end scan line
    flush_output();
    send_record(name, encoded, encode_screen());
    for (uint16_t index = 0; index < sizeof snapshot; ++index)
        sent_snapshot[index] = snapshot[index];
}

bool exhausted;
bool dos_waited;  // DOS itself did a blocking key read with the buffer empty

// ---- created files and their time stamps ----

constexpr int kTrackedHandles = 32;
// INT 21h 60h writes a fully qualified name of up to 128 bytes.
constexpr uint16_t kQualifiedNameBytes = 128;

struct Created {
    int16_t handle;  // -1: free
    char name[kQualifiedNameBytes];
};
Created created[kTrackedHandles];

// While DOS reads standard input for the program, the script moves on as for the
// program's own reads, without a snapshot (that would call DOS inside DOS). Used up, it
// gives the end of input (Ctrl+Z, then Enter to end DOS's line), so that the read returns
// and the program goes on to its end; the run reports the script used up. That happens at
// a blocking read, or once DOS has looked for a key many times over (a kernel that waits
// by looking); a look or two, as DOS makes for Ctrl+C while it echoes, leaves the
// script's end alone.
constexpr uint16_t kLooksBeforeEnd = 2000;
uint16_t empty_looks;

void feed_standard_input(bool blocking) {
    if (queue_head != queue_tail || harness_stdin_read == 0) {
        empty_looks = 0;
        return;
    }
    while (next_kind() == kNoKey)
        take_token();
    if (script_position < script_length) take_token();
    reach_typed_ahead();
    if (queue_head != queue_tail) {
        empty_looks = 0;
        return;
    }
    if ((blocking || ++empty_looks > kLooksBeforeEnd) && queue_tail + 2 <= kMaxKeys) {
        exhausted = true;
        queue[queue_tail++] = {0x1A, 0x2C};
        queue[queue_tail++] = {0x0D, 0x1C};
    }
}

}  // namespace

extern "C" void harness_int16_handler() {
    Frame& frame = harness_frame;
    uint8_t function = static_cast<uint8_t>(frame.eax >> 8);
    // A real kernel reads the keyboard too, from inside its own services (Ctrl+C checks):
    // only the program under test, loaded above the harness, moves the script on and gets
    // snapshots, which call DOS and so must never run inside DOS.
    bool from_program = frame.cs > real_mode::own_segment() && frame.cs < 0xA000;
    if (!from_program && (function == 0x00 || function == 0x10)) {
        // DOS takes what is in the buffer, as from a real keyboard; with nothing there it
        // would wait for ever (a prompt of its own), which the result reports.
        Keystroke key{0, 0};
        feed_standard_input(true);
        if (queue_head != queue_tail)
            key = queue[queue_head++];
        else if (!exhausted)
            dos_waited = true;
        frame.eax = (frame.eax & 0xFFFF0000u) | static_cast<uint32_t>(key.scan) << 8 | key.code;
        return;
    }
    if (function == 0x00 || function == 0x10) {
        char name[12] = "S0000.BIN";
        uint16_t number = ++snapshot_count;
        for (int index = 4; index >= 1; --index) {
            name[index] = static_cast<char>('0' + number % 10);
            number = static_cast<uint16_t>(number / 10);
        }
        take_snapshot(name);
        if (queue_head == queue_tail) {
            while (next_kind() == kNoKey)
                take_token();
            if (script_position < script_length) take_token();
            reach_typed_ahead();
        }
        if (queue_head == queue_tail) {
            // The program waits for a key that will never come: end it here. 4Ch ends the
            // current process, which is the program; DOS returns to the harness's EXEC.
            exhausted = true;
            harness_busy = 0;
            runtime_exit(125);
        }
        Keystroke key = queue[queue_head++];
        frame.eax = (frame.eax & 0xFFFF0000u) | static_cast<uint32_t>(key.scan) << 8 | key.code;
        return;
    }
    // AH=1/11h: look without taking; DOS's own looks leave the nokey tokens alone.
    if (!from_program) feed_standard_input(false);
    if (queue_head == queue_tail) {
        if (from_program && next_kind() == kNoKey) {
            take_token();
            reach_typed_ahead();
        }
        frame.flags |= kZeroFlag;
        return;
    }
    Keystroke key = queue[queue_head];
    frame.eax = (frame.eax & 0xFFFF0000u) | static_cast<uint32_t>(key.scan) << 8 | key.code;
    frame.flags &= static_cast<uint16_t>(~kZeroFlag);
}

extern "C" void harness_int21_handler() {
    Frame& frame = harness_frame;
    // Report the chained call's result as DOS gave it.
    frame.flags = static_cast<uint16_t>((frame.flags & ~kResultFlags) |
                                        (harness_result_flags & kResultFlags));
    bool failed = (harness_result_flags & kCarryFlag) != 0;
    uint8_t function = static_cast<uint8_t>(harness_call_ax >> 8);
    if (failed) return;
    // Standard output: handle 1 is the NUL device, so what the program writes there is
    // taken here, after DOS has taken it.
    if (function == 0x40 && static_cast<uint16_t>(frame.ebx) == 1) {
        uint16_t written = static_cast<uint16_t>(frame.eax);
        for (uint16_t index = 0; index < written; ++index)
            add_output(far_peek_u8(frame.ds, static_cast<uint16_t>(frame.edx + index)));
        return;
    }
    if (function == 0x02 || (function == 0x06 && static_cast<uint8_t>(frame.edx) != 0xFF)) {
        add_output(static_cast<uint8_t>(frame.edx));
        return;
    }
    if (function == 0x09) {
        for (uint16_t index = 0; index < 0xFFFF; ++index) {
            uint8_t each = far_peek_u8(frame.ds, static_cast<uint16_t>(frame.edx + index));
            if (each == '$') break;
            add_output(each);
        }
        return;
    }
    if (function == 0x02 || function == 0x06 || function == 0x09 || function == 0x40) return;
    if (function == 0x3C) {
        int16_t handle = static_cast<int16_t>(frame.eax & 0xFFFF);
        char name[kPathCapacity];
        uint16_t length = 0;
        uint16_t offset = static_cast<uint16_t>(frame.edx);
        while (length + 1 < kPathCapacity) {
            char c =
                static_cast<char>(far_peek_u8(frame.ds, static_cast<uint16_t>(offset + length)));
            if (c == 0) break;
            name[length++] = c;
        }
        name[length] = 0;
        // A handle still tracked was closed behind DOS's back (or by a child): reuse it.
        Created* slot = nullptr;
        for (Created& each : created)
            if (each.handle == handle) slot = &each;
        for (Created& each : created)
            if (slot == nullptr && each.handle < 0) slot = &each;
        if (slot == nullptr) return;
        if (!real_mode::qualify_name(name, slot->name)) return;
        slot->handle = handle;
        return;
    }
    int16_t handle = static_cast<int16_t>(frame.ebx & 0xFFFF);
    for (Created& each : created) {
        if (each.handle != handle) continue;
        if (function == 0x3E) {
            each.handle = -1;
            return;
        }
        char line[kQualifiedNameBytes + 16];
        line[0] = 0;
        append_text(line, sizeof line, each.name);
        append_text(line, sizeof line, " ");
        append_hex(line, sizeof line, static_cast<uint16_t>(frame.ecx));
        append_text(line, sizeof line, " ");
        append_hex(line, sizeof line, static_cast<uint16_t>(frame.edx));
        append_text(line, sizeof line, "\r\n");
        send_record("STAMPS.TXT", line, text_length(line));
        return;
    }
}

namespace {

void finish(const char* result) {
    flush_output();
    send_record("RESULT.TXT", result, text_length(result));
    channel_close();
}

// Reads the case's line number `wanted` (from 0) of CASE.TXT into text.
bool case_line(const uint8_t* data, uint16_t length, int wanted, char* text, uint16_t capacity) {
    int line = 0;
    uint16_t used = 0;
    for (uint16_t index = 0; index < length; ++index) {
        char c = static_cast<char>(data[index]);
        if (c == '\n') {
            if (line == wanted) break;
            ++line;
            continue;
        }
        if (line != wanted || c == '\r') continue;
        if (used + 1 >= capacity) return false;
        text[used++] = c;
    }
    text[used] = 0;
    return line == wanted;
}

int run() {
    // The case directory from the command tail.
    // The case directory, then the channel's letter.
    const char* tail = runtime_command_tail();
    uint16_t used = 0;
    while (*tail == ' ' || *tail == '\t')
        ++tail;
    for (; *tail != 0 && *tail != ' ' && *tail != '\t'; ++tail) {
        if (used + 2 >= kPathCapacity) return 3;
        case_dir[used++] = *tail;
    }
    while (*tail == ' ' || *tail == '\t')
        ++tail;
    if (used == 0 || (*tail != 'E' && *tail != 'S')) return 3;
    serial_channel = *tail == 'S';
    if (case_dir[used - 1] != '\\') case_dir[used++] = '\\';
    case_dir[used] = 0;
    uint16_t name_start = static_cast<uint16_t>(used - 1);
    while (name_start > 0 && case_dir[name_start - 1] != '\\' && case_dir[name_start - 1] != ':')
        --name_start;
    uint16_t name_length = 0;
    for (uint16_t index = name_start; index + 1 < used && name_length + 1u < sizeof case_name;
         ++index)
        case_name[name_length++] = case_dir[index];
    case_name[name_length] = 0;
    channel_open();
    send_record("BEGIN", "", 0);

    for (Created& each : created)
        each.handle = -1;

    char path[kPathCapacity];

    static uint8_t case_text[512];
    case_file(path, "CASE.TXT");
    int16_t handle = file_open(path, 0);
    if (handle < 0) {
        finish("error no CASE.TXT\r\n");
        return 2;
    }
    int32_t case_length = file_read(handle, case_text, sizeof case_text);
    file_close(handle);
    char tail_text[128];
    char flags[16];
    if (case_length <= 0 ||
        !case_line(case_text, static_cast<uint16_t>(case_length), 0, program, kPathCapacity) ||
        !case_line(case_text, static_cast<uint16_t>(case_length), 1, tail_text, 127) ||
        !case_line(case_text, static_cast<uint16_t>(case_length), 2, flags, sizeof flags)) {
        finish("error bad CASE.TXT\r\n");
        return 2;
    }
    uint16_t memory_kb = 0;
    bool hold_memory = false;
    for (char* flag = flags; *flag != 0; ++flag) {
        if (*flag == 'K') hook_keys = true;
        if (*flag == 'R') harness_real_time = 1;
        if (*flag == 'M') {
            hold_memory = true;
            while (flag[1] >= '0' && flag[1] <= '9')
                memory_kb = static_cast<uint16_t>(memory_kb * 10 + (*++flag - '0'));
        }
    }
    uint16_t tail_used = text_length(tail_text);
    command_tail[0] = static_cast<uint8_t>(tail_used);
    for (uint16_t index = 0; index < tail_used; ++index)
        command_tail[1 + index] = static_cast<uint8_t>(tail_text[index]);
    command_tail[1 + tail_used] = '\r';

    if (hook_keys) {
        case_file(path, "KEYS.BIN");
        handle = file_open(path, 0);
        if (handle < 0) {
            finish("error no KEYS.BIN\r\n");
            return 2;
        }
        int32_t length = file_read(handle, script, sizeof script);
        file_close(handle);
        if (length < 0 || length == static_cast<int32_t>(sizeof script)) {
            finish("error KEYS.BIN too long\r\n");
            return 2;
        }
        script_length = static_cast<uint16_t>(length);
        if (!script_valid()) {
            finish("error bad KEYS.BIN\r\n");
            return 2;
        }
        reach_typed_ahead();
    }

    // Standard output to the NUL device: the program inherits handle 1 as that, and the
    // INT 21h hook takes what is written there for the channel.
    int16_t saved_output = duplicate_handle(1);
    int16_t output = file_open("NUL", 1);
    if (output >= 0 && saved_output >= 0) {
        force_duplicate(output, 1);
        file_close(output);
    }

    set_video_mode_3();

    uint16_t segment = real_mode::own_segment();
    get_vector(0x15, harness_old_int15);
    get_vector(0x16, harness_old_int16);
    get_vector(0x21, harness_old_int21);
    get_vector(0x24, harness_old_int24);
    // The program takes this handler with it (DOS keeps the vector in its PSP) until it
    // sets its own, as the installer does first thing.
    set_vector(0x24, near_offset(reinterpret_cast<const void*>(&harness_int24_entry)), segment);
    set_vector(0x21, near_offset(reinterpret_cast<const void*>(&harness_int21_entry)), segment);
    set_vector(0x15, near_offset(reinterpret_cast<const void*>(&harness_int15_entry)), segment);
    if (hook_keys)
        set_vector(0x16, near_offset(reinterpret_cast<const void*>(&harness_int16_entry)), segment);

    // The FCBs point at the command tail's blank space: the program under test takes its
    // arguments from the tail only.
    static uint8_t empty_fcb[16];
    for (uint8_t& each : empty_fcb)
        each = 0;
    ExecBlock block{0,       near_offset(command_tail), segment, near_offset(empty_fcb),
                    segment, near_offset(empty_fcb),    segment};
    uint16_t held = hold_memory ? hold_conventional_memory(memory_kb) : 0;
    int32_t exec = real_mode::exec_program(program, &block);
    if (held != 0) free_block(held);

    set_vector(0x21, harness_old_int21[0], harness_old_int21[1]);
    set_vector(0x24, harness_old_int24[0], harness_old_int24[1]);
    set_vector(0x15, harness_old_int15[0], harness_old_int15[1]);
    if (hook_keys) set_vector(0x16, harness_old_int16[0], harness_old_int16[1]);
    if (output >= 0 && saved_output >= 0) {
        force_duplicate(saved_output, 1);
        file_close(saved_output);
    }

    take_snapshot("END.BIN");

    char result[128];
    result[0] = 0;
    if (exec < 0) {
        append_text(result, sizeof result, "error exec ");
        append_decimal(result, sizeof result, static_cast<uint16_t>(-1 - exec));
        append_text(result, sizeof result, "\r\n");
        finish(result);
        return 2;
    }
    uint16_t code = static_cast<uint16_t>(dos_call(0x4D00, 0, 0, 0));
    append_text(result, sizeof result, "exit ");
    append_decimal(result, sizeof result, static_cast<uint16_t>(code >> 8));
    append_text(result, sizeof result, " ");
    append_decimal(result, sizeof result, static_cast<uint16_t>(code & 0xFF));
    append_text(result, sizeof result, "\r\n");
    if (exhausted) append_text(result, sizeof result, "exhausted\r\n");
    if (dos_waited) append_text(result, sizeof result, "error DOS waited for a key\r\n");
    finish(result);
    return 0;
}

}  // namespace

extern "C" int harness_main() {
    return run();
}
