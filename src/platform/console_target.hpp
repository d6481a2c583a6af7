// console_target.hpp: what each target supplies beneath the shared console logic.
//
// Screen coordinates, from 1. Nothing above src/platform includes this file.
#pragma once

#include "platform/compat.hpp"
#include "platform/console.hpp"

void target_put_cell(int16_t column, int16_t row, uint8_t character, uint8_t attribute);
// The cell as (attribute << 8) | character.
uint16_t target_get_cell(int16_t column, int16_t row);
// Copies count cells of a row, from column on, to the cells from new_column on in new_row,
// as if through a buffer (the two may overlap in one row); scrolling moves whole rows.
void target_copy_cells(int16_t column, int16_t row, int16_t count, int16_t new_column,
                       int16_t new_row);
// The visible (hardware) cursor, screen coordinates.
void target_place_cursor(int16_t column, int16_t row);
void target_set_cursor_shape(CursorShape shape);
uint8_t target_read_key();
bool target_key_available();
void target_tone_on(uint16_t frequency_hz);
void target_tone_off();
void target_delay(uint16_t delay_ms);
