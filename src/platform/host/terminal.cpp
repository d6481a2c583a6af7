// terminal.cpp: the console on a real terminal, over termios and ANSI/VT sequences.
//
// The terminal runs in raw mode on its alternate screen with automatic wrap off; the
// console's cells are drawn at its top-left corner, and only the cells that changed since
// the last refresh are written. Ctrl+C, Ctrl+\ and Ctrl+Z keep their signals: every
// signal that ends or stops the process first gives the terminal back, and a continued
// process takes it again and redraws everything.
#include "terminal.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace host {
namespace {

constexpr uint8_t kEsc = 0x1B;
// An escape sequence longer than this is taken as garbage and dropped.
constexpr size_t kLongestSequence = 32;

// ---- keys ----

// The scan codes of one extended key: alone (or with Shift where the keyboard gives no
// other code), with Shift, with Ctrl and with Alt.
struct ExtendedKey {
    uint8_t plain;
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
};

constexpr ExtendedKey kUp{72, 72, 141, 152};
constexpr ExtendedKey kDown{80, 80, 145, 160};
constexpr ExtendedKey kRight{77, 77, 116, 157};
constexpr ExtendedKey kLeft{75, 75, 115, 155};
constexpr ExtendedKey kHome{71, 71, 119, 151};
constexpr ExtendedKey kEnd{79, 79, 117, 159};
constexpr ExtendedKey kPageUp{73, 73, 132, 153};
constexpr ExtendedKey kPageDown{81, 81, 118, 161};
constexpr ExtendedKey kInsert{82, 82, 146, 162};
constexpr ExtendedKey kDelete{83, 83, 147, 163};
constexpr ExtendedKey kBackTab{15, 15, 148, 165};

// F1 to F12: plain 59-68, 133-134; Shift 84-93, 135-136; Ctrl 94-103, 137-138;
// Alt 104-113, 139-140.
ExtendedKey function_key(int number) {
    if (number <= 10) {
        uint8_t offset = static_cast<uint8_t>(number - 1);
        return {static_cast<uint8_t>(59 + offset), static_cast<uint8_t>(84 + offset),
                static_cast<uint8_t>(94 + offset), static_cast<uint8_t>(104 + offset)};
    }
    uint8_t offset = static_cast<uint8_t>(number - 11);
    return {static_cast<uint8_t>(133 + offset), static_cast<uint8_t>(135 + offset),
            static_cast<uint8_t>(137 + offset), static_cast<uint8_t>(139 + offset)};
}

KeyDecode no_key(size_t consumed) {
    return {consumed, false, {0, 0}};
}
KeyDecode plain_key(size_t consumed, uint8_t code) {
    return {consumed, true, {code, 0}};
}
KeyDecode extended_key(size_t consumed, uint8_t scan) {
    return {consumed, true, {0, scan}};
}

// The xterm modifier parameter is 1 + (1 Shift, 2 Alt, 4 Ctrl); Ctrl wins over Alt,
// Alt over Shift, as one BIOS scan code can carry only one of them.
KeyDecode modified_key(size_t consumed, const ExtendedKey& key, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    if (bits & 4) return extended_key(consumed, key.control);
    if (bits & 2) return extended_key(consumed, key.alt);
    if (bits & 1) return extended_key(consumed, key.shift);
    return extended_key(consumed, key.plain);
}

// The Alt scan code of a letter or digit, or 0.
uint8_t alt_scan(uint8_t code) {
    // a to z, by their place on the keyboard.
    static constexpr uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                             49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (code >= 'a' && code <= 'z') return kLetters[code - 'a'];
    if (code >= 'A' && code <= 'Z') return kLetters[code - 'A'];
    if (code >= '1' && code <= '9') return static_cast<uint8_t>(120 + (code - '1'));
    if (code == '0') return 129;
    return 0;
}

// The key of a cursor-key or keypad final byte (CSI or SS3), or nullptr.
const ExtendedKey* cursor_final(uint8_t final_byte) {
    switch (final_byte) {
        case 'A':
            return &kUp;
        case 'B':
            return &kDown;
        case 'C':
            return &kRight;
        case 'D':
            return &kLeft;
        case 'H':
            return &kHome;
        case 'F':
            return &kEnd;
        default:
            return nullptr;
    }
}

// The key of "CSI number ~", or false.
bool tilde_key(int number, ExtendedKey* key) {
    switch (number) {
        case 1:
        case 7:
            *key = kHome;
            return true;
        case 2:
            *key = kInsert;
            return true;
        case 3:
            *key = kDelete;
            return true;
        case 4:
        case 8:
            *key = kEnd;
            return true;
        case 5:
            *key = kPageUp;
            return true;
        case 6:
            *key = kPageDown;
            return true;
        default:
            break;
    }
    if (number >= 11 && number <= 15) {  // F1 to F5
        *key = function_key(number - 10);
        return true;
    }
    if (number >= 17 && number <= 21) {  // F6 to F10
        *key = function_key(number - 11);
        return true;
    }
    if (number == 23 || number == 24) {  // F11, F12
        *key = function_key(number - 12);
        return true;
    }
    return false;
}

// A complete CSI sequence: bytes[0, length) from the Esc to the final byte.
KeyDecode decode_csi(const uint8_t* bytes, size_t length) {
    uint8_t final_byte = bytes[length - 1];
    // Parameters: decimal numbers split by ';'; a private marker or an intermediate byte
    // makes a sequence that no key of ours sends.
    int parameters[4] = {0, 0, 0, 0};
    int count = 0;
    for (size_t index = 2; index + 1 < length; ++index) {
        uint8_t byte = bytes[index];
        if (byte >= '0' && byte <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && parameters[count - 1] < 10000)
                parameters[count - 1] = parameters[count - 1] * 10 + (byte - '0');
        } else if (byte == ';') {
            if (count == 0) count = 1;
            ++count;
        } else {
            return no_key(length);
        }
    }
    int modifier = count >= 2 ? parameters[1] : 0;
    if (const ExtendedKey* key = cursor_final(final_byte))
        return modified_key(length, *key, modifier);
    if (final_byte >= 'P' && final_byte <= 'S')  // F1 to F4 with modifiers: CSI 1;2P
        return modified_key(length, function_key(final_byte - 'P' + 1), modifier);
    if (final_byte == 'Z') return modified_key(length, kBackTab, modifier);
    if (final_byte == '~') {
        ExtendedKey key{};
        if (count >= 1 && tilde_key(parameters[0], &key))
            return modified_key(length, key, modifier);
    }
    return no_key(length);
}

