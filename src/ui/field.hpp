// field.hpp: the one-line directory field editor.
#pragma once

#include "platform/compat.hpp"

// The ten characters refused as keys and in a path.
constexpr char kForbiddenPathCharacters[] = "*?;<>[]\"+=";
bool is_forbidden_path_character(uint8_t code);

// Edits buffer in place at window column, row, width cells wide; returns 13 or 27 with the
// buffer NUL-terminated. The buffer holds at least max(initial length, width) + 1 bytes.
uint8_t edit_field(int16_t column, int16_t row, char* buffer, int16_t width);
