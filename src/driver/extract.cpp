// extract.cpp: writing the selected variant's files from the payload into the current
// directory, listed under the "installing" text.
//
// Records are read one by one from the own file. A record that does not belong to the
// selected variant is passed over by its stored_size. Every file written is checked: a
// file that could not be created, written in full, time-stamped or closed is removed
// again and listed with " [error]", and so is a damaged record (one cut short, with a
// negative size, or with a name that is not a plain file name); the extraction then stops
// and waits for Enter or Esc, so that the user sees which file failed.
#include "driver/extract.hpp"

#include "driver/entry.hpp"
#include "driver/previous.hpp"
#include "payload/file_data.hpp"
#include "payload/format.hpp"
#include "platform/console.hpp"

namespace {

constexpr int16_t kMoveTriggerRow = 12;  // window row whose reach moves the list up

// Reads one record; false when the payload ends before its 28 bytes.
bool read_record(FileHandle own_file, FileRecord* record) {
    uint8_t bytes[file_record::kSize];
    uint16_t done = 0;
    while (done < file_record::kSize) {
        int32_t got = dos_read(own_file, bytes + done, static_cast<uint16_t>(file_record::kSize - done));
        if (got <= 0) return false;
        done = static_cast<uint16_t>(done + got);
    }
    decode_file_record(bytes, record);
    return true;
}

// The record's name as printable text: at most 12 characters, control codes as '?'.
void printable_name(const FileRecord& record, char* text) {
    uint16_t length = 0;
    while (length < kNameBytes - 1 && record.name[length] != 0) {
        uint8_t code = static_cast<uint8_t>(record.name[length]);
        text[length] = code < 0x20 ? '?' : static_cast<char>(code);
        ++length;
    }
    text[length] = 0;
}

ExtractResult fail() {
    console_write_text(" [error]\r\n");
    wait_enter_or_esc();
    return ExtractResult::failed;
}

// Creates, fills, time-stamps and closes one file; on any failure nothing of it remains.
bool install_file(FileHandle own_file, const FileRecord& record) {
    FileHandle output = dos_create(record.name, kArchiveAttribute);
    if (output == kInvalidHandle) return false;
    int16_t copied = record.packed == 0 ? copy_stored(own_file, output, record.size)
                                        : copy_packed(own_file, output, record.size);
    bool good = copied == kCopyOk;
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
            console_write_text(" ");
            return fail();
        }
        if (record.size == 0) return ExtractResult::completed;
        char name[kNameBytes];
        printable_name(record, name);
        if (record.size < 0 || record.stored_size < 0) {
            console_printf("  %s", name);
            return fail();
        }
        if (record.variant > 0 && record.variant != selected_variant + 1) {
            if (dos_seek_current(own_file, record.stored_size) < 0) {
                console_write_text(" ");
                return fail();
            }
            continue;
        }
        console_printf("  %s", name);
        if (!is_safe_file_name(record.name) || !install_file(own_file, record)) return fail();
        console_write_text(" [ok]\r\n");

        while (console_key_available())
            if (console_read_key() == 27) return ExtractResult::aborted;

        if (console_cursor_row() == kMoveTriggerRow) {
            int16_t column = console_cursor_column();
            console_move_rectangle(16, 11, 65, 20, 16, 10);
            console_move_cursor(column, kMoveTriggerRow - 1);
        }
    }
}
