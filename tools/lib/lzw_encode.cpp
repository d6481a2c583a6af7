// lzw_encode.cpp: the LZW block encoder that produces what lzw_unpack_block reads.
//
// Greedy longest match over a dictionary of (prefix, next byte) pairs held in an
// open-addressing hash table. With n the next free code just before a code is written,
// the code takes 9 bits while n <= 511, 10 while n <= 1023, 11 while n <= 2047, else 12;
// after every code but the last, entry n becomes the current string plus the next byte,
// except when n is 4095: then the dictionary empties back to the 256 single bytes and n
// returns to 256, with nothing added. This keeps the encoder one entry ahead of the
// decoder, which adds each entry only when it sees the code after it.
//
// Speed: every input byte costs one lookup, and each lookup needs the result of the one
// before it (the prefix is the string just found), so the time goes into that chain of
// dependent loads. To keep it short, a string is known inside the table not by its code
// but by a scrambled form of it, its mark: mark(c) = ((c + 1) * K - 1) mod 4096 for an odd
// K, a permutation of the 12-bit codes. The slot of (prefix, byte) is mark XOR a fixed
// random value of the byte, so between one load and the next lie only a mask and an XOR;
// the multiply that spreads the codes was done once, when the entry went in. The code is
// recovered from the mark by the inverse multiply only when it is written out. Code 4095
// is never an entry, and its mark is 4095, which is how empty slots are told apart.
#include "lib/lzw_encode.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kFirstFreeCode = 256;
constexpr uint32_t kResetCode = 4095;  // n at which the dictionary starts over
// 32768 slots for at most 3839 entries (128 KB, emptied at every block): most searches for a
// string that is not there end at the first slot. Measured faster than 8192 or 16384 slots,
// whose longer probe runs cost more than the larger table's cache misses and clearing.
constexpr int kTableBits = 15;
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr uint32_t kTableMask = kTableSize - 1;
constexpr int kMarkBits = 12;
constexpr uint32_t kMarkMask = (1u << kMarkBits) - 1;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;  // tag and mark of code 4095, never an entry

// Bits of the code written while the next free code is n.
inline int code_width(uint32_t n) {
    return 9 + static_cast<int>(n > 511) + static_cast<int>(n > 1023) + static_cast<int>(n > 2047);
}

constexpr uint32_t kMarkFactor = 0x9E5;  // odd: multiplying by it permutes 12-bit numbers

constexpr uint32_t inverse_of(uint32_t odd) {
    uint32_t inverse = odd;  // right in 3 bits; each step doubles the bits that are right
    for (int step = 0; step < 5; ++step)
        inverse *= 2 - odd * inverse;
    return inverse;
}
constexpr uint32_t kMarkInverse = inverse_of(kMarkFactor) & kMarkMask;
static_assert(((kMarkFactor * kMarkInverse) & kMarkMask) == 1);

constexpr uint32_t mark_of(uint32_t code) {
    return ((code + 1) * kMarkFactor - 1) & kMarkMask;
}
constexpr uint32_t code_of(uint32_t mark) {
    return ((mark + 1) * kMarkInverse - 1) & kMarkMask;
}
static_assert(mark_of(4095) == 4095 && code_of(mark_of(1234)) == 1234);

struct ByteTables {
    uint32_t spread[256];  // random 13-bit values, XORed into the slot
    uint32_t mark[256];    // mark of the single-byte string
};

// The spread values come from a fixed xorshift sequence: the same table on every build.
constexpr ByteTables make_byte_tables() {
    ByteTables tables{};
    uint32_t state = 0x2545F491u;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        tables.spread[byte] = state >> (32 - kTableBits);
        tables.mark[byte] = mark_of(byte);
    }
    return tables;
}
constexpr ByteTables kByteTables = make_byte_tables();

// (prefix mark, next byte) -> mark of the longer string. A slot holds the tag
// (prefix mark << 8 | byte) in its high 20 bits and the string's mark in the low 12.
class Dictionary {
  public:
    void reset() { std::memset(slots_, 0xFF, sizeof slots_); }

