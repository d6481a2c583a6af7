// window.hpp: where the screens draw: the message window and the directory field's default.
#pragma once

#include "platform/compat.hpp"

// The message window in screen coordinates: every screen after the variant menu prints
// in it, the list of extracted files included. The menu uses the same columns.
constexpr int16_t kMessageLeft = 16;
constexpr int16_t kMessageTop = 6;
constexpr int16_t kMessageRight = 65;
constexpr int16_t kMessageBottom = 20;

// The attribute of the message window's text (yellow on blue), which every screen and the
// printer start from.
constexpr uint8_t kNormalAttribute = 0x1E;

// Where the directory field is drawn when no text has placed it with %d (window-relative).
constexpr int16_t kDefaultFieldColumn = 3;
constexpr int16_t kDefaultFieldRow = 8;
