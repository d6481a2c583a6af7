// lzw_encode.cpp: the LZW block encoder that produces what lzw_unpack_block reads.
//
// Greedy longest match over a dictionary of (prefix code, next byte) pairs held in an
// open-addressing hash table. With n the next free code just before a code is written,
// the code takes 9 bits while n <= 511, 10 while n <= 1023, 11 while n <= 2047, else 12;
// after every code but the last, entry n becomes the current string plus the next byte,
// except when n is 4095: then the dictionary empties back to the 256 single bytes and n
// returns to 256, with nothing added. This keeps the encoder one entry ahead of the
// decoder, which adds each entry only when it sees the code after it.
#include "lib/lzw_encode.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kFirstFreeCode = 256;
constexpr uint32_t kResetCode = 4095;  // n at which the dictionary starts over
constexpr int kTableBits = 14;         // 16384 slots for at most 3839 entries
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr uint32_t kTableMask = kTableSize - 1;

// Bits of the code written while the next free code is n.
inline int code_width(uint32_t n) {
    return 9 + static_cast<int>(n > 511) + static_cast<int>(n > 1023) + static_cast<int>(n > 2047);
}

// (prefix, byte) -> code. A slot is in use when its stamp is the current generation, so an
// empty dictionary costs one increment instead of clearing the table.
class Dictionary {
  public:
    Dictionary() { clear_all(); }

    void reset() {
        if (++generation_ == 0) clear_all();
    }

    // The code of (prefix, byte), or -1.
    int32_t find(uint32_t key, uint32_t* slot_out) const {
        uint32_t slot = hash(key);
        for (;;) {
            uint32_t stamp = stamps_[slot];
            if (stamp != generation_) {
                *slot_out = slot;
                return -1;
            }
            if (keys_[slot] == key) return codes_[slot];
            slot = (slot + 1) & kTableMask;
        }
    }

    void insert(uint32_t slot, uint32_t key, uint32_t code) {
        stamps_[slot] = generation_;
        keys_[slot] = key;
        codes_[slot] = static_cast<uint16_t>(code);
    }

  private:
    static uint32_t hash(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kTableBits); }

    void clear_all() {
        std::memset(stamps_, 0, sizeof stamps_);
        generation_ = 1;
    }

    uint32_t stamps_[kTableSize];
    uint32_t keys_[kTableSize];
    uint16_t codes_[kTableSize];
    uint32_t generation_ = 1;
};

// Least significant bit first, into a growing byte vector.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}

    void put(uint32_t code, int width) {
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            out_->push_back(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    // The partly filled last byte, its unused high bits zero.
    void finish() {
        if (count_ > 0) out_->push_back(static_cast<uint8_t>(bits_));
        bits_ = 0;
        count_ = 0;
    }

  private:
    std::vector<uint8_t>* out_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

void encode_into(const uint8_t* data, size_t size, Dictionary* dictionary,
                 std::vector<uint8_t>* out) {
    if (size == 0) return;
    dictionary->reset();
    BitWriter writer(out);
    uint32_t n = kFirstFreeCode;
    uint32_t current = data[0];
    for (size_t index = 1; index < size; ++index) {
        uint32_t byte = data[index];
        uint32_t key = (current << 8) | byte;
        uint32_t slot;
        int32_t found = dictionary->find(key, &slot);
        if (found >= 0) {
            current = static_cast<uint32_t>(found);
            continue;
        }
        writer.put(current, code_width(n));
        if (n == kResetCode) {
            dictionary->reset();
            n = kFirstFreeCode;
        } else {
            dictionary->insert(slot, key, n);
            ++n;
        }
        current = byte;
    }
    writer.put(current, code_width(n));
    writer.finish();
}

}  // namespace

std::vector<uint8_t> lzw_encode_block(const uint8_t* data, size_t size) {
    if (size > kLzwMaxBlockInput)
        throw std::length_error("an LZW block holds at most 65535 bytes, not " +
                                std::to_string(size));
    auto dictionary = std::make_unique<Dictionary>();
    std::vector<uint8_t> out;
    out.reserve(size + size / 2 + 2);
    encode_into(data, size, dictionary.get(), &out);
    return out;
}

std::vector<uint8_t> lzw_encode_file(const uint8_t* data, size_t size) {
    auto dictionary = std::make_unique<Dictionary>();
    std::vector<uint8_t> out;
    out.reserve(size + size / 2 + 2);
    for (size_t start = 0; start < size; start += kLzwPieceBytes) {
        size_t piece = size - start < kLzwPieceBytes ? size - start : kLzwPieceBytes;
        encode_into(data + start, piece, dictionary.get(), &out);
    }
    return out;
}