KeyDecode decode_escape(const uint8_t* bytes, size_t length, bool input_ended) {
    // An unfinished sequence at the end of the input was an Esc of its own, and what
    // followed it plain typing.
    const KeyDecode lone_esc = plain_key(1, kEsc);
    const KeyDecode need_more = no_key(0);
    if (length < 2) return input_ended ? lone_esc : need_more;
    uint8_t second = bytes[1];
    if (second == '[') {
        if (length < 3) return input_ended ? lone_esc : need_more;
        if (bytes[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
            if (length < 4) return input_ended ? lone_esc : need_more;
            if (bytes[3] >= 'A' && bytes[3] <= 'E')
                return extended_key(4, function_key(bytes[3] - 'A' + 1).plain);
            return no_key(4);
        }
        for (size_t index = 2; index < length; ++index) {
            uint8_t byte = bytes[index];
            if (byte >= 0x40 && byte <= 0x7E) return decode_csi(bytes, index + 1);
            if (byte < 0x20 || byte > 0x3F) return no_key(index);  // broken off
            if (index + 1 >= kLongestSequence) return no_key(index + 1);
        }
        return input_ended ? lone_esc : need_more;
    }
    if (second == 'O') {
        if (length < 3) return input_ended ? plain_key(1, kEsc) : need_more;
        uint8_t final_byte = bytes[2];
        if (const ExtendedKey* key = cursor_final(final_byte)) return extended_key(3, key->plain);
        if (final_byte >= 'P' && final_byte <= 'S')
            return extended_key(3, function_key(final_byte - 'P' + 1).plain);
        if (final_byte == 'M') return plain_key(3, 13);  // keypad Enter
        return no_key(3);
    }
    // Esc and a letter or digit together: the terminal's Alt.
    if (uint8_t scan = alt_scan(second)) return extended_key(2, scan);
    return lone_esc;
}

// Length of the UTF-8 sequence that a lead byte starts, or 0 for a byte that starts none.
size_t utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

KeyDecode decode_utf8(const uint8_t* bytes, size_t length, bool input_ended) {
    size_t needed = utf8_length(bytes[0]);
    if (needed == 0) return no_key(1);
    for (size_t index = 1; index < needed; ++index) {
        if (index >= length) return input_ended ? no_key(length) : no_key(0);
        uint8_t byte = bytes[index];
        bool continuation = (byte & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (index == 1) {
            if (bytes[0] == 0xE0 && byte < 0xA0) continuation = false;
            if (bytes[0] == 0xED && byte >= 0xA0) continuation = false;
            if (bytes[0] == 0xF0 && byte < 0x90) continuation = false;
            if (bytes[0] == 0xF4 && byte >= 0x90) continuation = false;
        }
        if (!continuation) return no_key(index);
    }
    char32_t code_point = bytes[0] & (0x7F >> needed);
    for (size_t index = 1; index < needed; ++index)
        code_point = (code_point << 6) | (bytes[index] & 0x3F);
    int code = unicode_to_cp437(code_point);
    if (code <= 0) return no_key(needed);
    return plain_key(needed, static_cast<uint8_t>(code));
}

// ---- the terminal ----

// CUP: the cursor to a screen place (from 1).
void append_cursor_move(std::string* out, int column, int row) {
    *out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// What the signal handlers need: plain data only.
struct SignalView {
    volatile sig_atomic_t active = 0;  // raw mode and alternate screen are on
    volatile sig_atomic_t open = 0;    // between terminal_open and terminal_close
    volatile sig_atomic_t redraw = 0;  // the picture is to be drawn anew
    int input_fd = 0;
    int output_fd = 1;
    termios saved{};
    termios raw{};
};
SignalView g_view;

struct TerminalState {
    TerminalPicture shown;
    std::string input;  // bytes read, not yet decoded
    std::deque<Keystroke> keys;
    bool input_closed = false;
    bool atexit_registered = false;
};
TerminalState g_terminal;

constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
// The clearing is for terminals without an alternate screen, where the console's
// picture would otherwise stay behind the shell prompt.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_ending[4];
struct sigaction g_previous_stop;
struct sigaction g_previous_continue;
struct sigaction g_previous_resize;

// Async-signal-safe: write(2) until done.
void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Async-signal-safe.
void leave_raw_mode() {
    if (!g_view.active) return;
    g_view.active = 0;
    write_all(g_view.output_fd, kLeaveSequence, sizeof kLeaveSequence - 1);
    tcsetattr(g_view.input_fd, TCSADRAIN, &g_view.saved);
}

// Async-signal-safe.
void enter_raw_mode() {
    if (g_view.active || !g_view.open) return;
    tcsetattr(g_view.input_fd, TCSADRAIN, &g_view.raw);
    write_all(g_view.output_fd, kEnterSequence, sizeof kEnterSequence - 1);
    g_view.active = 1;
    g_view.redraw = 1;
}

void on_ending_signal(int signal_number) {
    int saved_errno = errno;
    leave_raw_mode();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved_errno;
}

void on_stop_signal(int) {
    int saved_errno = errno;
    leave_raw_mode();
    // Stop for real, with the default action, then take the handler back.
    struct sigaction ours {};
    sigaction(SIGTSTP, nullptr, &ours);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop_only;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    enter_raw_mode();
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    enter_raw_mode();
    g_view.redraw = 1;
    errno = saved_errno;
}

void on_resize_signal(int) {
    g_view.redraw = 1;
}

void install_handler(int signal_number, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, previous);
}

void install_handlers() {
    for (size_t index = 0; index < 4; ++index) {
        // A signal that the process ignores (nohup) stays ignored.
        struct sigaction current {};
        sigaction(kEndingSignals[index], nullptr, &current);
        g_previous_ending[index] = current;
        if (current.sa_handler != SIG_IGN)
            install_handler(kEndingSignals[index], on_ending_signal, nullptr);
    }
    install_handler(SIGTSTP, on_stop_signal, &g_previous_stop);
    install_handler(SIGCONT, on_continue_signal, &g_previous_continue);
    install_handler(SIGWINCH, on_resize_signal, &g_previous_resize);
}

void remove_handlers() {
    for (size_t index = 0; index < 4; ++index)
        sigaction(kEndingSignals[index], &g_previous_ending[index], nullptr);
    sigaction(SIGTSTP, &g_previous_stop, nullptr);
    sigaction(SIGCONT, &g_previous_continue, nullptr);
    sigaction(SIGWINCH, &g_previous_resize, nullptr);
}

void close_at_exit() {
    terminal_close();
}

// The console's present picture.
void take_picture(TerminalPicture* picture) {
    for (int row = 0; row < kTerminalRows; ++row)
        for (int column = 0; column < kTerminalColumns; ++column)
            picture->cells[row][column] = cell(column + 1, row + 1);
    picture->cursor_column = cursor_column();
    picture->cursor_row = cursor_row();
    picture->cursor_visible = cursor_visible();
    picture->known = true;
}

// Decodes every complete keystroke of the input; with input_ended, the rest too.
void decode_input(bool input_ended) {
    std::string& input = g_terminal.input;
    size_t used = 0;
    while (used < input.size()) {
        KeyDecode decoded =
            decode_terminal_key(reinterpret_cast<const uint8_t*>(input.data()) + used,
                                input.size() - used, input_ended);
        if (decoded.consumed == 0) break;
        used += decoded.consumed;
        if (decoded.has_key) g_terminal.keys.push_back(decoded.key);
    }
    input.erase(0, used);
}

// Reads and decodes input until a keystroke is queued (true), or, unless blocking, the
// input has nothing more for now (false). An unfinished escape sequence waits at most
// kEscapeTimeoutMs for its rest, even when not blocking.
bool gather_keys(bool blocking) {
    for (;;) {
        decode_input(false);
        if (!g_terminal.keys.empty()) return true;
        if (g_terminal.input_closed) return false;
        if (g_view.redraw) terminal_refresh();
        int timeout_ms = g_terminal.input.empty() ? (blocking ? -1 : 0) : kEscapeTimeoutMs;
        pollfd watched{g_view.input_fd, POLLIN, 0};
        int ready = ::poll(&watched, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            g_terminal.input_closed = true;
            return false;
        }
        if (ready == 0) {
            if (g_terminal.input.empty()) return false;
            decode_input(true);
            continue;
        }
        char buffer[256];
        ssize_t count = ::read(g_view.input_fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) {
            g_terminal.input_closed = true;
            return false;
        }
        g_terminal.input.append(buffer, static_cast<size_t>(count));
    }
}

}  // namespace

KeyDecode decode_terminal_key(const uint8_t* bytes, size_t length, bool input_ended) {
    if (length == 0) return no_key(0);
    uint8_t first = bytes[0];
    if (first == kEsc) return decode_escape(bytes, length, input_ended);
    if (first == 13 || first == 10) return plain_key(1, 13);
    if (first == 0x7F || first == 8) return plain_key(1, 8);
    if (first == 0) return extended_key(1, 3);  // Ctrl+@ (Ctrl+Space)
    if (first < 0x80) return plain_key(1, first);
    return decode_utf8(bytes, length, input_ended);
}

std::string sgr_for_attribute(uint8_t attribute) {
    // PC colour order is blue-green-red from bit 0; ANSI order is red-green-blue.
    static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x0F;
    int foreground_sgr = (foreground & 8 ? 90 : 30) + kAnsiOfPc[foreground & 7];
    int background_sgr = (background & 8 ? 100 : 40) + kAnsiOfPc[background & 7];
    return "\x1b[" + std::to_string(foreground_sgr) + ";" + std::to_string(background_sgr) + "m";
}

void paint_terminal(const TerminalPicture& wanted, TerminalPicture* shown, std::string* out) {
    bool everything = !shown->known;
    if (everything) out->append("\x1b[0m\x1b[H\x1b[2J");
    int pen = -1;  // the attribute the terminal writes in; unknown at first
    // The real cursor: 1 shown, 0 hidden, -1 unknown. It is hidden while cells are drawn,
    // so that it does not flicker across the screen.
    int visible = everything ? -1 : shown->cursor_visible ? 1 : 0;
    int at_column = 0, at_row = 0;  // where the next glyph goes; 0: unknown
    bool drawn = false;
    for (int row = 0; row < kTerminalRows; ++row) {
        for (int column = 0; column < kTerminalColumns; ++column) {
            const Cell& want = wanted.cells[row][column];
            Cell& have = shown->cells[row][column];
            if (!everything && want.character == have.character && want.attribute == have.attribute)
                continue;
            if (visible != 0) {
                out->append("\x1b[?25l");
                visible = 0;
            }
            drawn = true;
            if (at_column != column + 1 || at_row != row + 1) {
                append_cursor_move(out, column + 1, row + 1);
            }
            if (pen != want.attribute) {
                out->append(sgr_for_attribute(want.attribute));
                pen = want.attribute;
            }
            append_utf8(out, cp437_to_unicode(want.character));
            have = want;
            at_row = row + 1;
            // Automatic wrap is off, so after the last column the place is not the next.
            at_column = column + 3 <= kTerminalColumns ? column + 2 : 0;
        }
    }
    int column = wanted.cursor_column;
    if (column < 1) column = 1;
    if (column > kTerminalColumns) column = kTerminalColumns;
    int row = wanted.cursor_row;
    if (row < 1) row = 1;
    if (row > kTerminalRows) row = kTerminalRows;
    if (drawn || column != shown->cursor_column || row != shown->cursor_row) {
        append_cursor_move(out, column, row);
    }
    if (wanted.cursor_visible && visible != 1) out->append("\x1b[?25h");
    if (!wanted.cursor_visible && visible != 0) out->append("\x1b[?25l");
    shown->cursor_column = column;
    shown->cursor_row = row;
    shown->cursor_visible = wanted.cursor_visible;
    shown->known = true;
}

bool terminal_open_on(int input_fd, int output_fd, std::string* error) {
    if (g_view.open) return true;
    if (!isatty(input_fd) || !isatty(output_fd)) {
        *error = "the terminal front end needs a terminal on standard input and output";
        return false;
    }
    winsize size{};
    if (ioctl(output_fd, TIOCGWINSZ, &size) != 0) {
        *error = std::string("cannot read the terminal's size: ") + std::strerror(errno);
        return false;
    }
    if (size.ws_col < kTerminalColumns || size.ws_row < kTerminalRows) {
        *error = "the terminal is " + std::to_string(size.ws_col) + "x" +
                 std::to_string(size.ws_row) +
                 "; the console needs at least 80x25 (resize the window, or in tmux "
                 "'resize-window -y 25'; --keys runs the installer headless)";
        return false;
    }
    if (tcgetattr(input_fd, &g_view.saved) != 0) {
        *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    termios raw = g_view.saved;
    // No echo, no line editing, no flow control and no CR/NL translation; ISIG stays on,
    // so that Ctrl+C, Ctrl+\ and Ctrl+Z act as in any other program.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_view.raw = raw;
    g_view.input_fd = input_fd;
    g_view.output_fd = output_fd;

    g_terminal.shown = TerminalPicture{};
    g_terminal.input.clear();
    g_terminal.keys.clear();
    g_terminal.input_closed = false;
    g_view.open = 1;
    install_handlers();
    enter_raw_mode();
    if (!g_terminal.atexit_registered) {
        std::atexit(close_at_exit);
        g_terminal.atexit_registered = true;
    }
    return true;
}

bool terminal_open(std::string* error) {
    return terminal_open_on(STDIN_FILENO, STDOUT_FILENO, error);
}

void terminal_give_back() {
    leave_raw_mode();
}

void terminal_close() {
    if (!g_view.open) return;
    leave_raw_mode();
    g_view.open = 0;
    remove_handlers();
    g_view.redraw = 0;
}

void terminal_refresh() {
    if (!g_view.active) return;
    if (g_view.redraw) {
        g_view.redraw = 0;
        g_terminal.shown.known = false;
    }
    TerminalPicture wanted;
    take_picture(&wanted);
    std::string out;
    paint_terminal(wanted, &g_terminal.shown, &out);
    write_all(g_view.output_fd, out.data(), out.size());
}

Keystroke terminal_read_key() {
    if (!g_view.open) return {kEsc, 0};
    terminal_refresh();
    // A terminal that is gone answers Esc, which ends every screen that waits.
    if (!gather_keys(true)) return {kEsc, 0};
    Keystroke key = g_terminal.keys.front();
    g_terminal.keys.pop_front();
    return key;
}

bool terminal_key_available() {
    if (!g_terminal.keys.empty()) return true;
    if (!g_view.open) return false;
    return gather_keys(false) || g_terminal.input_closed;
}

}  // namespace host
