// file_data_test.cpp: stored and packed file data copied from a payload into a new file:
// piece boundaries at 16384 bytes, the payload handle left on the next record, sizes of 0
// and below, and every way a copy can stop short.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/lzw_encode.hpp"
#include "payload/codec_fixture.hpp"
#include "payload/file_data.hpp"
#include "payload/format.hpp"

namespace codec_test {
namespace {

// Stands for the FileRecord that follows a file's data: 28 bytes nobody would decode to.
Bytes next_record() {
    Bytes record(file_record::kSize);
    for (size_t index = 0; index < record.size(); ++index)
        record[index] = static_cast<uint8_t>(0xC0 + index);
    return record;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes piece_of(const Bytes& bytes, size_t start, size_t length) {
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(start),
                 bytes.begin() + static_cast<ptrdiff_t>(start + length));
}

enum class Form { stored, packed };

struct CopyOutcome {
    int16_t result = 0;
    int32_t position = -1;  // payload handle after the copy
    Bytes output;           // the output file's contents
    Bytes following;        // up to 28 payload bytes read after the copy
};

class FileData : public CodecTest {
  protected:
    // Lays out prefix + data, opens the payload at the data and copies size bytes into a
    // new file OUT.BIN.
    CopyOutcome copy(Form form, const Bytes& payload, int32_t data_offset, int32_t size,
                     int32_t stored_size = -1) {
        std::string payload_path = put_file("PAYLOAD.BIN", payload);
        CopyOutcome outcome;
        FileHandle input = dos_open_read(payload_path.c_str());
        EXPECT_GE(input, 0);
        EXPECT_EQ(dos_seek_start(input, data_offset), data_offset);
        FileHandle output = dos_create("C:\\OUT.BIN", kArchiveAttribute);
        EXPECT_GE(output, 0);
        outcome.result = form == Form::stored ? copy_stored(input, output, size)
                                              : copy_packed(input, output, size, stored_size);
        outcome.position = dos_tell(input);
        uint8_t following[file_record::kSize];
        int32_t got = dos_read(input, following, sizeof following);
        if (got > 0) outcome.following.assign(following, following + got);
        dos_close(input);
        dos_close(output);
        outcome.output = host_file("OUT.BIN");
        return outcome;
    }
};

// Two pieces: the first begins with every byte value once, the second with a long run of
// one value and then every other value once more, at places the first piece filled with
// other bytes.
Bytes pieces_sharing_bytes() {
    Bytes data;
    for (int value = 255; value >= 0; --value)
        data.push_back(static_cast<uint8_t>(value));
    Bytes text = sample_text(16384 - data.size());
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 3000, 'x');
    for (int value = 0; value < 256; ++value)
        data.push_back(static_cast<uint8_t>(value));
    Bytes more = sample_text(5000);
    data.insert(data.end(), more.begin(), more.end());
    return data;
}

struct GoodCopyCase {
    const char* name;
    Form form;
    Bytes data;
};

TEST_F(FileData, CopiesWholeFilesAndLeavesTheHandleOnTheNextRecord) {
    const Bytes prefix = {0x01, 0x02, 0x03, 0x04, 0x05};
    const GoodCopyCase cases[] = {
        {"stored_one_byte", Form::stored, Bytes{0x7F}},
        {"stored_16384", Form::stored, random_bytes(16384, 21)},
        {"stored_16385", Form::stored, random_bytes(16385, 22)},
        {"stored_three_pieces", Form::stored, sample_text(40000)},
        {"packed_one_byte", Form::packed, Bytes{0x7F}},
        {"packed_16383", Form::packed, sample_text(16383)},
        {"packed_16384_random", Form::packed, random_bytes(16384, 23)},
        {"packed_16385_random", Form::packed, random_bytes(16385, 24)},
        {"packed_16385_text", Form::packed, sample_text(16385)},
        {"packed_five_pieces", Form::packed, sample_text(70000)},
        {"packed_run", Form::packed, Bytes(50000, 0)},
        // Every piece decodes into the same buffer: a byte of the second piece must not be
        // copied from where the first piece once wrote it (there the second has put others).
        {"packed_pieces_sharing_bytes", Form::packed, pieces_sharing_bytes()},
    };
    for (const GoodCopyCase& each : cases) {
        SCOPED_TRACE(each.name);
        Bytes data = each.form == Form::stored
                         ? each.data
                         : lzw_encode_file(each.data.data(), each.data.size());
        Bytes payload = concat({prefix, data, next_record()});
        CopyOutcome outcome = copy(each.form, payload, static_cast<int32_t>(prefix.size()),
                                   static_cast<int32_t>(each.data.size()));
        EXPECT_EQ(outcome.result, kCopyOk);
        EXPECT_TRUE(outcome.output == each.data);
        EXPECT_EQ(outcome.position, static_cast<int32_t>(prefix.size() + data.size()));
        EXPECT_TRUE(outcome.following == next_record());
    }
}

TEST_F(FileData, FileEncodingReportsProgressAfterEveryPieceAndMatchesBlockByBlock) {
    // One dictionary serves the whole file, yet every piece must come out exactly as its
    // own block would; the progress counts the input bytes done after each piece.
    Bytes data = random_bytes(40000, 31);
    for (size_t index = 20000; index < 30000; ++index)
        data[index] = 'z';  // pieces of noise and of a run
    std::vector<size_t> reported;
    Bytes whole = lzw_encode_file(data.data(), data.size(),
                                  [&](size_t done_bytes) { reported.push_back(done_bytes); });
    EXPECT_EQ(reported, (std::vector<size_t>{16384, 32768, 40000}));
    Bytes pieces =
        concat({lzw_encode_block(data.data(), 16384), lzw_encode_block(data.data() + 16384, 16384),
                lzw_encode_block(data.data() + 32768, 40000 - 32768)});
    EXPECT_TRUE(whole == pieces);
}

TEST_F(FileData, PackedDataIsOneIndependentBlockPerPiece) {
    // 16384 bytes are one block, 16385 bytes two, of 16384 and 1 bytes, and every block
    // starts afresh: its first code is its first byte in 9 bits, whatever the previous
    // block's widths had grown to.
    Bytes data = random_bytes(16385, 25);
    Bytes whole = lzw_encode_file(data.data(), 16384);
    EXPECT_TRUE(whole == lzw_encode_block(data.data(), 16384));

    Bytes first = lzw_encode_block(data.data(), 16384);
    Bytes last = lzw_encode_block(data.data() + 16384, 1);
    EXPECT_TRUE(lzw_encode_file(data.data(), data.size()) == concat({first, last}));
    EXPECT_EQ(last, (Bytes{data[16384], 0x00}));

    // The second block decodes alone once the first one has left the handle behind it.
    Bytes payload = concat({first, last, next_record()});
    CopyOutcome outcome = copy(Form::packed, payload, 0, 16385);
    EXPECT_EQ(outcome.result, kCopyOk);
    EXPECT_TRUE(outcome.output == data);
    EXPECT_EQ(outcome.position, static_cast<int32_t>(first.size() + last.size()));
}

TEST_F(FileData, SizesOfZeroAndBelowReadAndWriteNothing) {
    struct Case {
        Form form;
        int32_t size;
        int16_t result;
    };
    const Case cases[] = {
        {Form::stored, 0, kCopyOk},
        {Form::packed, 0, kCopyOk},
        {Form::stored, -1, kCopyBadSize},
        {Form::packed, -1, kCopyBadSize},
        {Form::stored, INT32_MIN, kCopyBadSize},
        {Form::packed, INT32_MIN, kCopyBadSize},
    };
    Bytes payload = concat({Bytes{0xAA, 0xBB}, next_record()});
    for (const Case& each : cases) {
        SCOPED_TRACE(each.size);
        SCOPED_TRACE(each.form == Form::stored ? "stored" : "packed");
        CopyOutcome outcome = copy(each.form, payload, 2, each.size);
        EXPECT_EQ(outcome.result, each.result);
        EXPECT_TRUE(outcome.output.empty());
        EXPECT_EQ(outcome.position, 2);
        EXPECT_TRUE(outcome.following == next_record());
    }
}

TEST_F(FileData, StoredDataCutShortByThePayloadEndKeepsWhatArrived) {
    for (size_t present : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{20000}}) {
        SCOPED_TRACE(present);
        Bytes data = random_bytes(present, 26);
        CopyOutcome outcome = copy(Form::stored, concat({Bytes{0x11}, data}), 1, 30000);
        EXPECT_EQ(outcome.result, kCopyShortRead);
        EXPECT_TRUE(outcome.output == data);
        EXPECT_EQ(outcome.position, static_cast<int32_t>(1 + present));
    }
}

