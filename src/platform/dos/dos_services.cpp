// dos_services.cpp (DOS): the file, drive and output services by INT 21h.
//
// Pointers passed to DOS are near offsets: DS and ES always hold the program's segment.
#include "platform/dos_services.hpp"
#include "dos_internal.hpp"

extern "C" void dos_break_entry();
extern "C" void dos_critical_error_entry();

// INT 23h: IRET lets the program go on. INT 24h: AL = 3 fails the call (DOS 3.0 on).
// INT 1Bh, which the keyboard handler raises on Ctrl+Break, gets the same IRET: DOS's own
// handler there only sets the flag that makes DOS print "^C" over the screen at its next
// check; the 0000h keystroke the BIOS leaves is read as any other key.
asm(R"(
    .pushsection .text.dos_break_handlers,"ax",@progbits
    .code16
    .globl dos_break_entry
    .globl dos_critical_error_entry
dos_critical_error_entry:
    movb $3, %al
dos_break_entry:
    iret
    .code16gcc
    .popsection
)");

namespace dos {

namespace {

constexpr uint8_t kKeyboardBreakVector = 0x1B;
constexpr uint8_t kBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

struct SavedVector {
    uint8_t number;
    void (*handler)();
    uint16_t offset, segment;
};
SavedVector g_saved_vectors[] = {{kKeyboardBreakVector, &dos_break_entry, 0, 0},
                                 {kBreakVector, &dos_break_entry, 0, 0},
                                 {kCriticalErrorVector, &dos_critical_error_entry, 0, 0}};
bool g_break_handlers_installed = false;

// 25h with DS = segment for the call.
void set_vector(uint8_t number, uint16_t offset, uint16_t segment) {
    uint16_t function = static_cast<uint16_t>(0x2500 | number);
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(function)
                 : "d"(offset), "r"(segment)
                 : "memory", "cc");
}

}  // namespace

void install_break_handlers() {
    for (SavedVector& each : g_saved_vectors) {
        uint16_t function = static_cast<uint16_t>(0x3500 | each.number);
        asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                     : "+a"(function), "=r"(each.segment), "=b"(each.offset)
                     :
                     : "memory", "cc");
        set_vector(each.number, near_offset(reinterpret_cast<const void*>(each.handler)),
                   own_segment());
    }
    g_break_handlers_installed = true;
}

void restore_break_handlers() {
    if (!g_break_handlers_installed) return;
    for (const SavedVector& each : g_saved_vectors)
        set_vector(each.number, each.offset, each.segment);
    g_break_handlers_installed = false;
}

bool int21(Registers* registers) {
    uint16_t ax = registers->ax;
    uint16_t bx = registers->bx;
    uint16_t cx = registers->cx;
    uint16_t dx = registers->dx;
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=qm"(carry)
                 :
                 : "memory", "cc");
    registers->ax = ax;
    registers->bx = bx;
    registers->cx = cx;
    registers->dx = dx;
    return !carry;
}

}  // namespace dos

namespace {

constexpr FileHandle kStandardOutput = 1;

// A call whose result is AX, or -1 when DOS reported a failure.
int32_t call_ax(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    dos::Registers registers;
    registers.ax = ax;
    registers.bx = bx;
    registers.cx = cx;
    registers.dx = dx;
    if (!dos::int21(&registers)) return -1;
    return registers.ax;
}

// The position of the handle last moved by a seek, followed through its reads, so that
// asking for it (4201h with no move) needs no call: the installer asks before every read
// of its own file. Forgotten when a read or seek on the handle fails, when it is written
// or closed, and asked of DOS again next time.
struct KnownPosition {
    FileHandle handle;
    int32_t position;
};
KnownPosition g_known = {kInvalidHandle, 0};

void forget_position(FileHandle handle) {
    if (handle == g_known.handle) g_known.handle = kInvalidHandle;
}

// A read on the handle that moved it by result bytes (-1: it failed).
void follow_position(FileHandle handle, int32_t result) {
    if (handle != g_known.handle) return;
    if (result < 0)
        g_known.handle = kInvalidHandle;
    else
        g_known.position += result;
}

// 42h with the method in AL: the new position from DX:AX.
int32_t seek(FileHandle handle, uint8_t method, int32_t offset) {
    dos::Registers registers;
    registers.ax = static_cast<uint16_t>(0x4200 | method);
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    registers.dx = static_cast<uint16_t>(offset);
    if (!dos::int21(&registers)) {
        forget_position(handle);
        return -1;
    }
    int32_t position =
        static_cast<int32_t>(static_cast<uint32_t>(registers.dx) << 16 | registers.ax);
    g_known = {handle, position};
    return position;
}

int16_t result_code(int32_t result) {
    return result < 0 ? -1 : 0;
}

}  // namespace

