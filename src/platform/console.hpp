// console.hpp: the PC text console as the installer uses it: 80x25 cells of
// (code page 437 character, attribute), a window, a cursor, keys, speaker and delay.
//
// Coordinates count from 1, columns before rows. Cursor positions are relative to the
// current window; set_window and move_rectangle take screen coordinates. The window and
// character-writing logic (console.cpp) is shared by every target; each target supplies
// the cell storage, the hardware cursor, keys, speaker and delay (console_target.hpp).
#pragma once

#include "platform/compat.hpp"

constexpr int16_t kScreenColumns = 80;
constexpr int16_t kScreenRows = 25;

enum class CursorShape : uint8_t { hidden, normal };

// Resets window, attribute, cursor and wrap setting to their start values
// (whole screen, 0x07, 1,1, line advance 1). Cells are left as they are.
void console_init();

// Direct screen writes; nothing visible depends on it.
void console_set_direct_writes(bool enabled);
// Rows the cursor advances when a write passes the window's right edge (0 or 1).
void console_set_wrap_advance(int16_t rows);
// Ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25; cursor to 1,1.
void console_set_window(int16_t left, int16_t top, int16_t right, int16_t bottom);
void console_set_attribute(uint8_t attribute);
uint8_t console_attribute();
// Blanks in the text attribute over the window; cursor to 1,1.
void console_clear_window();
int16_t console_cursor_column();
int16_t console_cursor_row();
// Ignored when the place lies outside the window.
void console_move_cursor(int16_t column, int16_t row);
// CR, LF, BS and BEL act; every other code is shown; see console.cpp for wrap and scroll.
void console_write_char(uint8_t code);
void console_write_text(const char* text);
// printf-like, for exactly "%s", "%-Ns" (N decimal), "%d" (int), "%ld" (long), "%%".
void console_printf(const char* format, ...);
// Screen coordinates; overlap handled; ignored unless both rectangles lie on the screen.
void console_move_rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom,
                            int16_t new_left, int16_t new_top);
void console_set_cursor_shape(CursorShape shape);
// Waits for a key, no echo: a character code, or 0 and then (next read) a scan code.
uint8_t console_read_key();
// True when a read would not wait; consumes nothing.
bool console_key_available();
void console_tone_on(uint16_t frequency_hz);
void console_tone_off();
void console_delay(uint16_t delay_ms);
