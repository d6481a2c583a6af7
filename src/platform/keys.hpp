// keys.hpp: the codes console_read_key hands out, as the BIOS keyboard gives them.
//
// A key with a character reads as that character's code. An extended key (arrows, Home,
// End, Delete ...) reads as 0, and the next read gives its scan code.
#pragma once

#include "platform/compat.hpp"

constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEscape = 27;
constexpr uint8_t kKeySpace = 32;

// Scan codes, read after a 0.
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPageDown = 81;
constexpr uint8_t kScanDelete = 83;
