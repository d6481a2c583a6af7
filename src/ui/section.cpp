// section.cpp: finding and printing the payload's named message sections.
//
// The text block is a run of NUL-terminated strings. A string that begins with 0xFF is a
// section header and the rest of it the section's name; the strings after it are the
// section's lines, up to the next header. The lookup for a name starts at the selected
// variant's start offset and runs to the end of the block, so the first section of that
// name at or after the offset wins and anything before the offset is invisible.
//
// Positions are signed 16-bit numbers, as the format defines them: only the first 32767
// bytes of a block can be reached, and a start offset of 32768 or more (negative as a
// position) finds nothing. Every load goes through the block's far accessors and is tested
// against the block's end first, so a string cut off by the end of the block ends there
// and a "%" in the last byte prints nothing.
#include "ui/section.hpp"

#include "platform/console.hpp"
#include "ui/escapes.hpp"
#include "ui/run_state.hpp"
#include "ui/window.hpp"

namespace {

constexpr uint8_t kHeaderMark = 0xFF;
constexpr uint8_t kEscape = '%';
constexpr uint8_t kHighlightAttribute = 0x1F;
constexpr int16_t kMaxPosition = 32767;

// The reachable size of the text block: its text_size, cut to the signed 16-bit range.
// The dialog loads the block before the first section is asked for.
int16_t block_size() {
    uint16_t size = g_state.header.text_size;
    return size > static_cast<uint16_t>(kMaxPosition) ? kMaxPosition : static_cast<int16_t>(size);
}

uint8_t byte_at(int16_t position) {
    return far_load_u8(g_state.text_block, static_cast<uint16_t>(position));
}

// The position after the NUL that ends the string at position, or size when the block
// ends first.
int16_t skip_string(int16_t position, int16_t size) {
    while (position < size && byte_at(position) != 0)
        ++position;
    return position < size ? static_cast<int16_t>(position + 1) : size;
}

// True when the string that starts at position (ended by a NUL or the block's end) equals
// name byte for byte.
bool string_equals(int16_t position, int16_t size, const char* name) {
    uint16_t index = 0;
    for (;;) {
        uint8_t wanted = static_cast<uint8_t>(name[index]);
        bool at_end = position >= size || byte_at(position) == 0;
        if (at_end || wanted == 0) return at_end && wanted == 0;
        if (byte_at(position) != wanted) return false;
        ++position;
        ++index;
    }
}

// The position of the header of the section called name, or -1.
int16_t find_section(const char* name, int16_t size) {
    int16_t variant = g_state.selected_variant;
    if (variant < 0 || variant >= kMaxVariants) return -1;
    int16_t position = static_cast<int16_t>(g_state.header.variant_text_start[variant]);
    if (position < 0) return -1;
    while (position < size) {
        if (byte_at(position) == kHeaderMark &&
            string_equals(static_cast<int16_t>(position + 1), size, name))
            return position;
        position = skip_string(position, size);
    }
    return -1;
}

void print_escape(uint8_t escape, FieldPosition* field) {
    switch (escape) {
        case escapes::kHighlight:
            console_set_attribute(kHighlightAttribute);
            break;
        case escapes::kPercent:
            console_write_char('%');
            break;
        case escapes::kField:
            field->column = console_cursor_column();
            field->row = console_cursor_row();
            break;
        case escapes::kFreeKb:
            console_printf("%ld", static_cast<long>(g_state.free_kb));
            break;
        case escapes::kRequiredKb:
            console_printf("%d", static_cast<int>(g_state.header.required_kb));
            break;
        case escapes::kRevision: {
            // The name is the check's to fill; print it bounded whatever it holds.
            char name[kRevisionNameBytes];
            copy_bounded_text(name, sizeof name, g_state.revision_name, kRevisionNameBytes);
            console_printf("%s", name);
            break;
        }
        default:
            break;  // an escape not in the table drops both bytes
    }
}

}  // namespace

int16_t show_section(const char* name, FieldPosition* field) {
    int16_t size = block_size();
    int16_t position = find_section(name, size);
    if (position < 0) return -1;

    console_set_attribute(kNormalAttribute);
    position = skip_string(position, size);
    while (position < size) {
        uint8_t code = byte_at(position);
        if (code == kHeaderMark) break;
        if (code == 0) {
            console_write_char('\r');
            console_write_char('\n');
            console_set_attribute(kNormalAttribute);
            ++position;
        } else if (code == kEscape) {
            // The escape character is the next byte whatever it is, a NUL or 0xFF too; a
            // "%" in the block's last byte has none and prints nothing.
            if (position + 1 >= size) break;
            print_escape(byte_at(static_cast<int16_t>(position + 1)), field);
            position = position + 2 >= size ? size : static_cast<int16_t>(position + 2);
        } else {
            console_write_char(code);
            ++position;
        }
    }
    console_set_attribute(kNormalAttribute);
    return 0;
}
