// keys.cpp: key scripts and the host keyboard (script-fed when headless, terminal otherwise).
//
// A key script is a list of tokens. Typed tokens enter the keyboard buffer only when the
// installer reads a key with the buffer empty, so a key-available check never sees them;
// typed-ahead tokens (~) enter it as soon as the script reaches them; "nokey" makes one
// key-available check find nothing; "break" is Ctrl+Break. Keystrokes are BIOS pairs
// (code, scan): a code of 0 hands its scan code out at the next read, without a new
// snapshot.
#include <sys/stat.h>
#include <cctype>
#include <cstdio>
#include <deque>

#include "dos_kernels.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/console_target.hpp"
#include "whole_output.hpp"

namespace host {
namespace {

struct NamedKey {
    const char* name;
    Keystroke key;
};

constexpr NamedKey kNamedKeys[] = {
    {"enter", {13, 0x1C}}, {"esc", {27, 0x01}}, {"bs", {8, 0x0E}}, {"tab", {9, 0x0F}},
    {"del", {0, 83}},      {"ins", {0, 82}},    {"home", {0, 71}}, {"end", {0, 79}},
    {"pgup", {0, 73}},     {"pgdn", {0, 81}},   {"up", {0, 72}},   {"down", {0, 80}},
    {"left", {0, 75}},     {"right", {0, 77}},  {"f1", {0, 59}},   {"f2", {0, 60}},
    {"f3", {0, 61}},       {"f4", {0, 62}},     {"f5", {0, 63}},   {"f6", {0, 64}},
    {"f7", {0, 65}},       {"f8", {0, 66}},     {"f9", {0, 67}},   {"f10", {0, 68}},
};

struct Keyboard {
    std::deque<Keystroke> buffer;
    size_t next_token = 0;
    int pending_scan = -1;
    uint32_t reads = 0;
    uint32_t snapshots = 0;
};

Keyboard keyboard;

// Puts every typed-ahead token that the script has now reached into the buffer. The
// 0000h keystroke of a Ctrl+Break typed ahead reaches the installer only where DOS leaves
// it (dos_kernels.hpp): FreeDOS looks at the keyboard inside its own services, which the
// installer calls before it looks again, and takes the keystroke there.
void reach_typed_ahead() {
    const auto& tokens = g_settings.keys;
    while (keyboard.next_token < tokens.size() &&
           tokens[keyboard.next_token].kind == TokenKind::typed_ahead) {
        if (!tokens[keyboard.next_token].ctrl_break || !file_services_take_break_keystroke())
            for (Keystroke key : tokens[keyboard.next_token].keys)
                keyboard.buffer.push_back(key);
        ++keyboard.next_token;
    }
}

}  // namespace

void write_snapshot() {
    if (g_settings.snapshot_dir.empty()) return;
    char name[16];
    std::snprintf(name, sizeof name, "%04u.txt", ++keyboard.snapshots);
    std::string path = g_settings.snapshot_dir + "/" + name;
    std::string error;
    std::string dump = screen_dump();
    if (!write_output_line(path, dump.data(), dump.size(), OutputLink::replace, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());  // the dump file and what is wrong
        exit_run(2);
    }
    if (!g_settings.png_dir.empty()) write_png_snapshot(path, keyboard.snapshots);
}

void reset_keyboard() {
    keyboard = Keyboard{};
    reach_typed_ahead();
}

uint32_t key_reads() {
    return keyboard.reads;
}

bool parse_key_script(const std::string& text, std::vector<KeyToken>* tokens, std::string* error) {
    tokens->clear();
    size_t index = 0;
    int line = 1;
    auto fail = [&](const std::string& what) {
        *error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    while (index < text.size()) {
        char c = text[index];
        if (c == '\n') ++line;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++index;
            continue;
        }
        if (c == '#') {
            while (index < text.size() && text[index] != '\n')
                ++index;
            continue;
        }
        KeyToken token{TokenKind::typed, {}};
        if (c == '~') {
            token.kind = TokenKind::typed_ahead;
            if (++index >= text.size() || std::isspace(static_cast<unsigned char>(text[index])))
                return fail("'~' must stand directly before a key");
        }
        if (text[index] == '"') {
            ++index;
            int opening_line = line;
            for (;;) {
                if (index >= text.size()) {
                    line = opening_line;  // where the text began, not the end of the script
                    return fail("text without its closing '\"'");
                }
                char t = text[index];
                if (t == '"') {
                    ++index;
                    break;
                }
                if (t == '\\') {
                    if (index + 1 >= text.size() ||
                        (text[index + 1] != '"' && text[index + 1] != '\\'))
                        return fail("only \\\" and \\\\ may follow a backslash in a text");
                    token.keys.push_back({static_cast<uint8_t>(text[index + 1]), 0});
                    index += 2;
                    continue;
                }
                if (t == '\n') ++line;
                int32_t code_point = next_utf8(text, &index);
                if (code_point < 0) return fail("text is not valid UTF-8");
                int code = unicode_to_cp437(static_cast<char32_t>(code_point));
                if (code < 0) return fail("a character in the text has no code page 437 form");
                token.keys.push_back({static_cast<uint8_t>(code), 0});
            }
            if (index < text.size() && !std::isspace(static_cast<unsigned char>(text[index])) &&
                text[index] != '#')
                return fail("a text must be followed by a blank");
        } else {
            size_t start = index;
            while (index < text.size() && !std::isspace(static_cast<unsigned char>(text[index])) &&
                   text[index] != '#')
                ++index;
            std::string word = text.substr(start, index - start);
            for (char& each : word)
                each = static_cast<char>(std::tolower(static_cast<unsigned char>(each)));
            if (word == "break") {
                // The installer hooks INT 1Bh, so all that is left of Ctrl+Break for it
                // is the keystroke of code 0 and scan 0.
                token.keys.push_back({0, 0});
                token.ctrl_break = true;
            } else if (word == "nokey") {
                if (token.kind == TokenKind::typed_ahead)
                    return fail("'nokey' cannot be typed ahead");
                token.kind = TokenKind::nokey;
            } else if (std::isdigit(static_cast<unsigned char>(word[0]))) {
                if (word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(word) > 255)
                    return fail("'" + word + "' is not a code from 0 to 255");
                token.keys.push_back({static_cast<uint8_t>(std::stoi(word)), 0});
            } else {
                bool found = false;
                for (const NamedKey& named : kNamedKeys) {
                    if (word == named.name) {
                        token.keys.push_back(named.key);
                        found = true;
                        break;
                    }
                }
                if (!found) return fail("unknown key '" + word + "'");
            }
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

}  // namespace host

using host::g_settings;
using host::keyboard;

uint8_t target_read_key() {
    host::ensure_front_end();
    if (keyboard.pending_scan >= 0) {
        uint8_t scan = static_cast<uint8_t>(keyboard.pending_scan);
        keyboard.pending_scan = -1;
        return scan;
    }
    ++keyboard.reads;
    host::Keystroke key{};
    if (g_settings.front_end == host::FrontEnd::terminal) {
        host::terminal_refresh();
        key = host::terminal_read_key();
    } else {
        host::write_snapshot();
        const auto& tokens = g_settings.keys;
        if (keyboard.buffer.empty()) {
            while (keyboard.next_token < tokens.size() &&
                   tokens[keyboard.next_token].kind == host::TokenKind::nokey)
                ++keyboard.next_token;
            if (keyboard.next_token < tokens.size()) {
                for (host::Keystroke each : tokens[keyboard.next_token].keys)
                    keyboard.buffer.push_back(each);
                ++keyboard.next_token;
            }
            host::reach_typed_ahead();
        }
        if (keyboard.buffer.empty()) {
            std::fprintf(stderr, "instub run: the key script is used up\n");
            host::exit_run(125);
        }
        key = keyboard.buffer.front();
        keyboard.buffer.pop_front();
    }
    if (key.code == 0) keyboard.pending_scan = key.scan;
    return key.code;
}

bool target_key_available() {
    host::ensure_front_end();
    if (keyboard.pending_scan >= 0 || !keyboard.buffer.empty()) return true;
    if (g_settings.front_end == host::FrontEnd::terminal) {
        host::terminal_refresh();
        return host::terminal_key_available();
    }
    const auto& tokens = g_settings.keys;
    if (keyboard.next_token < tokens.size() &&
        tokens[keyboard.next_token].kind == host::TokenKind::nokey) {
        ++keyboard.next_token;
        host::reach_typed_ahead();
    }
    return false;
}
