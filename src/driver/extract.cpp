// extract.cpp: writing the selected variant's files from the payload into the current
// directory, listed under the "installing" text.
//
// Records are read one by one from the own file; each is followed by its stored_size data
// bytes. A record that does not belong to the selected variant is passed over by a seek of
// stored_size. Each file is listed as "  NAME", created, filled, time-stamped and closed,
// and its line ends with " [ok]". Between files the keyboard is drained, and Esc ends the
// extraction.
//
// Nothing is taken on trust. A record cut short by the end of the payload, a negative size
// or stored_size, a stored_size that disagrees with the data, a name that is not a plain
// 8.3 file name, a name that turns out to be a device, a packed block that does not
// decode, and a create, write, time stamp or close that fails all end the extraction the
// same way: the line ends with " [error]", the file being written is removed again (an
// existing file that could not even be opened for writing is left as it was), and the user
// acknowledges the error with Enter or Esc before the run ends. No record after a failure is
// looked at.
#include "driver/extract.hpp"

#include "driver/entry.hpp"
#include "driver/names.hpp"
#include "payload/container.hpp"
#include "payload/file_data.hpp"
#include "payload/format.hpp"
#include "platform/console.hpp"
#include "platform/keys.hpp"
#include "ui/window.hpp"

namespace {

// The list scrolls by itself when the cursor reaches this window row: screen rows 11 to 20
// of the message window move up one row, so the first four lines of the text never move.
constexpr int16_t kMoveTriggerRow = kListMoveTriggerRow;
constexpr int16_t kMoveTop = kMessageTop + kInstallingKeptRows + 1;  // window row 6

// Reads one record; false when the payload ends (or the read fails) before its 28 bytes.
bool read_record(FileHandle own_file, FileRecord* record) {
    uint8_t bytes[file_record::kSize];
    if (payload_read_exact(own_file, bytes, sizeof bytes) != sizeof bytes) return false;
    decode_file_record(bytes, record);
    return true;
}

// What the format lets a record of a file hold (size 0 is the end record, tested before).
// Stored data occupies exactly size bytes; packed data at least one byte per block.
bool record_is_sound(const FileRecord& record) {
    if (record.size < 0 || record.stored_size < 0) return false;
    if (record.packed == 0 ? record.stored_size != record.size : record.stored_size == 0)
        return false;
    return is_safe_file_name(record.name);
}

// Copies the record's name into text (kNameBytes long) as it is listed: at most 12
// characters (the field may lack its NUL), control codes shown as '?' so that they cannot
// move the cursor.
void copy_printable_name(const FileRecord& record, char* text) {
    uint16_t length = 0;
    while (length < kNameBytes - 1 && record.name[length] != 0) {
        uint8_t code = static_cast<uint8_t>(record.name[length]);
        text[length] = code < 0x20 ? '?' : static_cast<char>(code);
        ++length;
    }
    text[length] = 0;
}

// Prints the file's line of the list: two blanks and its printable name, no line end.
void print_list_entry(const FileRecord& record) {
    char name[kNameBytes];
    copy_printable_name(record, name);
    console_printf("  %s", name);
}

// Keeps the list below the first four text lines once it reaches window row 12.
void move_list_up_at_trigger_row() {
    if (console_cursor_row() != kMoveTriggerRow) return;
    int16_t column = console_cursor_column();
    console_move_rectangle(kMessageLeft, kMoveTop, kMessageRight, kMessageBottom, kMessageLeft,
                           static_cast<int16_t>(kMoveTop - 1));
    console_move_cursor(column, static_cast<int16_t>(kMoveTriggerRow - 1));
}

// Ends the current line with " [error]" and waits for the user to acknowledge it. Keys
// typed before the error appeared are dropped first, so that the line stays in view until a
// key pressed after it.
ExtractResult fail() {
    console_write_text(" [error]\r\n");
    move_list_up_at_trigger_row();
    while (console_key_available())
        console_read_key();
    wait_enter_or_esc();
    return ExtractResult::failed;
}

// Creates, fills, time-stamps and closes one file. False when any step fails or the data
// did not occupy exactly stored_size payload bytes; the file is then removed again.
bool install_file(FileHandle own_file, const FileRecord& record) {
    // A file that cannot be created (a read-only file of the name, for instance) is left as
    // it is: it was never opened, so there is nothing of ours to remove.
    FileHandle output = dos_create(record.name, kArchiveAttribute);
    if (output == kInvalidHandle) return false;
    // A name that reached a device (a driver's name that no list of names knew) is an
    // unsafe name: closed without a byte written, and not deleted, since that would name
    // the device once more.
    if (dos_is_character_device(output)) {
        dos_close(output);
        return false;
    }
    int32_t data_start = dos_tell(own_file);
    int16_t copied = record.packed == 0
                         ? copy_stored(own_file, output, record.size)
                         : copy_packed(own_file, output, record.size, record.stored_size);
    // The bytes taken are measured from the start, never added to it (data_start plus a
    // stored size near 2^31 passes what an int32_t holds). In unsigned arithmetic a
    // position that failed (-1) or went back cannot come out as a sound stored size,
    // which is below 2^31.
    bool good = copied == kCopyOk && data_start >= 0 &&
                static_cast<uint32_t>(dos_tell(own_file)) - static_cast<uint32_t>(data_start) ==
                    static_cast<uint32_t>(record.stored_size);
    good = good && dos_set_time_stamp(output, record.file_time, record.file_date) == 0;
    good = dos_close(output) == 0 && good;
    if (!good) dos_delete(record.name);
    return good;
}

}  // namespace

ExtractResult extract_files(FileHandle own_file, int16_t selected_variant) {
    for (;;) {
        FileRecord record;
        if (!read_record(own_file, &record)) {
            // The payload ended before its end record: a line without a name.
            console_write_text("  ");
            return fail();
        }
        if (record.size == 0) return ExtractResult::completed;
        // Checked before the variant filter: a skip by a negative stored_size would go
        // backwards, and a damaged record makes the whole payload untrustworthy.
        if (!record_is_sound(record)) {
            print_list_entry(record);
            return fail();
        }
        if (record.variant > 0 && record.variant != selected_variant + 1) {
            if (dos_seek_current(own_file, record.stored_size) < 0) {
                console_write_text("  ");
                return fail();
            }
            continue;
        }
        print_list_entry(record);
        if (!install_file(own_file, record)) return fail();
        console_write_text(" [ok]\r\n");

        while (console_key_available())
            if (console_read_key() == kKeyEscape) return ExtractResult::aborted;

        move_list_up_at_trigger_row();
    }
}
