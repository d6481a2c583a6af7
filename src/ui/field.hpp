// field.hpp: the one-line directory field editor.
#pragma once

#include "platform/compat.hpp"

// The ten characters refused as keys and in a path.
constexpr char kForbiddenPathCharacters[] = "*?;<>[]\"+=";
bool is_forbidden_path_character(uint8_t code);

// The refusal beep.
constexpr uint16_t kFieldBeepHz = 300;
constexpr uint16_t kFieldBeepMs = 20;

// The editor's state between two keys. Only the first length bytes of buffer count while
// editing; the NUL is written when the editing ends.
struct FieldState {
    char* buffer;
    int16_t length;  // characters of the text
    int16_t cursor;  // 0 to length: where a typed character goes
    int16_t width;   // cells drawn, and the most characters typing can reach
};

enum class FieldAction : uint8_t {
    keep_editing,  // the key acted or changed nothing
    refused,       // the key is refused with a beep
    enter,
    escape,
};

// One key applied to the state, without any drawing: code is the key code and, when it is
// 0, scan_code the extended key's scan code.
FieldAction field_step(FieldState* state, uint8_t code, uint8_t scan_code);

// Edits buffer in place at window column, row, width cells wide; returns 13 or 27 with the
// buffer NUL-terminated. The buffer holds at least max(initial length, width) + 1 bytes.
uint8_t edit_field(int16_t column, int16_t row, char* buffer, int16_t width);
