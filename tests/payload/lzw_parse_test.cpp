// lzw_parse_test.cpp: the encoder's look-ahead parse, which ends a string early where the
// next match then reaches further: a worked example, and round trips through both of the
// stub's decoders showing that the entries the decoder adds for such strings are the ones
// the encoder assumed.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/lzw_encode.hpp"
#include "payload/codec_fixture.hpp"

namespace codec_test {
namespace {

// Codes of 9 bits, least significant bit first, one bit at a time.
Bytes nine_bit_codes(const std::vector<uint32_t>& codes) {
    Bytes bytes((codes.size() * 9 + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t code : codes)
        for (int index = 0; index < 9; ++index, ++bit)
            if ((code >> index) & 1) bytes[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    return bytes;
}

// Text, then bytes that do not compress, then text again: a block whose better parse
// changes along the way.
Bytes mixed(size_t size, uint32_t seed) {
    Bytes bytes = sample_text(size / 3);
    Bytes noise = random_bytes(size / 3, seed);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    Bytes more = sample_text(size - bytes.size());
    std::reverse(more.begin(), more.end());
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Bytes of a few values: long dictionary strings, many of them overlapping, and (at this
// size) several dictionary generations.
Bytes few_values(size_t size, uint32_t seed) {
    Bytes bytes = random_bytes(size, seed);
    for (uint8_t& each : bytes)
        each = static_cast<uint8_t>('a' + each % 3);
    return bytes;
}

struct ParseCase {
    const char* name;
    Bytes input;
};

std::vector<ParseCase> parse_cases() {
    return {
        {"one_byte", Bytes{0x41}},
        {"two_bytes", Bytes{0x41, 0x41}},
        {"worked_example", as_bytes("bbbabbaabbaa")},
        {"long_run", Bytes(30000, 'z')},
        {"text_piece", sample_text(16384)},
        {"random_with_resets", random_bytes(16384, 5)},
        {"few_values_resets", few_values(40000, 6)},
        {"mixed_piece", mixed(16384, 7)},
        {"largest_block", mixed(65535, 8)},
    };
}

// b, bb, a, bba, a, bbaa: at position 7 the longest match "ab" would be followed by "b"
// alone (ending at 10), but "a" is followed by "bbaa", which ends the block at 12, two bytes
// further. The decoder's entry for the code after "a" is "ab" a second time (code 260);
// "bbaa" is the entry made two codes before. Greedy: b, bb, a, bba, ab, b, a, a.
TEST(LzwParse, AShorterStringIsTakenWhereTheNextMatchEndsTwoBytesFurther) {
    Bytes input = as_bytes("bbbabbaabbaa");
    const Bytes look_ahead = nine_bit_codes({'b', 0x100, 'a', 0x101, 'a', 0x103});
    EXPECT_EQ(lzw_encode_block(input.data(), input.size(), LzwParse::look_ahead), look_ahead);
    EXPECT_EQ(lzw_encode_block(input.data(), input.size()),
              nine_bit_codes({'b', 0x100, 'a', 0x101, 0x102, 'b', 'a', 'a'}));
    EXPECT_EQ(lzw_encode_block(input.data(), input.size(), LzwParse::smaller_of_two), look_ahead);
    // One byte further is not enough: after "ba" at 2, "a" then "baa" would end at 8, one
    // byte past "ab" then "a"; the look-ahead parse is the greedy one here.
    Bytes one_further = as_bytes("babaabaa");
    EXPECT_EQ(lzw_encode_block(one_further.data(), one_further.size(), LzwParse::look_ahead),
              lzw_encode_block(one_further.data(), one_further.size()));
}

// The smaller of two is the shorter of the greedy and the look-ahead block (the greedy one
// on a tie). Each parse wins somewhere: the look-ahead one on the text and mixed blocks,
// the greedy one on bytes of three values, where the codes that the shorter strings spend
// on entries the dictionary already holds cost more than the look-ahead saves.
TEST(LzwParse, SmallerOfTwoIsTheShorterBlock) {
    size_t look_ahead_wins = 0;
    size_t greedy_wins = 0;
    for (const ParseCase& each : parse_cases()) {
        SCOPED_TRACE(each.name);
        Bytes greedy = lzw_encode_block(each.input.data(), each.input.size());
        Bytes look_ahead =
            lzw_encode_block(each.input.data(), each.input.size(), LzwParse::look_ahead);
        Bytes smaller =
            lzw_encode_block(each.input.data(), each.input.size(), LzwParse::smaller_of_two);
        EXPECT_EQ(smaller, look_ahead.size() < greedy.size() ? look_ahead : greedy);
        look_ahead_wins += look_ahead.size() < greedy.size();
        greedy_wins += greedy.size() < look_ahead.size();
    }
    EXPECT_GE(look_ahead_wins, 3u);
    EXPECT_GE(greedy_wins, 1u);
}

// A file's pieces are chosen one by one, through one encoder.
TEST(LzwParse, EachPieceOfAFileIsItsOwnChoice) {
    Bytes data = mixed(3 * 16384 + 1000, 9);
    Bytes expected;
    for (size_t start = 0; start < data.size(); start += kLzwPieceBytes) {
        size_t piece = std::min(kLzwPieceBytes, data.size() - start);
        Bytes block = lzw_encode_block(data.data() + start, piece, LzwParse::smaller_of_two);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(lzw_encode_file(data.data(), data.size(), {}, LzwParse::smaller_of_two), expected);
}

// The look-ahead parse inserts through the hashed table only; where a search there runs
// too long, the block is the greedy one, which the direct table then gives. With no slot
// past the home slot allowed, the small blocks still fit and the large ones fall back.
TEST(LzwParse, SearchesThatRunTooLongFallBackToTheGreedyBlock) {
    size_t fell_back = 0;
    for (const ParseCase& each : parse_cases()) {
        SCOPED_TRACE(each.name);
        Bytes greedy = lzw_encode_block(each.input.data(), each.input.size());
        Bytes look_ahead =
            lzw_encode_block(each.input.data(), each.input.size(), LzwParse::look_ahead);
        Bytes probing =
            lzw_encode_block_probing(each.input.data(), each.input.size(), 0, LzwParse::look_ahead);
        EXPECT_TRUE(probing == greedy || probing == look_ahead);
        fell_back += probing == greedy && look_ahead != greedy;
    }
    EXPECT_GE(fell_back, 3u);
}

class LzwParseDecode : public CodecTest, public ::testing::WithParamInterface<Decoder> {};

TEST_P(LzwParseDecode, BothParsesRoundTrip) {
    for (const ParseCase& each : parse_cases()) {
        SCOPED_TRACE(each.name);
        for (LzwParse parse : {LzwParse::look_ahead, LzwParse::smaller_of_two}) {
            Bytes block = lzw_encode_block(each.input.data(), each.input.size(), parse);
            ASSERT_LE(block.size(), kLzwMaxBlockBytes);
            auto count = static_cast<uint16_t>(each.input.size());
            Decoded decoded = decode(block, count, GetParam());
            EXPECT_TRUE(lzw_block_complete(decoded.result, count, decoded.fault));
            EXPECT_TRUE(decoded.output == each.input);
            EXPECT_EQ(decoded.position, static_cast<int32_t>(block.size()));
            EXPECT_TRUE(decoded.guards_intact);
        }
    }
}

// Blocks of few byte values, where strings overlap most and the shorter string is taken
// often, at many sizes up to several dictionary generations.
TEST_P(LzwParseDecode, ManyBlocksOfFewValuesRoundTrip) {
    for (uint32_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(seed);
        size_t size = 50 + seed * 1000;
        Bytes input = few_values(size, 100 + seed);
        Bytes block = lzw_encode_block(input.data(), input.size(), LzwParse::look_ahead);
        Decoded decoded = decode(block, static_cast<uint16_t>(size), GetParam());
        ASSERT_EQ(decoded.result, static_cast<int16_t>(size));
        ASSERT_TRUE(decoded.output == input);
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, LzwParseDecode,
                         ::testing::Values(Decoder::positioned, Decoder::chained),
                         [](const ::testing::TestParamInfo<Decoder>& param_info) {
                             return param_info.param == Decoder::positioned ? "positioned"
                                                                            : "chained";
                         });

}  // namespace
}  // namespace codec_test