    // Finds (mark, byte): true with *mark the longer string's; false with *slot_out the
    // free slot where it would go.
    bool find(uint32_t* mark, uint32_t byte, uint32_t* slot_out) const {
        uint32_t tag = (*mark << 8) | byte;
        uint32_t slot = *mark ^ kByteTables.spread[byte];
        for (;;) {
            uint32_t entry = slots_[slot];
            if ((entry >> kMarkBits) == tag) {
                *mark = entry & kMarkMask;
                return true;
            }
            if (entry == kEmptySlot) {
                *slot_out = slot;
                return false;
            }
            slot = (slot + 1) & kTableMask;
        }
    }

    void insert(uint32_t slot, uint32_t prefix_mark, uint32_t byte, uint32_t code) {
        slots_[slot] = (((prefix_mark << 8) | byte) << kMarkBits) | mark_of(code);
    }

  private:
    uint32_t slots_[kTableSize];
};

// Least significant bit first into memory sized for the worst case beforehand plus
// kWriterSlack bytes: every code stores the whole 64-bit accumulator and advances by the
// bytes it completed, so there is no branch on how full the accumulator is.
constexpr size_t kWriterSlack = 8;

inline void store_u64le(uint8_t* out, uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, 8);
    } else {
        for (int index = 0; index < 8; ++index)
            out[index] = static_cast<uint8_t>(value >> (8 * index));
    }
}

class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}

    void put(uint32_t code, int width) {
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        store_u64le(out_, bits_);
        out_ += count_ >> 3;
        bits_ >>= count_ & ~7;
        count_ &= 7;
    }

    // The partly filled last byte, its unused high bits zero; returns the end.
    uint8_t* finish() {
        if (count_ > 0) *out_++ = static_cast<uint8_t>(bits_);
        bits_ = 0;
        count_ = 0;
        return out_;
    }

  private:
    uint8_t* out_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// Encodes one block into out (room for lzw_worst_case_bytes(size)); returns the end.
uint8_t* encode_into(const uint8_t* data, size_t size, Dictionary* dictionary, uint8_t* out) {
    if (size == 0) return out;
    dictionary->reset();
    BitWriter writer(out);
    uint32_t n = kFirstFreeCode;
    uint32_t mark = kByteTables.mark[data[0]];  // the current string
    for (size_t index = 1; index < size; ++index) {
        uint32_t byte = data[index];
        uint32_t prefix_mark = mark;
        uint32_t slot;
        if (dictionary->find(&mark, byte, &slot)) continue;
        writer.put(code_of(prefix_mark), code_width(n));
        if (n == kResetCode) {
            dictionary->reset();
            n = kFirstFreeCode;
        } else {
            dictionary->insert(slot, prefix_mark, byte, n);
            ++n;
        }
        mark = kByteTables.mark[byte];
    }
    writer.put(code_of(mark), code_width(n));
    return writer.finish();
}

}  // namespace

std::vector<uint8_t> lzw_encode_block(const uint8_t* data, size_t size) {
    if (size > kLzwMaxBlockInput)
        throw std::length_error("an LZW block holds at most 65535 bytes, not " +
                                std::to_string(size));
    auto dictionary = std::make_unique<Dictionary>();
    std::vector<uint8_t> out(lzw_worst_case_bytes(size) + kWriterSlack);
    uint8_t* end = encode_into(data, size, dictionary.get(), out.data());
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::vector<uint8_t> lzw_encode_file(const uint8_t* data, size_t size,
                                     const LzwProgress& progress) {
    auto dictionary = std::make_unique<Dictionary>();
    // One piece at a time through a scratch buffer, so that the output is never sized (and
    // zeroed) for the worst case of the whole file.
    std::vector<uint8_t> scratch(lzw_worst_case_bytes(kLzwPieceBytes) + kWriterSlack);
    std::vector<uint8_t> out;
    out.reserve(size / 2 + 16);
    for (size_t start = 0; start < size; start += kLzwPieceBytes) {
        size_t piece = size - start < kLzwPieceBytes ? size - start : kLzwPieceBytes;
        uint8_t* end = encode_into(data + start, piece, dictionary.get(), scratch.data());
        out.insert(out.end(), scratch.data(), end);
        if (progress) progress(start + piece);
    }
    return out;
}
