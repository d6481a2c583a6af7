// lzw_test.cpp: the LZW block format through the packer's encoder and the stub's decoder:
// golden bytes, round trips, code widths and resets, file positions, damaged blocks and
// the dictionary's allocation failure.
#include <gtest/gtest.h>

#include <cstdio>

#include "lib/lzw_encode.hpp"
#include "payload/codec_fixture.hpp"

namespace codec_test {
namespace {

// Codes written least significant bit first, one bit at a time: an encoder independent of
// the one under test.
class CodeStream {
  public:
    void put(uint32_t code, int width) {
        for (int bit = 0; bit < width; ++bit) {
            if (bit_count_ % 8 == 0) bytes_.push_back(0);
            if ((code >> bit) & 1) bytes_.back() |= static_cast<uint8_t>(1 << (bit_count_ % 8));
            ++bit_count_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    size_t bit_count_ = 0;
};

// The width of code number (from 1) of a dictionary generation of 3840 codes.
int width_of_code(size_t number) {
    size_t in_generation = (number - 1) % 3840 + 1;
    if (in_generation <= 256) return 9;
    if (in_generation <= 768) return 10;
    if (in_generation <= 1792) return 11;
    return 12;
}

// Bytes in which no two adjacent pairs repeat: laps of 256 steps with odd strides, so that
// the greedy encoder emits every byte as its own single-byte code.
Bytes distinct_pairs(size_t size) {
    Bytes bytes;
    for (uint32_t stride = 1; bytes.size() < size; stride += 2) {
        for (uint32_t step = 0; step < 256 && bytes.size() < size; ++step)
            bytes.push_back(static_cast<uint8_t>(step * stride));
    }
    return bytes;
}

Bytes concat(const Bytes& first, const Bytes& second) {
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// ---- the worked example ----

TEST(LzwEncode, AbabababaIsFourNineBitCodesInFiveBytes) {
    Bytes input = as_bytes("ABABABA");
    EXPECT_EQ(lzw_encode_block(input.data(), input.size()), (Bytes{0x41, 0x84, 0x00, 0x14, 0x08}));
}

TEST(LzwEncode, EmptyInputIsAnEmptyBlock) {
    EXPECT_TRUE(lzw_encode_block(nullptr, 0).empty());
    EXPECT_TRUE(lzw_encode_file(nullptr, 0).empty());
}

TEST(LzwEncode, RefusesABlockOverSixteenBits) {
    Bytes input(65536, 'x');
    EXPECT_THROW(lzw_encode_block(input.data(), input.size()), std::length_error);
}

TEST(LzwEncode, StreamedBlocksBackToBackInOneBufferAreEachTheirOwnBlock) {
    // A streaming caller puts each block right behind the one before, in a buffer it does
    // not clear: a block's packing may run over the room behind it, never over what lies
    // before it, and nothing depends on what the buffer held.
    std::vector<Bytes> pieces = {sample_text(16384), random_bytes(16384, 7), Bytes(1, 'q'),
                                 Bytes(5000, 0)};
    size_t room = 0;
    Bytes expected;
    for (const Bytes& piece : pieces) {
        room += LzwBlockEncoder::room(piece.size());
        Bytes block = lzw_encode_block(piece.data(), piece.size());
        expected.insert(expected.end(), block.begin(), block.end());
    }
    Bytes buffer(room, 0xA5);
    LzwBlockEncoder encoder;
    uint8_t* end = buffer.data();
    for (const Bytes& piece : pieces)
        end = encoder.encode(piece.data(), piece.size(), end);
    buffer.resize(static_cast<size_t>(end - buffer.data()));
    EXPECT_TRUE(buffer == expected);

    Bytes too_long(65536, 'x');
    Bytes out(LzwBlockEncoder::room(too_long.size()));
    EXPECT_THROW(encoder.encode(too_long.data(), too_long.size(), out.data()), std::length_error);
}

TEST(LzwEncode, SingleByteIsOneNineBitCodeInTwoBytes) {
    uint8_t byte = 0xC3;
    EXPECT_EQ(lzw_encode_block(&byte, 1), (Bytes{0xC3, 0x00}));
}

// ---- decoding ----

class LzwDecode : public CodecTest, public ::testing::WithParamInterface<Decoder> {};

TEST_P(LzwDecode, WorkedExample) {
    // A byte of the next element follows the block.
    Decoded decoded = decode(Bytes{0x41, 0x84, 0x00, 0x14, 0x08, 0x77}, 7, GetParam());
    EXPECT_EQ(decoded.result, 7);
    EXPECT_EQ(as_string(decoded.output), "ABABABA");
    EXPECT_EQ(decoded.position, 5);
}

TEST_P(LzwDecode, CountZeroReadsNothing) {
    Decoded decoded = decode_at(Bytes{1, 2, 3, 4}, 2, 0, GetParam());
    EXPECT_EQ(decoded.result, 0);
    EXPECT_EQ(decoded.position, 2);
}

TEST_P(LzwDecode, HighBitsOfTheLastByteAreIgnored) {
    // 'A' as one 9-bit code; the 7 unused bits of the second byte set.
    Decoded decoded = decode(Bytes{0x41, 0xFE}, 1, GetParam());
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(decoded.output, Bytes{0x41});
    EXPECT_EQ(decoded.position, 2);
}

TEST_P(LzwDecode, CodesEndingOnAByteBoundaryLeaveTheNextByte) {
    // Eight 9-bit codes are exactly 9 bytes.
    Bytes input = as_bytes("abcdefgh");
    Bytes block = lzw_encode_block(input.data(), input.size());
    ASSERT_EQ(block.size(), 9u);
    Decoded decoded = decode(concat(block, Bytes{0xEE, 0xEE}), 8, GetParam());
    EXPECT_EQ(decoded.output, input);
    EXPECT_EQ(decoded.position, 9);
}

struct RoundTripCase {
    const char* name;
    Bytes input;
};

std::vector<RoundTripCase> round_trip_cases() {
    return {
        {"empty", Bytes{}},
        {"one_byte", Bytes{0x00}},
        {"two_bytes", Bytes{0xFF, 0xFF}},
        {"long_run", Bytes(30000, 'z')},
        {"text", sample_text(16384)},
        {"random_forcing_resets", random_bytes(9000, 1)},
        {"block_over_8192_bytes", random_bytes(16384, 2)},
        {"distinct_pairs_resets", distinct_pairs(12000)},
        {"largest_text_block", sample_text(32767)},
        {"count_read_back_negative", sample_text(65000)},
        // The largest counts, whose results read as failures in 16 bits: strings up to the
        // destination's last byte, the 16-byte moves stopping 16 bytes before it.
        {"count_65534", sample_text(65534)},
        {"count_65535", concat(sample_text(60000), Bytes(5535, 'z'))},
        {"repeating_pattern",
         [] {
             Bytes bytes;
             for (int index = 0; index < 20000; ++index)
                 bytes.push_back(static_cast<uint8_t>(index % 251));
             return bytes;
         }()},
    };
}

// A hashed search that would run past its limit hands the block to the plain direct-table
// encoder; with the limit cut to 0 slots nearly every block of any size takes that path,
// and it must give the very bytes of the hashed one.
TEST(LzwEncode, BlocksWhoseSearchesRunTooLongGiveTheSameBytes) {
    for (const RoundTripCase& each : round_trip_cases()) {
        SCOPED_TRACE(each.name);
        Bytes hashed = lzw_encode_block(each.input.data(), each.input.size());
        for (uint32_t max_probes : {0u, 1u, 3u, 1000u}) {
            SCOPED_TRACE(max_probes);
            EXPECT_TRUE(lzw_encode_block_probing(each.input.data(), each.input.size(),
                                                 max_probes) == hashed);
        }
    }
}

TEST_P(LzwDecode, RoundTripsAtAnOffsetAndStopsAtTheBlockEnd) {
    const Bytes prefix = {0x10, 0x20, 0x30};
    const Bytes next_element = {0xAB, 0xCD, 0xEF};
    for (const RoundTripCase& each : round_trip_cases()) {
        SCOPED_TRACE(each.name);
        Bytes block = lzw_encode_block(each.input.data(), each.input.size());
        ASSERT_LE(block.size(), kLzwMaxBlockBytes);
        Bytes file = concat(concat(prefix, block), next_element);
        auto count = static_cast<uint16_t>(each.input.size());
        Decoded decoded = decode_at(file, static_cast<uint32_t>(prefix.size()), count, GetParam());
        EXPECT_TRUE(lzw_block_complete(decoded.result, count, decoded.fault));
        EXPECT_EQ(decoded.result, static_cast<int16_t>(count));
        EXPECT_TRUE(decoded.output == each.input);
        EXPECT_EQ(decoded.position, static_cast<int32_t>(prefix.size() + block.size()));
    }
}

TEST_P(LzwDecode, RoundTripsBlocksOnBothSidesOfTheRefillPoint) {
    // Random bytes grow by about 1.4, so sizes near 5850 put the block end around 8192 and
    // 8194 bytes, where the window's look-ahead bytes take over.
    for (size_t size = 5780; size < 5900; size += 3) {
        SCOPED_TRACE(size);
        Bytes input = random_bytes(size, static_cast<uint32_t>(size));
        Bytes block = lzw_encode_block(input.data(), input.size());
        Decoded decoded = decode(block, static_cast<uint16_t>(size), GetParam());
        ASSERT_EQ(decoded.result, static_cast<int16_t>(size));
        ASSERT_TRUE(decoded.output == input);
        ASSERT_EQ(decoded.position, static_cast<int32_t>(block.size()));
    }
}

TEST_P(LzwDecode, BlocksBackToBackDecodeInTurn) {
    std::vector<Bytes> inputs = {as_bytes("first text block"), random_bytes(20000, 3),
                                 Bytes(1, 'q'), sample_text(16384), random_bytes(16385, 4)};
    Bytes file;
    std::vector<size_t> ends;
    for (const Bytes& input : inputs) {
        Bytes block = lzw_encode_block(input.data(), input.size());
        file.insert(file.end(), block.begin(), block.end());
        ends.push_back(file.size());
    }
    std::string path = put_file("BLOCKS.BIN", file);
    FileHandle handle = dos_open_read(path.c_str());
    ASSERT_GE(handle, 0);
    for (size_t index = 0; index < inputs.size(); ++index) {
        SCOPED_TRACE(index);
        Decoded decoded;
        auto count = static_cast<uint16_t>(inputs[index].size());
        decoded.result = decode_open(handle, count, GetParam(), &decoded);
        EXPECT_EQ(decoded.result, static_cast<int16_t>(count));
        EXPECT_TRUE(decoded.output == inputs[index]);
        EXPECT_EQ(dos_tell(handle), static_cast<int32_t>(ends[index]));
    }
    dos_close(handle);
}

TEST_P(LzwDecode, CodeWidthsGrowAtCodes257And769And1793AndResetAfter3840) {
    // Every code a single byte, so every code's width shows directly in the stream.
    Bytes input = distinct_pairs(3840 + 300);
    CodeStream stream;
    for (size_t number = 1; number <= input.size(); ++number)
        stream.put(input[number - 1], width_of_code(number));
    Bytes encoded = lzw_encode_block(input.data(), input.size());
    EXPECT_TRUE(encoded == stream.bytes());
    Decoded decoded = decode(stream.bytes(), static_cast<uint16_t>(input.size()), GetParam());
    EXPECT_EQ(decoded.result, static_cast<int16_t>(input.size()));
    EXPECT_TRUE(decoded.output == input);
    EXPECT_EQ(decoded.position, static_cast<int32_t>(stream.bytes().size()));
}

TEST_P(LzwDecode, FirstCodeAfterAResetAddsNoEntry) {
    // 3840 single-byte codes fill a generation. Then X and Y in 9 bits, and code 256:
    // that is XY, the first entry of the new generation, not anything from before the
    // reset.
    Bytes input = distinct_pairs(3840);
    CodeStream stream;
    for (size_t number = 1; number <= input.size(); ++number)
        stream.put(input[number - 1], width_of_code(number));
    stream.put('X', 9);
    stream.put('Y', 9);
    stream.put(256, 9);
    Bytes expected = concat(input, as_bytes("XYXY"));
    EXPECT_TRUE(lzw_encode_block(expected.data(), expected.size()) == stream.bytes());
    Decoded decoded = decode(stream.bytes(), static_cast<uint16_t>(expected.size()), GetParam());
    EXPECT_EQ(decoded.result, static_cast<int16_t>(expected.size()));
    EXPECT_TRUE(decoded.output == expected);
}

TEST_P(LzwDecode, CodeEqualToTheNextCodeRepeatsThePreviousString) {
    // 'a', then 256 while 256 is being defined: "a" + "aa" = "aaa", then 257 = "aaa".
    CodeStream stream;
    stream.put('a', 9);
    stream.put(256, 9);
    stream.put(257, 9);
    Decoded decoded = decode(stream.bytes(), 6, GetParam());
    EXPECT_EQ(decoded.result, 6);
    EXPECT_EQ(as_string(decoded.output), "aaaaaa");
}

// ---- damaged blocks ----

TEST_P(LzwDecode, CodesOfTheGenerationBeforeAResetAreUndefinedAfterIt) {
    // A generation of single bytes defines every code up to 4095 as a string of two bytes;
    // after the reset, some single bytes and then a code that only the old generation
    // defined, at each width, and the code just above the next free one.
    struct Case {
        const char* name;
        size_t single_bytes;  // of the new generation, before the code
        uint32_t code;
    };
    const Case cases[] = {
        {"nine_bits", 40, 300},      {"just_above_next", 40, 256 + 39 + 1},
        {"ten_bits", 300, 900},      {"eleven_bits", 1000, 1500},
        {"twelve_bits", 1900, 4000}, {"twelve_bits_last", 1900, 4095},
    };
    Bytes generation = distinct_pairs(3840);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CodeStream stream;
        for (size_t number = 1; number <= generation.size(); ++number)
            stream.put(generation[number - 1], width_of_code(number));
        Bytes tail = distinct_pairs(each.single_bytes);
        for (size_t number = 1; number <= tail.size(); ++number)
            stream.put(tail[number - 1], width_of_code(number));
        stream.put(each.code, width_of_code(tail.size() + 1));
        auto decoded_before = static_cast<uint16_t>(generation.size() + tail.size());
        // More bytes after the code, so that it is not among the window's last.
        Decoded decoded = decode(concat(stream.bytes(), Bytes(16, 0)),
                                 static_cast<uint16_t>(decoded_before + 200), GetParam());
        EXPECT_EQ(decoded.result, kLzwDamaged);
        EXPECT_EQ(decoded.fault.fault, LzwFault::undefined_code)
            << lzw_fault_text(decoded.fault.fault);
        EXPECT_EQ(decoded.fault.output, decoded_before);
        EXPECT_EQ(decoded.fault.input, stream.bytes().size());
        EXPECT_TRUE(Bytes(decoded.output.begin(), decoded.output.begin() + decoded_before) ==
                    concat(generation, tail));
        EXPECT_TRUE(decoded.guards_intact);
    }
}

struct DamagedCase {
    const char* name;
    std::vector<std::pair<uint32_t, int>> codes;  // (code, width)
    uint16_t count;
    LzwFault fault;
    uint16_t output;  // bytes decoded before the failing code
    uint16_t input;   // block bytes consumed when it failed
};

TEST_P(LzwDecode, DamagedBlocksAreRefused) {
    const DamagedCase cases[] = {
        {"first_code_above_next", {{300, 9}}, 4, LzwFault::undefined_code, 0, 2},
        {"first_code_equal_to_next", {{256, 9}}, 4, LzwFault::undefined_code, 0, 2},
        {"code_above_next", {{'a', 9}, {'b', 9}, {258, 9}}, 6, LzwFault::undefined_code, 2, 4},
        {"first_code_far_above_next", {{511, 9}}, 2, LzwFault::undefined_code, 0, 2},
        {"string_runs_past_count",
         {{'a', 9}, {'b', 9}, {256, 9}},
         3,
         LzwFault::string_too_long,
         2,
         4},
        {"next_code_string_runs_past_count",
         {{'a', 9}, {256, 9}},
         2,
         LzwFault::string_too_long,
         1,
         3},
        {"input_ends_early", {{'a', 9}}, 2, LzwFault::input_ended, 1, 2},
        // The result -2 is also what 65534 reads as in 16 bits: the report still tells.
        {"input_ends_early_in_65534_bytes", {{'a', 9}}, 65534, LzwFault::input_ended, 1, 2},
    };
    for (const DamagedCase& each : cases) {
        SCOPED_TRACE(each.name);
        CodeStream stream;
        for (auto [code, width] : each.codes)
            stream.put(code, width);
        Decoded decoded = decode(stream.bytes(), each.count, GetParam());
        EXPECT_EQ(decoded.result, kLzwDamaged);
        EXPECT_EQ(decoded.fault.fault, each.fault) << lzw_fault_text(decoded.fault.fault);
        EXPECT_EQ(decoded.fault.output, each.output);
        EXPECT_EQ(decoded.fault.input, each.input);
        EXPECT_TRUE(decoded.guards_intact);
        EXPECT_LE(decoded.position, static_cast<int32_t>(stream.bytes().size()));
    }
}

TEST_P(LzwDecode, MissingFileGivesDamagedAndWritesNothing) {
    Decoded decoded;
    decoded.result = decode_open(kInvalidHandle, 10, GetParam(), &decoded);
    EXPECT_EQ(decoded.result, kLzwDamaged);
    EXPECT_EQ(decoded.fault.fault, LzwFault::no_position);
    EXPECT_TRUE(decoded.guards_intact);
}

INSTANTIATE_TEST_SUITE_P(Decoders, LzwDecode,
                         ::testing::Values(Decoder::positioned, Decoder::chained),
                         [](const ::testing::TestParamInfo<Decoder>& param_info) {
                             return param_info.param == Decoder::positioned ? "positioned"
                                                                            : "chained";
                         });

// The two decoders agree on every block, damaged or not, and a damaged one is either
// refused or decodes to count bytes; the guards stay whole.
class LzwDamage : public CodecTest {
  protected:
    void expect_sound(const Bytes& block, uint16_t count) {
        std::string path = put_file("BLOCK.BIN", block);
        Decoded fast = decode_file(path, 0, count, Decoder::positioned);
        Decoded chained = decode_file(path, 0, count, Decoder::chained);
        ASSERT_TRUE(fast.guards_intact);
        ASSERT_TRUE(chained.guards_intact);
        ASSERT_EQ(fast.result, chained.result);
        ASSERT_EQ(fast.position, chained.position);
        ASSERT_EQ(fast.fault.fault, chained.fault.fault);
        ASSERT_EQ(fast.fault.output, chained.fault.output);
        ASSERT_EQ(fast.fault.input, chained.fault.input);
        ASSERT_TRUE(fast.result == kLzwDamaged || fast.result == static_cast<int16_t>(count))
            << fast.result;
        ASSERT_LE(fast.position, static_cast<int32_t>(block.size() + 1));
        if (fast.result == static_cast<int16_t>(count)) {
            ASSERT_TRUE(fast.output == chained.output);
        }
    }
};

TEST_F(LzwDamage, TruncatedAtEveryLength) {
    for (const Bytes& input : {sample_text(3000), random_bytes(700, 5)}) {
        Bytes block = lzw_encode_block(input.data(), input.size());
        for (size_t length = 0; length < block.size(); ++length) {
            SCOPED_TRACE(length);
            Bytes cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(length));
            Decoded decoded = decode(cut, static_cast<uint16_t>(input.size()));
            ASSERT_EQ(decoded.result, kLzwDamaged);
            ASSERT_TRUE(decoded.guards_intact);
            expect_sound(cut, static_cast<uint16_t>(input.size()));
        }
    }
}

TEST_F(LzwDamage, TruncatedAcrossTheRefillPoint) {
    Bytes input = random_bytes(16384, 6);
    Bytes block = lzw_encode_block(input.data(), input.size());
    ASSERT_GT(block.size(), 8300u);
    for (size_t length = 8180; length < 8210; ++length) {
        SCOPED_TRACE(length);
        Bytes cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(length));
        Decoded decoded = decode(cut, 16384);
        ASSERT_EQ(decoded.result, kLzwDamaged);
        ASSERT_TRUE(decoded.guards_intact);
    }
}

TEST_F(LzwDamage, RandomBytesWithRandomCounts) {
    std::mt19937 generator(11);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes block = random_bytes(generator() % 400, static_cast<uint32_t>(generator()));
        auto count = static_cast<uint16_t>(generator() % 2000);
        expect_sound(block, count);
    }
}

TEST_F(LzwDamage, EveryBitFlipped) {
    Bytes input = sample_text(600);
    Bytes block = lzw_encode_block(input.data(), input.size());
    for (size_t bit = 0; bit < block.size() * 8; ++bit) {
        SCOPED_TRACE(bit);
        Bytes flipped = block;
        flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1 << (bit % 8)));
        expect_sound(flipped, static_cast<uint16_t>(input.size()));
    }
}

