// Tests of the terminal key decoder: terminal input bytes to BIOS keystrokes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/terminal.hpp"

namespace {

using host::Keystroke;

// Checks host::decode_terminal_key, which takes one key or one dropped sequence at a time from the
// front of a byte buffer. A table pairs input bytes with the expected keystrokes, and two helpers
// run it: decode_all with the whole input at hand, decode_byte_by_byte with the input growing by
// single bytes. Both rely on the same contract: a consumed count of 0 means that more bytes are
// needed, and the flag that input has ended makes the decoder settle for what it has. Further
// tests cover unfinished, empty and overlong input and reads past the given length.
struct Decoded {
    std::vector<Keystroke> keys;
    size_t left = 0;  // bytes not decoded
};

// Decodes a whole buffer as the front end does: complete keys first, then, when no more
// input comes, whatever is left.
Decoded decode_all(const std::string& input, bool then_input_ends) {
    Decoded result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    size_t used = 0;
    bool ended = false;
    while (used < input.size()) {
        // Each call sees just the bytes not yet used. Once ended is set it stays set, so
        // everything after the first stall is decoded as final input.
        host::KeyDecode decoded =
            host::decode_terminal_key(bytes + used, input.size() - used, ended);
        if (decoded.consumed == 0) {
            // A stall is retried once with ended set. For "\x1b[" the first call consumes 0, the
            // retry gives Esc, and the loop goes on to '['. A second stall with ended already set
            // leaves the loop, which would otherwise never finish.
            if (!then_input_ends || ended) break;
            ended = true;
            continue;
        }
        // A count beyond the remaining bytes would push used past the size, and the unsigned
        // subtraction for left would wrap to a huge number.
        EXPECT_LE(decoded.consumed, input.size() - used);
        used += decoded.consumed;
        // Bytes can be consumed without giving a key: an unknown sequence such as "\x1b[99~" moves
        // used on and adds nothing to the result.
        if (decoded.has_key) result.keys.push_back(decoded.key);
    }
    result.left = input.size() - used;
    return result;
}

// The same input arriving one byte at a time, each decode seeing only what came so far.
Decoded decode_byte_by_byte(const std::string& input) {
    Decoded result;
    std::string pending;
    for (char byte : input) {
        pending.push_back(byte);
        // One new byte can settle more than one decode. In "\x1b[1\rq" the CR breaks the sequence
        // and is itself the Enter key, so decoding goes on until the decoder asks for more or
        // nothing is pending.
        for (;;) {
            // Fetched anew on each pass, because push_back and erase may move or shift the
            // string's bytes.
            const auto* bytes = reinterpret_cast<const uint8_t*>(pending.data());
            host::KeyDecode decoded = host::decode_terminal_key(bytes, pending.size(), false);
            if (decoded.consumed == 0) break;
            if (decoded.has_key) result.keys.push_back(decoded.key);
            pending.erase(0, decoded.consumed);
            // An empty buffer is not passed to the decoder; the next byte has to arrive first.
            if (pending.empty()) break;
        }
    }
    // What is still pending can only be settled by the end of input. A lone "\x1b" stays here
    // through the whole loop and becomes Esc now.
    Decoded rest = decode_all(pending, true);
    result.keys.insert(result.keys.end(), rest.keys.begin(), rest.keys.end());
    result.left = rest.left;
    return result;
}

// Turns keys into text so that a failed comparison prints both lists in readable form: 'a'
// followed by Up gives "{97,0}{0,72}".
std::string describe(const std::vector<Keystroke>& keys) {
    std::string text;
    for (Keystroke key : keys)
        text += "{" + std::to_string(key.code) + "," + std::to_string(key.scan) + "}";
    return text;
}

// A key with a character code carries scan 0 in these tests, while an extended key carries code 0
// and its scan code. The expected lists are built from these two forms alone.
Keystroke plain(uint8_t code) {
    return {code, 0};
}
Keystroke extended(uint8_t scan) {
    return {0, scan};
}

// The input is a std::string rather than a C string because the control space case is a single NUL
// byte, which would end a C string at once.
struct KeyCase {
    const char* name;
    std::string input;
    std::vector<Keystroke> keys;
};

// Some literals are split, as in "\x80" "a", because a hex escape takes in every hex digit that
// follows it. In CSI sequences the second parameter is 1 plus Shift 1, Alt 2 and Ctrl 4: 5 is
// Ctrl, and 7 is Ctrl with Alt, for which the expected scan code is that of Ctrl alone, 115 for
// Left.
const std::vector<KeyCase> kKeyCases = {
    // Plain codes.
    {"letter", "a", {plain('a')}},
    {"text", "C:\\X1", {plain('C'), plain(':'), plain('\\'), plain('X'), plain('1')}},
    {"enter as CR", "\r", {plain(13)}},
    {"enter as LF", "\n", {plain(13)}},
    {"backspace as DEL", "\x7f", {plain(8)}},
    {"backspace as BS", "\b", {plain(8)}},
    {"tab", "\t", {plain(9)}},
    {"control letter", "\x01", {plain(1)}},
    {"control space", std::string(1, '\0'), {extended(3)}},
    // Esc on its own, once the rest of a sequence fails to come.
    {"lone esc", "\x1b", {plain(27)}},
    {"esc esc", "\x1b\x1b", {plain(27), plain(27)}},
    {"esc then space", "\x1b ", {plain(27), plain(' ')}},
    {"unfinished CSI", "\x1b[", {plain(27), plain('[')}},
    {"unfinished CSI with parameter", "\x1b[1", {plain(27), plain('['), plain('1')}},
    {"unfinished SS3", "\x1bO", {plain(27), plain('O')}},
    // Cursor keys, CSI and SS3 forms.
    {"up", "\x1b[A", {extended(72)}},
    {"down", "\x1b[B", {extended(80)}},
    {"right", "\x1b[C", {extended(77)}},
    {"left", "\x1b[D", {extended(75)}},
    {"home CSI H", "\x1b[H", {extended(71)}},
    {"end CSI F", "\x1b[F", {extended(79)}},
    {"up SS3", "\x1bOA", {extended(72)}},
    {"left SS3", "\x1bOD", {extended(75)}},
    {"home SS3", "\x1bOH", {extended(71)}},
    {"end SS3", "\x1bOF", {extended(79)}},
    {"keypad enter SS3", "\x1bOM", {plain(13)}},
    // The editing keys as CSI number ~.
    {"home 1~", "\x1b[1~", {extended(71)}},
    {"insert 2~", "\x1b[2~", {extended(82)}},
    {"delete 3~", "\x1b[3~", {extended(83)}},
    {"end 4~", "\x1b[4~", {extended(79)}},
    {"page up 5~", "\x1b[5~", {extended(73)}},
    {"page down 6~", "\x1b[6~", {extended(81)}},
    {"home 7~", "\x1b[7~", {extended(71)}},
    {"end 8~", "\x1b[8~", {extended(79)}},
    // Function keys.
    {"F1 SS3", "\x1bOP", {extended(59)}},
    {"F2 SS3", "\x1bOQ", {extended(60)}},
    {"F3 SS3", "\x1bOR", {extended(61)}},
    {"F4 SS3", "\x1bOS", {extended(62)}},
    {"F1 11~", "\x1b[11~", {extended(59)}},
    {"F5 15~", "\x1b[15~", {extended(63)}},
    {"F6 17~", "\x1b[17~", {extended(64)}},
    {"F10 21~", "\x1b[21~", {extended(68)}},
    {"F11 23~", "\x1b[23~", {extended(133)}},
    {"F12 24~", "\x1b[24~", {extended(134)}},
    {"F1 console", "\x1b[[A", {extended(59)}},
    {"F5 console", "\x1b[[E", {extended(63)}},
    // Modifiers: Shift gives the plain key, Ctrl and Alt their own scan codes.
    {"shift up", "\x1b[1;2A", {extended(72)}},
    {"ctrl left", "\x1b[1;5D", {extended(115)}},
    {"ctrl right", "\x1b[1;5C", {extended(116)}},
    {"ctrl home", "\x1b[1;5H", {extended(119)}},
    {"ctrl end", "\x1b[1;5F", {extended(117)}},
    {"ctrl page up", "\x1b[5;5~", {extended(132)}},
    {"ctrl page down", "\x1b[6;5~", {extended(118)}},
    {"alt up", "\x1b[1;3A", {extended(152)}},
    {"ctrl alt left", "\x1b[1;7D", {extended(115)}},
    {"shift F1", "\x1b[1;2P", {extended(84)}},
    {"ctrl F10", "\x1b[21;5~", {extended(103)}},
    {"alt F4", "\x1b[1;3S", {extended(107)}},
    {"back tab", "\x1b[Z", {extended(15)}},
    // Alt with a letter or digit.
    {"alt x", "\x1bx", {extended(45)}},
    {"alt shift X", "\x1bX", {extended(45)}},
    {"alt 1", "\x1b\x31", {extended(120)}},
    {"alt 0", "\x1b\x30", {extended(129)}},
    // Sequences no key of ours sends are dropped whole, nothing else with them.
    {"unknown CSI final", "\x1b[1;2xq", {plain('q')}},
    {"unknown tilde number", "\x1b[99~q", {plain('q')}},
    {"private CSI", "\x1b[?1;2cq", {plain('q')}},
    {"unknown SS3", "\x1bOzq", {plain('q')}},
    {"unknown console F key", "\x1b[[Zq", {plain('q')}},
    {"CSI broken by a control byte", "\x1b[1\rq", {plain(13), plain('q')}},
    {"huge parameter", "\x1b[99999999999999999999~q", {plain('q')}},
    // UTF-8 characters with a code page 437 form become that code.
    {"medium shade", "\xe2\x96\x92", {plain(0xB1)}},
    {"u umlaut", "\xc3\xbc", {plain(0x81)}},
    {"sharp s", "\xc3\x9f", {plain(0xE1)}},
    {"box corner", "\xe2\x95\x94", {plain(0xC9)}},
    {"smiley", "\xe2\x98\xba", {plain(0x01)}},
    // And without one, or malformed, nothing.
    {"euro sign",
     "\xe2\x82\xac"
     "a",
     {plain('a')}},
    {"emoji",
     "\xf0\x9f\x98\x80"
     "a",
     {plain('a')}},
    {"stray continuation",
     "\x80"
     "a",
     {plain('a')}},
    {"overlong slash",
     "\xc0\xaf"
     "a",
     {plain('a')}},
    {"overlong three bytes",
     "\xe0\x80\xaf"
     "a",
     {plain('a')}},
    {"surrogate",
     "\xed\xa0\x80"
     "a",
     {plain('a')}},
    {"past the last code point",
     "\xf4\x90\x80\x80"
     "a",
     {plain('a')}},
    {"cut short by ASCII",
     "\xe2\x96"
     "a",
     {plain('a')}},
    {"cut short at the end", "\xe2\x96", {}},
    {"invalid lead",
     "\xff"
     "a",
     {plain('a')}},
    // Mixed, as typed ahead.
    {"mixed",
     "ab\x1b[A\r\x1b[3~\xe2\x96\x92\x1b",
     {plain('a'), plain('b'), extended(72), plain(13), extended(83), plain(0xB1), plain(27)}},
};

// Both ways of arrival must give the same keys and leave no byte behind. That holds for input
// without any key too: "\xe2\x96" gives an empty list but still has to be consumed.
TEST(TerminalKeyDecoder, DecodesEveryCaseAtOnceAndByteByByte) {
    for (const KeyCase& each : kKeyCases) {
        SCOPED_TRACE(each.name);
        Decoded at_once = decode_all(each.input, true);
        EXPECT_EQ(describe(at_once.keys), describe(each.keys));
        EXPECT_EQ(at_once.left, 0u);
        Decoded streamed = decode_byte_by_byte(each.input);
        EXPECT_EQ(describe(streamed.keys), describe(each.keys));
        EXPECT_EQ(streamed.left, 0u);
    }
}

TEST(TerminalKeyDecoder, WaitsForTheRestOfASequenceUntilInputEnds) {
    const char* const unfinished[] = {"\x1b",   "\x1b[", "\x1b[1",   "\x1b[1;5",    "\x1bO",
                                      "\x1b[[", "\xe2",  "\xe2\x96", "\xf0\x9f\x98"};
    for (const char* input : unfinished) {
        // PrintToString writes control bytes as escapes, so a failure message does not send a raw
        // Esc to the terminal.
        SCOPED_TRACE(testing::PrintToString(std::string(input)));
        std::string text = input;
        host::KeyDecode decoded = host::decode_terminal_key(
            reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
        EXPECT_EQ(decoded.consumed, 0u);
        EXPECT_FALSE(decoded.has_key);
        decoded = host::decode_terminal_key(reinterpret_cast<const uint8_t*>(text.data()),
                                            text.size(), true);
        // Only progress is required here, not a key: "\x1b" ends as Esc, while the cut character
        // "\xe2" ends as nothing.
        EXPECT_GT(decoded.consumed, 0u);
    }
}

// The one input for which 0 is right even after the end of input, so a caller has to test for an
// empty buffer itself, as both helpers above do.
TEST(TerminalKeyDecoder, EmptyInputConsumesNothing) {
    uint8_t nothing = 0;
    host::KeyDecode decoded = host::decode_terminal_key(&nothing, 0, true);
    EXPECT_EQ(decoded.consumed, 0u);
    EXPECT_FALSE(decoded.has_key);
}

TEST(TerminalKeyDecoder, EndlessSequenceIsGivenUpAtABoundedLength) {
    // Parameter bytes that never reach a final byte: dropped, without waiting for more.
    std::string input = "\x1b[" + std::string(200, '1');
    host::KeyDecode decoded = host::decode_terminal_key(
        reinterpret_cast<const uint8_t*>(input.data()), input.size(), false);
    EXPECT_FALSE(decoded.has_key);
    // More than the two bytes of "\x1b[" must go in one step, and at most 32, so at least 170 of
    // the 202 bytes remain for later calls.
    EXPECT_GT(decoded.consumed, 2u);
    EXPECT_LE(decoded.consumed, 32u);
}

TEST(TerminalKeyDecoder, ReadsNoByteBeyondTheGivenLength) {
    // Each prefix of each case lies at the end of its own heap block, so that a read past
    // the length is caught by the address sanitizer.
    for (const KeyCase& each : kKeyCases) {
        // Cutting at every length puts the end of the buffer at each point inside a sequence:
        // "\x1b[1;5D" gives six prefixes.
        for (size_t length = 1; length <= each.input.size(); ++length) {
            std::vector<uint8_t> bytes(each.input.begin(), each.input.begin() + length);
            // Waiting for more and settling for what is there are different outcomes for the same
            // prefix, so both are tried.
            for (bool ended : {false, true}) {
                host::KeyDecode decoded = host::decode_terminal_key(bytes.data(), length, ended);
                EXPECT_LE(decoded.consumed, length) << each.name;
            }
        }
    }
}

}  // namespace
