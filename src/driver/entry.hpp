// entry.hpp: the installer's entry, its screen frame and its endings.
#pragma once

#include "payload/format.hpp"
#include "platform/compat.hpp"

// The installer's title block (the format's marker, then the 40-character text), which a
// packer finds in a built stub to centre a product's own title there.
extern char g_title_block[title_block::kMarkerBytes + title_block::kTextBytes + 1];

// Exit status of the run; arguments[0] is the installer's own program path.
int16_t installer_main(int16_t argument_count, const char* const* arguments);

// Fills the screen with character in the current attribute, diagonal by diagonal, 10 ms
// after each of the 104 diagonals.
void sweep_screen(uint8_t character);
// Reads key codes until Enter or Escape (kKeyEnter, kKeyEscape) and returns it.
uint8_t wait_enter_or_esc();