TEST_F(FileData, PackedCopyStopsAtTheFirstBlockThatFails) {
    // Three pieces; the second block damaged in different ways. The first piece reaches the
    // output, nothing after the failure does.
    Bytes data = sample_text(40000);
    Bytes first = lzw_encode_block(data.data(), 16384);
    Bytes second = lzw_encode_block(data.data() + 16384, 16384);
    Bytes third = lzw_encode_block(data.data() + 32768, 40000 - 32768);
    Bytes cut(second.begin(), second.begin() + static_cast<ptrdiff_t>(second.size() / 2));
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        // 511 as the first code: no such code yet. The third block and the record follow.
        {"code_above_next", concat({first, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, third, next_record()})},
        // The payload ends halfway through the second block.
        {"cut_in_the_middle", concat({first, cut})},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Bytes& payload = each.payload;
        CopyOutcome outcome = copy(Form::packed, payload, 0, 40000);
        EXPECT_EQ(outcome.result, kCopyDamaged);
        EXPECT_TRUE(outcome.output == piece_of(data, 0, 16384));
        EXPECT_GE(outcome.position, static_cast<int32_t>(first.size()));
        EXPECT_LE(outcome.position, static_cast<int32_t>(payload.size()));
    }
}

TEST_F(FileData, PackedCopyLeavesTheHandleWhereBlockByBlockDecodingWould) {
    // The copy reads a file's blocks through one window; wherever it stops, the handle
    // must be where lzw_unpack_block, called piece by piece, leaves it.
    Bytes data = sample_text(40000);
    Bytes first = lzw_encode_block(data.data(), 16384);
    Bytes second = lzw_encode_block(data.data() + 16384, 16384);
    Bytes third = lzw_encode_block(data.data() + 32768, 40000 - 32768);
    Bytes cut(second.begin(), second.begin() + static_cast<ptrdiff_t>(second.size() / 2));
    const Bytes payloads[] = {
        concat({first, second, third, next_record()}),
        concat({first, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, third, next_record()}),
        concat({first, cut}),
        concat({first, second}),
    };
    for (size_t index = 0; index < sizeof payloads / sizeof payloads[0]; ++index) {
        SCOPED_TRACE(index);
        const Bytes prefix = {0x10, 0x20, 0x30};
        Bytes payload = concat({prefix, payloads[index]});
        CopyOutcome outcome = copy(Form::packed, payload, 3, 40000);

        std::string path = put_file("PIECES.BIN", payload);
        FileHandle input = dos_open_read(path.c_str());
        ASSERT_GE(input, 0);
        dos_seek_start(input, 3);
        Bytes expected;
        int16_t expected_result = kCopyOk;
        Bytes buffer(16384);
        int32_t remaining = 40000;
        while (remaining > 0) {
            uint16_t piece = static_cast<uint16_t>(std::min<int32_t>(remaining, 16384));
            FarBlock block = far_from_near(buffer.data(), piece);
            if (!lzw_block_complete(lzw_unpack_block(input, block, piece), piece)) {
                expected_result = kCopyDamaged;
                break;
            }
            expected.insert(expected.end(), buffer.begin(), buffer.begin() + piece);
            remaining -= piece;
        }
        int32_t expected_position = dos_tell(input);
        dos_close(input);
        EXPECT_EQ(outcome.result, expected_result);
        EXPECT_TRUE(outcome.output == expected);
        EXPECT_EQ(outcome.position, expected_position);
    }
}

