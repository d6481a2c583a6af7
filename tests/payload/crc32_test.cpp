// crc32_test.cpp: the table-driven CRC-32 against known values and zlib's crc32, in
// memory and over files read through the transfer buffer.
#include <gtest/gtest.h>
#include <zlib.h>

#include "payload/codec_fixture.hpp"
#include "payload/crc32.hpp"
#include "payload/file_data.hpp"

namespace codec_test {
namespace {

// Two independent references judge the CRC code: fixed values in a table and zlib's crc32 over the
// same bytes. The in-memory tests drive crc32_update through crc_in_steps, which supplies the
// start value and final inversion; the file tests put bytes on the fixture's drive C: and expect
// file_crc32 to return the finished value.
uint32_t zlib_crc32(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The whole CRC-32 of bytes through crc32_update, fed in pieces of at most step bytes.
uint32_t crc_in_steps(const Bytes& bytes, size_t step) {
    // The running value starts at all ones and is inverted only at the end, so empty input skips
    // the loop and gives ~0xFFFFFFFF = 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t start = 0; start < bytes.size(); start += step) {
        size_t count = bytes.size() - start < step ? bytes.size() - start : step;
        // The count is 16 bits wide, so step must lie in 1 to 65535: 0 would loop forever and
        // 65536 would be cut to 0.
        crc = crc32_update(crc, bytes.data() + start, static_cast<uint16_t>(count));
    }
    return ~crc;
}

struct KnownCase {
    const char* name;
    Bytes input;
    uint32_t crc;
};

std::vector<KnownCase> known_cases() {
    return {
        {"empty", Bytes{}, 0x00000000u},
        {"check_value", as_bytes("123456789"), 0xCBF43926u},
        {"one_a", as_bytes("a"), 0xE8B7BE43u},
        {"one_zero_byte", Bytes{0x00}, 0xD202EF8Du},
        {"four_ff", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        {"sentence", as_bytes("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
    };
}

TEST(Crc32Update, KnownValues) {
    for (const KnownCase& each : known_cases()) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(crc_in_steps(each.input, 65535), each.crc);
        EXPECT_EQ(zlib_crc32(each.input), each.crc);
    }
}

TEST(Crc32Update, CountZeroReturnsItsArgument) {
    uint8_t byte = 0x5A;
    for (uint32_t crc : {0x00000000u, 0xFFFFFFFFu, 0x12345678u})
        EXPECT_EQ(crc32_update(crc, &byte, 0), crc);
}

TEST(Crc32Update, ResultDoesNotDependOnHowTheBytesAreCut) {
    // 70000 bytes exceed the largest step, so even 65535 needs a second call, for the last 4465
    // bytes.
    Bytes bytes = random_bytes(70000, 31);
    uint32_t expected = zlib_crc32(bytes);
    for (size_t step : {size_t{1}, size_t{7}, size_t{16384}, size_t{16385}, size_t{65535}}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(crc_in_steps(bytes, step), expected);
    }
}

class FileCrc32 : public CodecTest {};

TEST_F(FileCrc32, EqualsZlibForFilesAroundThePieceSize) {
    // 16384 and 32768 end exactly on a piece boundary; 100000 takes six full pieces and 1696 bytes
    // more.
    for (size_t size :
         {size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768}, size_t{100000}}) {
        SCOPED_TRACE(size);
        Bytes bytes = random_bytes(size, static_cast<uint32_t>(size));
        std::string path = put_file("DATA.BIN", bytes);
        EXPECT_EQ(file_crc32(path.c_str()), zlib_crc32(bytes));
    }
}

TEST_F(FileCrc32, KnownFiles) {
    for (const KnownCase& each : known_cases()) {
        SCOPED_TRACE(each.name);
        std::string path = put_file("KNOWN.TXT", each.input);
        EXPECT_EQ(file_crc32(path.c_str()), each.crc);
    }
}

// Zero is also the CRC of an empty file, so the result alone cannot tell a failed open from an
// empty file.
TEST_F(FileCrc32, NamesThatCannotBeOpenedGiveZero) {
    for (const char* path : {"C:\\MISSING.TXT", "C:\\NODIR\\FILE.TXT", "Q:\\UNMAPPED.TXT", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file_crc32(path), 0u);
    }
}

TEST_F(FileCrc32, RelativeNamesAreFoundInTheCurrentDirectory) {
    Bytes bytes = as_bytes("123456789");
    // put_file writes into C:\, where the run starts, so the bare name resolves there, in either
    // case.
    put_file("REL.TXT", bytes);
    EXPECT_EQ(file_crc32("REL.TXT"), 0xCBF43926u);
    EXPECT_EQ(file_crc32("rel.txt"), 0xCBF43926u);
}

}  // namespace
}  // namespace codec_test
