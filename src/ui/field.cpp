// field.cpp: the one-line directory field editor.
//
// The editing itself is field_step, a pure function of (text, cursor, key); edit_field
// only redraws every cell of the field before each key, places and shows the cursor for
// the read, and sounds the beep for a refused key.
#include "ui/field.hpp"

#include "platform/console.hpp"
#include "platform/keys.hpp"

namespace {

// Removes the character at index; the characters after it move one place left.
void remove_at(FieldState* state, int16_t index) {
    for (int16_t each = index; each + 1 < state->length; ++each)
        state->buffer[each] = state->buffer[each + 1];
    --state->length;
}

FieldAction extended_key(FieldState* state, uint8_t scan_code) {
    switch (scan_code) {
        case kScanHome:
            state->cursor = 0;
            break;
        case kScanLeft:
            if (state->cursor > 0) --state->cursor;
            break;
        case kScanRight:
            if (state->cursor < state->length) ++state->cursor;
            break;
        case kScanEnd:
            state->cursor = state->length;
            break;
        case kScanDelete:
            if (state->cursor < state->length) remove_at(state, state->cursor);
            break;
        default:
            break;  // every other extended key changes nothing, silently
    }
    return FieldAction::keep_editing;
}

void draw(const FieldState& state, int16_t column, int16_t row) {
    console_move_cursor(column, row);
    for (int16_t cell = 0; cell < state.width; ++cell)
        console_write_char(cell < state.length ? static_cast<uint8_t>(state.buffer[cell]) : ' ');
    console_move_cursor(static_cast<int16_t>(column + state.cursor), row);
}

void beep() {
    console_tone_on(kFieldBeepHz);
    console_delay(kFieldBeepMs);
    console_tone_off();
}

}  // namespace

bool is_forbidden_path_character(uint8_t code) {
    for (const char* each = kForbiddenPathCharacters; *each != 0; ++each)
        if (static_cast<uint8_t>(*each) == code) return true;
    return false;
}

FieldAction field_step(FieldState* state, uint8_t code, uint8_t scan_code) {
    switch (code) {
        case 0:
            return extended_key(state, scan_code);
        case kKeyBackspace:
            if (state->cursor > 0) {
                --state->cursor;
                remove_at(state, state->cursor);
            }
            return FieldAction::keep_editing;
        case kKeyEnter:
            return FieldAction::enter;
        case kKeyEscape:
            return FieldAction::escape;
        default:
            break;
    }
    if (state->length >= state->width || code <= kKeySpace || is_forbidden_path_character(code))
        return FieldAction::refused;
    for (int16_t each = state->length; each > state->cursor; --each)
        state->buffer[each] = state->buffer[each - 1];
    state->buffer[state->cursor] = static_cast<char>(upper_case(code));
    ++state->length;
    ++state->cursor;
    return FieldAction::keep_editing;
}

uint8_t edit_field(int16_t column, int16_t row, char* buffer, int16_t width) {
    int16_t length = static_cast<int16_t>(text_length(buffer));
    FieldState state{buffer, length, length, width};
    for (;;) {
        draw(state, column, row);
        console_set_cursor_shape(CursorShape::normal);
        uint8_t code = console_read_key();
        console_set_cursor_shape(CursorShape::hidden);
        uint8_t scan_code = code == 0 ? console_read_key() : 0;
        FieldAction action = field_step(&state, code, scan_code);
        if (action == FieldAction::refused) beep();
        if (action == FieldAction::enter || action == FieldAction::escape) {
            buffer[state.length] = 0;
            return code;
        }
    }
}