TEST_F(LzwDamage, BitFlipsInWideCodesAndAcrossAReset) {
    // Bits anywhere in blocks whose codes reach 11 and 12 bits and pass a reset, and in
    // the last codes before and the first codes after the reset.
    std::mt19937 generator(12);
    for (const Bytes& input : {distinct_pairs(4200), sample_text(12000)}) {
        Bytes block = lzw_encode_block(input.data(), input.size());
        std::vector<size_t> bits;
        for (int round = 0; round < 400; ++round)
            bits.push_back(generator() % (block.size() * 8));
        for (size_t bit = 0; bit < 120; ++bit)
            bits.push_back(block.size() * 8 - 1 - bit);
        if (input.size() == 4200) {
            // Code 3840 ends at bit 256*9 + 512*10 + 1024*11 + 2048*12.
            size_t reset_bit = 256 * 9 + 512 * 10 + 1024 * 11 + 2048 * 12;
            for (size_t bit = reset_bit - 40; bit < reset_bit + 40; ++bit)
                bits.push_back(bit);
        }
        for (size_t bit : bits) {
            SCOPED_TRACE(bit);
            Bytes flipped = block;
            flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1 << (bit % 8)));
            expect_sound(flipped, static_cast<uint16_t>(input.size()));
        }
    }
}

