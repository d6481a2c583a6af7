// host_keys.hpp: BIOS keystrokes and the key script that feeds them to a headless run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One BIOS keystroke: the character code and the scan code (0 for plain codes).
struct Keystroke {
    uint8_t code;
    uint8_t scan;
};
enum class TokenKind : uint8_t { typed, typed_ahead, nokey };
struct KeyToken {
    TokenKind kind;
    std::vector<Keystroke> keys;
    // Ctrl+Break: the keyboard raises INT 1Bh and leaves a 0000h keystroke (the one key).
    bool ctrl_break = false;
};
// Parses a key script; on failure error is "line N: what is wrong".
bool parse_key_script(const std::string& text, std::vector<KeyToken>* tokens, std::string* error);

}  // namespace host