FileHandle dos_open_read(const char* path) {
    return static_cast<FileHandle>(call_ax(0x3D00, 0, 0, dos::near_offset(path)));
}

int32_t dos_read(FileHandle handle, void* buffer, uint16_t count) {
    int32_t got = call_ax(0x3F00, static_cast<uint16_t>(handle), count, dos::near_offset(buffer));
    follow_position(handle, got);
    return got;
}

int32_t dos_write(FileHandle handle, const void* buffer, uint16_t count) {
    forget_position(handle);  // the installer writes no handle it seeks
    return call_ax(0x4000, static_cast<uint16_t>(handle), count, dos::near_offset(buffer));
}

int16_t dos_close(FileHandle handle) {
    forget_position(handle);
    return result_code(call_ax(0x3E00, static_cast<uint16_t>(handle), 0, 0));
}

int32_t dos_seek_start(FileHandle handle, int32_t offset) {
    return seek(handle, 0, offset);
}
int32_t dos_seek_current(FileHandle handle, int32_t offset) {
    return seek(handle, 1, offset);
}
int32_t dos_tell(FileHandle handle) {
    if (handle == g_known.handle && handle != kInvalidHandle) return g_known.position;
    return seek(handle, 1, 0);
}

int32_t dos_file_length(FileHandle handle) {
    int32_t position = dos_tell(handle);
    if (position < 0) return -1;
    int32_t length = seek(handle, 2, 0);
    seek(handle, 0, position);
    return length;
}

FileHandle dos_create(const char* path, uint8_t attribute) {
    return static_cast<FileHandle>(call_ax(0x3C00, 0, attribute, dos::near_offset(path)));
}

bool dos_is_character_device(FileHandle handle) {
    dos::Registers registers;
    registers.ax = 0x4400;
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = 0;
    registers.dx = 0;
    if (!dos::int21(&registers)) return false;
    return (registers.dx & 0x80) != 0;
}

int16_t dos_delete(const char* path) {
    return result_code(call_ax(0x4100, 0, 0, dos::near_offset(path)));
}

int16_t dos_set_time_stamp(FileHandle handle, uint16_t time, uint16_t date) {
    return result_code(call_ax(0x5701, static_cast<uint16_t>(handle), time, date));
}

uint8_t dos_get_drive() {
    return static_cast<uint8_t>(call_ax(0x1900, 0, 0, 0));
}

void dos_select_drive(uint8_t drive) {
    call_ax(0x0E00, 0, 0, drive);
}

int16_t dos_change_dir(const char* path) {
    return result_code(call_ax(0x3B00, 0, 0, dos::near_offset(path)));
}

int16_t dos_make_dir(const char* path) {
    return result_code(call_ax(0x3900, 0, 0, dos::near_offset(path)));
}

void dos_disk_free(uint8_t drive, DiskFree* result) {
    // AX sectors per cluster (0FFFFh: no such drive), BX free clusters, CX bytes per
    // sector, DX total clusters. 36h reports no failure through the carry flag.
    dos::Registers registers;
    registers.ax = 0x3600;
    registers.dx = drive;
    dos::int21(&registers);
    result->available_clusters = registers.bx;
    result->total_clusters = registers.dx;
    result->bytes_per_sector = registers.cx;
    result->sectors_per_cluster = registers.ax;
}

// Line ends go out as CR LF, as DOS programs write text to standard output.
void dos_write_stdout(const char* text) {
    static const char kLineEnd[] = "\r\n";
    dos::show_cursor_place();
    const char* start = text;
    for (const char* each = text;; ++each) {
        if (*each != '\n' && *each != 0) continue;
        if (each > start) dos_write(kStandardOutput, start, static_cast<uint16_t>(each - start));
        if (*each == 0) return;
        dos_write(kStandardOutput, kLineEnd, 2);
        start = each + 1;
    }
}