// A run of blocks keeps one dictionary: a block sees none of the codes the block before it
// defined, and a damaged block leaves the file after the codes it read.
TEST_F(LzwDamage, ABlockOfARunDoesNotSeeTheCodesOfTheBlockBeforeIt) {
    Bytes first_input = sample_text(16384);
    Bytes first = lzw_encode_block(first_input.data(), first_input.size());
    CodeStream second;
    for (char each : std::string("abcdefghijklmnopqrstuvwxyz"))
        second.put(static_cast<uint8_t>(each), 9);
    second.put(300, 9);
    // More bytes after the code, so that it is not among the window's last.
    std::string path = put_file("RUN.BIN", concat(concat(first, second.bytes()), Bytes(16, 0)));
    FileHandle handle = dos_open_read(path.c_str());
    ASSERT_GE(handle, 0);
    LzwBlockRun run;
    ASSERT_EQ(lzw_run_begin(&run, handle, -1), 0);
    Bytes output(16384);
    FarBlock destination = far_from_near(output.data(), static_cast<uint16_t>(output.size()));
    EXPECT_TRUE(lzw_block_complete(lzw_run_block(&run, destination, 16384), 16384));
    EXPECT_TRUE(output == first_input);
    EXPECT_EQ(lzw_run_block(&run, destination, 400), kLzwDamaged);
    lzw_run_end(&run);
    EXPECT_EQ(dos_tell(handle), static_cast<int32_t>(first.size() + second.bytes().size()));
    dos_close(handle);
    // The oracle says the same of the second block alone.
    expect_sound(concat(second.bytes(), Bytes(16, 0)), 400);
}

