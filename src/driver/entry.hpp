// entry.hpp: the installer's entry, its screen frame and its endings.
#pragma once

#include "platform/compat.hpp"

// The 40-character title text behind an 8-byte marker, so that a packer can find the
// constant in a built stub and centre a product's own title there.
constexpr uint16_t kTitleMarkerBytes = 8;
constexpr uint16_t kTitleTextBytes = 40;
constexpr char kTitleMarker[] = "INSTUBT:";
extern char g_title_block[kTitleMarkerBytes + kTitleTextBytes + 1];

// Exit status of the run; arguments[0] is the installer's own program path.
int16_t installer_main(int16_t argument_count, const char* const* arguments);

// Fills the screen with character in the current attribute, diagonal by diagonal, 10 ms
// after each of the 104 diagonals.
void sweep_screen(uint8_t character);
// Reads key codes until 13 or 27 and returns it.
uint8_t wait_enter_or_esc();
