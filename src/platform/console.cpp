// console.cpp: window, cursor and character-writing logic of the text console, shared by
// every target; the target supplies cells, hardware cursor, keys, speaker and delay.
#include "platform/console.hpp"

#include "platform/console_target.hpp"

namespace {

// The one record the functions here share. Window edges are inclusive and count from 1, and the
// cursor counts from 1 inside the window. console_init must run first: until then every field is
// zero, which is no valid window. Moves and writes leave the cursor inside the window, so the next
// character can be stored without a check of its own.
struct ConsoleState {
    int16_t left, top, right, bottom;  // window, screen coordinates
    int16_t column, row;               // cursor, window-relative
    uint8_t attribute;
    // Added to the row when a write passes the right edge. With 0 the text starts again at column
    // 1 of the same row.
    int16_t wrap_advance;
    bool direct_writes;
};

ConsoleState console;

int16_t window_width() {
    return static_cast<int16_t>(console.right - console.left + 1);
}
int16_t window_height() {
    return static_cast<int16_t>(console.bottom - console.top + 1);
}

// Window and cursor both count from 1, hence the - 1: with left = 10, cursor column 1 is screen
// column 10. Called after each cursor change outside console_init so that the visible cursor
// follows the stored one.
void place_hardware_cursor() {
    target_place_cursor(static_cast<int16_t>(console.left + console.column - 1),
                        static_cast<int16_t>(console.top + console.row - 1));
}

// Moves the window's rows up by one and blanks its bottom row in the text attribute.
void scroll_window_up() {
    for (int16_t row = console.top; row < console.bottom; ++row)
        target_copy_cells(console.left, static_cast<int16_t>(row + 1), window_width(), console.left,
                          row);
    for (int16_t column = console.left; column <= console.right; ++column)
        target_put_cell(column, console.bottom, ' ', console.attribute);
}

void beep() {
    // The tone lasts until it is switched off, so the delay sets its length and holds up the write
    // that caused it.
    target_tone_on(880);
    target_delay(100);
    target_tone_off();
}

}  // namespace

// Sets the stored cursor only; the hardware cursor stays put until a later call places it.
void console_init() {
    console.left = 1;
    console.top = 1;
    console.right = kScreenColumns;
    console.bottom = kScreenRows;
    console.column = 1;
    console.row = 1;
    console.attribute = 0x07;
    console.wrap_advance = 1;
    console.direct_writes = false;
}

void console_set_direct_writes(bool enabled) {
    console.direct_writes = enabled;
}
void console_set_wrap_advance(int16_t rows) {
    console.wrap_advance = rows;
}

void console_set_window(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    // Both tests come before any store, so a rejected call leaves the old window and cursor whole.
    if (left < 1 || left > right || right > kScreenColumns) return;
    if (top < 1 || top > bottom || bottom > kScreenRows) return;
    console.left = left;
    console.top = top;
    console.right = right;
    console.bottom = bottom;
    console.column = 1;
    console.row = 1;
    place_hardware_cursor();
}

// Affects later writes and blanks only; cells already on the screen keep their colours.
void console_set_attribute(uint8_t attribute) {
    console.attribute = attribute;
}
uint8_t console_attribute() {
    return console.attribute;
}

void console_clear_window() {
    for (int16_t row = console.top; row <= console.bottom; ++row)
        for (int16_t column = console.left; column <= console.right; ++column)
            target_put_cell(column, row, ' ', console.attribute);
    console.column = 1;
    console.row = 1;
    place_hardware_cursor();
}

int16_t console_cursor_column() {
    return console.column;
}
int16_t console_cursor_row() {
    return console.row;
}

void console_move_cursor(int16_t column, int16_t row) {
    // The limits are those of the window: in one spanning columns 10 to 20, columns 1 to 11 are
    // accepted.
    if (column < 1 || column > window_width() || row < 1 || row > window_height()) return;
    console.column = column;
    console.row = row;
    place_hardware_cursor();
}

