// keys_test.cpp: key scripts and how the headless keyboard hands them out.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/console.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<host::KeyToken> parse(const std::string& text) {
    std::vector<host::KeyToken> tokens;
    std::string error;
    EXPECT_TRUE(host::parse_key_script(text, &tokens, &error)) << error;
    return tokens;
}

// The codes the installer reads, one read each, for a script with nothing in between.
std::vector<int> codes_of(const std::string& script, size_t count) {
    host::RunSettings settings;
    settings.keys = parse(script);
    host::begin_run(settings);
    std::vector<int> codes;
    for (size_t index = 0; index < count; ++index)
        codes.push_back(console_read_key());
    host::end_run();
    return codes;
}

TEST(KeyScript, TokensGiveTheirDosCodes) {
    EXPECT_EQ(codes_of("enter ESC bs Tab", 4), (std::vector<int>{13, 27, 8, 9}));
    EXPECT_EQ(
        codes_of("up down left right home end pgup pgdn ins del", 20),
        (std::vector<int>{0, 72, 0, 80, 0, 75, 0, 77, 0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}));
    EXPECT_EQ(codes_of("f1 f10", 4), (std::vector<int>{0, 59, 0, 68}));
    EXPECT_EQ(codes_of("\"C:\\\\A\\\"b\" 0 255 # a comment enter\n 65", 9),
              (std::vector<int>{'C', ':', '\\', 'A', '"', 'b', 0, 0, 255}));
    EXPECT_EQ(codes_of("\"\u2592\u00e9\"", 2), (std::vector<int>{0xB1, 0x82}));
}

TEST(KeyScript, BadScriptsNameTheLine) {
    const char* bad[] = {"enter\nbogus", "256",        "\"open", "~ enter",
                         "~nokey",       "\"\u4e00\"", "\"a\"b"};
    for (const char* script : bad) {
        std::vector<host::KeyToken> tokens;
        std::string error;
        EXPECT_FALSE(host::parse_key_script(script, &tokens, &error)) << script;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
    std::vector<host::KeyToken> tokens;
    std::string error;
    host::parse_key_script("enter\n\nbogus", &tokens, &error);
    EXPECT_EQ(error, "line 3: unknown key 'bogus'");
}

TEST(KeyScript, TypedKeysWaitForAReadTypedAheadKeysDoNot) {
    host::RunSettings settings;
    settings.keys = parse("enter nokey nokey ~esc");
    host::begin_run(settings);
    EXPECT_FALSE(console_key_available());  // "enter" is typed only by a read
    EXPECT_EQ(console_read_key(), 13);
    EXPECT_FALSE(console_key_available());  // first nokey
    EXPECT_FALSE(console_key_available());  // second nokey; ~esc is reached now
    EXPECT_TRUE(console_key_available());
    EXPECT_TRUE(console_key_available());  // consumes nothing
    EXPECT_EQ(console_read_key(), 27);
    EXPECT_EQ(host::key_reads(), 2u);
    host::end_run();
}

// Steps of the installer: "a" a key-available check that finds a key, "n" one that finds
// none, a number a read that returns that code.
TEST(KeyScript, ReadsAndChecksSeeTheKeysTheScriptHasTyped) {
    const struct {
        const char* script;
        const char* steps;
    } cases[] = {
        {"enter", "n n 13"},                        // a typed key waits for the read
        {"~esc enter", "a 27 n 13"},                // typed ahead: there before any read
        {"enter ~esc", "n 13 a 27"},                // reached once enter is typed
        {"~\"ab\" enter", "a 97 a 98 n 13"},        // the text is in the buffer at once
        {"~esc \"x\"", "27 120"},                   // the buffer is read before the script
        {"~\"a\" ~\"b\" enter", "97 98 13"},        // typed ahead in order
        {"nokey enter", "13"},                      // a read passes over nokey
        {"nokey ~esc", "n a 27"},                   // one check finds nothing, then Esc is there
        {"enter nokey nokey ~esc", "13 n n a 27"},  // Esc while the third file is copied
        {"enter nokey nokey ~esc", "13 n 27"},      // a read passes the second nokey too
        {"~del enter", "a 0 a 83 n 13"},            // the scan code waits in the keyboard
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.script) + " / " + each.steps);
        host::RunSettings settings;
        settings.keys = parse(each.script);
        host::begin_run(settings);
        std::istringstream steps(each.steps);
        std::string step;
        while (steps >> step) {
            if (step == "a") {
                EXPECT_TRUE(console_key_available());
            } else if (step == "n") {
                EXPECT_FALSE(console_key_available());
            } else {
                EXPECT_EQ(console_read_key(), std::stoi(step));
            }
        }
        host::end_run();
    }
}

TEST(KeyScript, SnapshotsComeBeforeReadsOnly) {
    test::TempDir dir;
    host::RunSettings settings;
    settings.keys = parse("del nokey enter");
    settings.snapshot_dir = dir.path();
    host::begin_run(settings);
    console_write_text("one");
    EXPECT_FALSE(console_key_available());  // no snapshot for a check
    EXPECT_EQ(console_read_key(), 0);       // snapshot 1
    console_write_text(" two");
    EXPECT_EQ(console_read_key(), 83);  // the same keystroke: no snapshot
    EXPECT_FALSE(console_key_available());
    console_write_text(" three");
    EXPECT_EQ(console_read_key(), 13);  // snapshot 2
    host::end_run();
    EXPECT_EQ(test::dump_row(test::read_file(dir / "0001.txt"), 1).substr(0, 8), "one     ");
    EXPECT_EQ(test::dump_row(test::read_file(dir / "0002.txt"), 1).substr(0, 14), "one two three ");
    EXPECT_FALSE(test::file_exists(dir / "0003.txt"));
}

TEST(KeyScript, ExtendedKeyIsOneReadOfTheKeyboard) {
    host::RunSettings settings;
    settings.keys = parse("~del");
    host::begin_run(settings);
    EXPECT_TRUE(console_key_available());
    EXPECT_EQ(console_read_key(), 0);
    EXPECT_TRUE(console_key_available());  // the scan code is waiting
    EXPECT_EQ(console_read_key(), 83);
    EXPECT_EQ(host::key_reads(), 1u);
    host::end_run();
}

TEST(KeyScript, ExhaustedScriptEndsTheRunWith125) {
    EXPECT_EXIT(
        {
            host::RunSettings settings;
            settings.keys = parse("enter");
            host::begin_run(settings);
            console_read_key();
            console_read_key();
        },
        ::testing::ExitedWithCode(125), "key script is used up");
}

TEST(KeyScript, ExhaustedScriptStillWritesTheScreen) {
    test::TempDir dir;
    EXPECT_EXIT(
        {
            host::RunSettings settings;
            settings.keys = parse("nokey");
            settings.screen_file = dir / "screen.txt";
            host::begin_run(settings);
            console_write_text("last words");
            console_read_key();
        },
        ::testing::ExitedWithCode(125), "instub run: the key script is used up");
    EXPECT_EQ(test::dump_row(test::read_file(dir / "screen.txt"), 1).substr(0, 10), "last words");
}

}  // namespace
