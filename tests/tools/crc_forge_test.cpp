// crc_forge_test.cpp: the tour's made-up files have the length and CRC-32 asked for, checked
// against a CRC-32 computed here bit by bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "lib/crc_forge.hpp"

namespace {

uint32_t bitwise_crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(ForgeCrc, GivesTheLengthAndCrcAskedFor) {
    const uint64_t sizes[] = {4, 5, 11, 512, 65536 + 3};
    const uint32_t crcs[] = {0, 0xFFFFFFFFu, 0xCBF43926u, 0x12345678u, 0x80000001u};
    for (uint64_t size : sizes) {
        for (uint32_t crc : crcs) {
            SCOPED_TRACE(std::to_string(size) + " bytes, CRC " + std::to_string(crc));
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(pack::forge_crc(size, crc, &bytes));
            EXPECT_EQ(bytes.size(), size);
            EXPECT_EQ(bitwise_crc32(bytes), crc);
        }
    }
}

// Below four bytes not every CRC has a file: the one that exists is found, the others are
// refused.
TEST(ForgeCrc, ShortFilesAreFoundWhereTheyExistAndRefusedWhereNot) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(pack::forge_crc(0, 0, &bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(pack::forge_crc(0, 1, &bytes));

    std::set<uint32_t> one_byte;
    for (int value = 0; value < 256; ++value)
        one_byte.insert(bitwise_crc32({static_cast<uint8_t>(value)}));
    ASSERT_TRUE(pack::forge_crc(1, bitwise_crc32({'A'}), &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{'A'});
    uint32_t missing = 0;
    while (one_byte.count(missing) != 0)
        ++missing;
    EXPECT_FALSE(pack::forge_crc(1, missing, &bytes));

    ASSERT_TRUE(pack::forge_crc(3, bitwise_crc32({1, 2, 3}), &bytes));
    EXPECT_EQ(bitwise_crc32(bytes), bitwise_crc32({1, 2, 3}));
    EXPECT_EQ(bytes.size(), 3u);
}

}  // namespace
