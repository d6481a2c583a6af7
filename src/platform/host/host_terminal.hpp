// host_terminal.hpp: the terminal front end (terminal.cpp).
#pragma once

#include <string>

#include "host_keys.hpp"

namespace host {

// Checks the terminal (at least 80x25) and enters raw mode; false with a message.
bool terminal_open(std::string* error);
void terminal_close();
// Redraws what changed since the last call.
void terminal_refresh();
// Blocks for the next keystroke of the terminal.
Keystroke terminal_read_key();
bool terminal_key_available();

}  // namespace host