// ---- the dictionary cannot be had ----

class LzwOutOfMemory : public CodecTest {};

TEST_F(LzwOutOfMemory, ReportsAndReadsNothing) {
    for (uint16_t count : {uint16_t{0}, uint16_t{7}}) {
        SCOPED_TRACE(count);
        start_run(kLzwDictionaryBytes - 1);
        ::testing::internal::CaptureStdout();
        Decoded decoded = decode_at(Bytes{0x55, 0x41, 0x84, 0x00, 0x14, 0x08}, 1, count);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(decoded.result, kLzwOutOfMemory);
        EXPECT_EQ(out, "Unpack: out of memory !!!\r\n");
        EXPECT_EQ(decoded.position, 1);
        EXPECT_TRUE(decoded.guards_intact);
        EXPECT_TRUE(decoded.output == Bytes(count, 0xA5));
    }
}

TEST_F(LzwOutOfMemory, ExactlyTheDictionaryIsEnoughAndIsGivenBack) {
    start_run(kLzwDictionaryBytes);
    for (int round = 0; round < 3; ++round) {
        Decoded decoded = decode(Bytes{0x41, 0x84, 0x00, 0x14, 0x08}, 7);
        EXPECT_EQ(decoded.result, 7);
        decoded = decode(Bytes{0x41, 0x84, 0x00, 0x14, 0x08}, 7, Decoder::chained);
        EXPECT_EQ(decoded.result, 7);
    }
}

}  // namespace
}  // namespace codec_test