namespace {

// One character at the console's cursor, which moves on; the hardware cursor follows once
// a whole write is done (a BIOS call per character took more than the cell itself).
void put_char(uint8_t code) {
    switch (code) {
        case 13:
            console.column = 1;
            break;
        case 10:
            ++console.row;
            break;
        case 8:
            if (console.column > 1) --console.column;
            break;
        case 7:
            beep();
            break;
        default:
            target_put_cell(static_cast<int16_t>(console.left + console.column - 1),
                            static_cast<int16_t>(console.top + console.row - 1), code,
                            console.attribute);
            ++console.column;
            break;
    }
    if (console.column > window_width()) {
        console.column = 1;
        console.row = static_cast<int16_t>(console.row + console.wrap_advance);
    }
    if (console.row > window_height()) {
        scroll_window_up();
        console.row = window_height();
    }
}

void put_text(const char* text) {
    while (*text != 0)
        put_char(static_cast<uint8_t>(*text++));
}

}  // namespace

void console_write_char(uint8_t code) {
    put_char(code);
    place_hardware_cursor();
}

void console_write_text(const char* text) {
    put_text(text);
    place_hardware_cursor();
}

namespace {

void write_decimal(int32_t value) {
    char digits[12];
    int16_t count = 0;
    // Work on the negative side so that the smallest value needs no case of its own.
    int32_t rest = value < 0 ? value : -value;
    do {
        digits[count++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) put_char('-');
    while (count > 0)
        put_char(static_cast<uint8_t>(digits[--count]));
}

}  // namespace

void console_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            put_char(static_cast<uint8_t>(*p));
            continue;
        }
        ++p;
        bool left_align = false;
        int16_t width = 0;
        if (*p == '-') {
            left_align = true;
            ++p;
        }
        while (*p >= '0' && *p <= '9')
            width = static_cast<int16_t>(width * 10 + (*p++ - '0'));
        if (*p == 's') {
            const char* text = va_arg(arguments, const char*);
            int16_t length = static_cast<int16_t>(text_length(text));
            if (!left_align)
                for (int16_t pad = length; pad < width; ++pad)
                    put_char(' ');
            put_text(text);
            if (left_align)
                for (int16_t pad = length; pad < width; ++pad)
                    put_char(' ');
        } else if (*p == 'd') {
            write_decimal(va_arg(arguments, int));
        } else if (*p == 'l' && p[1] == 'd') {
            ++p;
            write_decimal(static_cast<int32_t>(va_arg(arguments, long)));
        } else if (*p == '%') {
            put_char('%');
        } else if (*p == 0) {
            break;
        }
    }
    va_end(arguments);
    place_hardware_cursor();
}

void console_move_rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom,
                            int16_t new_left, int16_t new_top) {
    if (left < 1 || left > right || right > kScreenColumns) return;
    if (top < 1 || top > bottom || bottom > kScreenRows) return;
    // The far corner as an int sum (32 bits on every target), which cannot wrap around
    // as a 16-bit one would for a new corner far off the screen.
    if (new_left < 1 || new_left + (right - left) > kScreenColumns) return;
    if (new_top < 1 || new_top + (bottom - top) > kScreenRows) return;
    // Copy in the direction that never reads a cell already overwritten.
    bool downwards = new_top > top || (new_top == top && new_left > left);
    int16_t height = static_cast<int16_t>(bottom - top + 1);
    int16_t width = static_cast<int16_t>(right - left + 1);
    for (int16_t step_row = 0; step_row < height; ++step_row) {
        int16_t row_offset = downwards ? static_cast<int16_t>(height - 1 - step_row) : step_row;
        target_copy_cells(left, static_cast<int16_t>(top + row_offset), width, new_left,
                          static_cast<int16_t>(new_top + row_offset));
    }
}

// This and the functions below hand straight over to the target and neither read nor change the
// console state.
void console_set_cursor_shape(CursorShape shape) {
    target_set_cursor_shape(shape);
}
uint8_t console_read_key() {
    return target_read_key();
}
bool console_key_available() {
    return target_key_available();
}
void console_tone_on(uint16_t frequency_hz) {
    target_tone_on(frequency_hz);
}
void console_tone_off() {
    target_tone_off();
}
void console_delay(uint16_t delay_ms) {
    target_delay(delay_ms);
}