TEST_F(FileData, PackedCopyWithItsStoredSizeReadsNoFurther) {
    // With the record's stored size the copy takes no byte past it: data that needs more is
    // damaged even when the byte it needs is in the file right behind.
    const Bytes prefix = {0x01, 0x02};
    Bytes data = sample_text(40000);
    Bytes packed = lzw_encode_file(data.data(), data.size());
    Bytes payload = concat({prefix, packed, next_record()});
    const int32_t packed_size = static_cast<int32_t>(packed.size());
    struct Case {
        const char* name;
        int32_t stored_size;
        int16_t result;
        size_t output_bytes;
        int32_t position;  // -1: anywhere up to prefix + stored_size
    };
    const Case cases[] = {
        {"exact", packed_size, kCopyOk, 40000, 2 + packed_size},
        {"no_limit", -1, kCopyOk, 40000, 2 + packed_size},
        // The handle goes back to where the codes ended.
        {"larger", packed_size + 28, kCopyOk, 40000, 2 + packed_size},
        {"one_byte_short", packed_size - 1, kCopyDamaged, 32768, -1},
        {"first_block_only", static_cast<int32_t>(lzw_encode_block(data.data(), 16384).size()),
         kCopyDamaged, 16384, -1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CopyOutcome outcome = copy(Form::packed, payload, 2, 40000, each.stored_size);
        EXPECT_EQ(outcome.result, each.result);
        EXPECT_TRUE(outcome.output == piece_of(data, 0, each.output_bytes));
        if (each.position >= 0) {
            EXPECT_EQ(outcome.position, each.position);
        } else {
            EXPECT_LE(outcome.position, 2 + each.stored_size);
        }
    }
}

TEST_F(FileData, PackedCopyWithoutADictionaryReportsItAndReadsNothing) {
    start_run(kLzwDictionaryBytes - 1);
    Bytes data = sample_text(20000);
    Bytes payload = concat({Bytes{0x99}, lzw_encode_file(data.data(), data.size())});
    ::testing::internal::CaptureStdout();
    CopyOutcome outcome = copy(Form::packed, payload, 1, 20000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unpack: out of memory !!!\r\n");
    EXPECT_EQ(outcome.result, kCopyOutOfMemory);
    EXPECT_TRUE(outcome.output.empty());
    EXPECT_EQ(outcome.position, 1);
}

TEST_F(FileData, AWriteThatFailsStopsTheCopy) {
    Bytes data = sample_text(20000);
    for (Form form : {Form::stored, Form::packed}) {
        SCOPED_TRACE(form == Form::stored ? "stored" : "packed");
        Bytes payload = form == Form::stored ? data : lzw_encode_file(data.data(), data.size());
        std::string payload_path = put_file("PAYLOAD.BIN", payload);
        put_file("READONLY.BIN", Bytes{});
        FileHandle input = dos_open_read(payload_path.c_str());
        FileHandle output = dos_open_read("C:\\READONLY.BIN");  // writes fail on it
        ASSERT_GE(input, 0);
        ASSERT_GE(output, 0);
        int16_t result = form == Form::stored ? copy_stored(input, output, 20000)
                                              : copy_packed(input, output, 20000);
        EXPECT_EQ(result, kCopyWriteFailed);
        dos_close(input);
        dos_close(output);
        EXPECT_TRUE(host_file("READONLY.BIN").empty());
    }
}

}  // namespace
}  // namespace codec_test
