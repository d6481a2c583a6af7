// lzw_encode.cpp: the LZW block encoder that produces what lzw_unpack_block reads.
//
// Greedy longest match over a dictionary of (prefix, next byte) pairs. With n the next free
// code just before a code is written, the code takes 9 bits while n <= 511, 10 while
// n <= 1023, 11 while n <= 2047, else 12: that is, bit_width(n) bits. After every code but
// the last, entry n becomes the current string plus the next byte, except when n is 4095:
// then the dictionary empties back to the 256 single bytes and n returns to 256, with
// nothing added. This keeps the encoder one entry ahead of the decoder, which adds each
// entry only when it sees the code after it.
//
// The greedy parse is not the only one the decoder reads: any string the dictionary holds
// may be written, and the entry the decoder then adds is that string plus the next byte,
// wherever the string ends. The look-ahead parse (find_codes_look_ahead) uses this. Since a
// code's width follows from its place in the block alone (the counts above never depend on
// the strings), the block of fewer codes is the smaller one, and the packer may choose
// between two parses by their code counts before packing any bits.
//
// The dictionary is an open-addressing hash table in which a string is known by its slot,
// not by its code. The 256 single bytes have fixed, reserved slots spread over the table;
// a longer string lives in the slot where it was inserted, and its code sits beside its key
// in the same 32-bit slot, read only when the code is written out. The children of the
// string in slot s are searched from home(s, b) = (9s + b + 0x59) mod 65536, stepping one
// slot at a time. The key is only (d + 1) << 8 | b, where d is the slot's distance from the
// home slot: for a given byte, home is a one-to-one function of s (9 is odd), so
// home = slot - d gives back the prefix and the 16-bit key stands for the whole
// (prefix, byte) pair. A bitmap says which slots are in use, so that starting over clears
// 8 KB instead of the slots; a single byte's key is 1, which no search ever wants.
//
// The single byte a sits in slot 256a, so its children's homes 256 * 9a + b + 0x59 are all
// different, and only the children by byte 0xA7, a byte rare in text and in machine code
// alike, begin their search on a single byte's slot (with 0 there, every pair ending in a
// zero byte would). Deeper, the factor mixes every byte of a string into its home (abc is
// searched for from 256 * 81a + 9b + c + 10 * 0x59, plus 9 times the distance at which ab
// lies from its own home), so the homes spread as well as a random value per byte would
// spread them, and no table lookup stands between the input byte and the home slot: that
// is the path the processor must take again after each wrong guess (below).
//
// Speed: while the match goes on, the next search begins at a slot computed from the
// current slot and the input alone, without waiting for a load, so the processor runs ahead
// on its guess that the match continues; the price is paid once per code, when the guess
// fails, and it is smaller the sooner the search learns that its home slot is free: the
// bitmap, small enough to stay in the first-level cache, tells it. The first two steps of
// every match have search branches of their own, because they succeed far more often than
// the later ones and so are guessed right more often. Codes go into an array as plain
// 16-bit numbers, and are packed into bits afterwards, a run of one width at a time.
//
// With at most 3839 strings in 65536 slots, searches stop almost always at the first or
// second slot. A search that would have to go further than the key can say (254 slots)
// gives up on the whole block, which is then encoded again by a plain encoder over a direct
// table of 4096 x 256 children: the same bytes, more slowly. A string's children have
// neighbouring homes, so one with many children makes a run of used slots that others
// must step past; that run is what sends the rare block the slow way. How often searches
// pass their home slot, and how rare the slow way is, is measured in bench/README.md.
#include "lib/lzw_encode.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kFirstFreeCode = 256;
constexpr uint32_t kResetCode = 4095;  // n at which the dictionary starts over

// ---- the hashed dictionary ----

constexpr int kTableBits = 16;
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr uint32_t kTableMask = kTableSize - 1;
constexpr uint32_t kSingleStride = kTableSize / 256;  // slot of the single byte b: b * this
constexpr uint32_t kHomeFactor = 9;                   // odd: a one-to-one map of the slots
constexpr uint32_t kHomeOffset = 0x59;  // moves the byte whose pairs start on a single's slot
constexpr uint16_t kSingleByteKey = 1;  // below 0x100: never the key of a searched pair
constexpr uint32_t kMostProbes = 254;   // d + 1 must fit the key's high byte

constexpr uint32_t single_byte_slot(uint32_t byte) {
    return byte * kSingleStride;
}

class HashedDictionary {
  public:
    HashedDictionary() {
        for (uint32_t byte = 0; byte < 256; ++byte)
            slot_[single_byte_slot(byte)] = kSingleByteKey | byte << 16;
    }

    // Back to the 256 single bytes.
    void reset() {
        std::memset(used_, 0, sizeof used_);
        for (uint32_t byte = 0; byte < 256; ++byte)
            mark_used(single_byte_slot(byte));
    }

    // Searches the string in *slot followed by byte: true with *slot the longer string's,
    // false with *free_slot and *key where it would be inserted, or with *key 0 if the
    // search ran past max_probes.
    bool find(uint32_t* slot, uint32_t byte, uint32_t max_probes, uint32_t* free_slot,
              uint32_t* key) const {
        uint32_t at = (*slot * kHomeFactor + byte + kHomeOffset) & kTableMask;
        uint32_t wanted = 0x100 | byte;
        if (!used(at)) {
            *free_slot = at;
            *key = wanted;
            return false;
        }
        if (key_at(at) == wanted) {
            *slot = at;
            return true;
        }
        uint32_t last_wanted = (max_probes + 1) << 8 | byte;
        for (;;) {
            if (wanted == last_wanted) {
                *key = 0;
                return false;
            }
            at = (at + 1) & kTableMask;
            wanted += 0x100;
            if (!used(at)) break;
            if (key_at(at) == wanted) {
                *slot = at;
                return true;
            }
        }
        *free_slot = at;
        *key = wanted;
        return false;
    }

    void insert(uint32_t slot, uint32_t key, uint32_t code) {
        mark_used(slot);
        slot_[slot] = key | code << 16;
    }

    uint32_t code(uint32_t slot) const { return slot_[slot] >> 16; }

  private:
    uint32_t key_at(uint32_t slot) const { return slot_[slot] & 0xFFFF; }
    bool used(uint32_t slot) const { return (used_[slot >> 6] >> (slot & 63)) & 1; }
    void mark_used(uint32_t slot) { used_[slot >> 6] |= uint64_t{1} << (slot & 63); }

    uint64_t used_[kTableSize / 64];
    uint32_t slot_[kTableSize];  // code << 16 | key, read only where used
};

// ---- the direct table, for blocks the hashed one gives up on ----

class DirectDictionary {
  public:
    DirectDictionary() : child_(4096 * 256, 0) {}

    // The code of (code, byte), or 0: no entry is below 256.
    uint32_t find(uint32_t code, uint32_t byte) const { return child_[code << 8 | byte]; }

    void insert(uint32_t code, uint32_t byte, uint32_t n) {
        child_[code << 8 | byte] = static_cast<uint16_t>(n);
        where_[n] = code << 8 | byte;
    }

    // Empties the entries from 256 up to n.
    void clear(uint32_t n) {
        for (uint32_t code = kFirstFreeCode; code < n; ++code)
            child_[where_[code]] = 0;
    }

  private:
    std::vector<uint16_t> child_;
    uint32_t where_[4096] = {};
};

// ---- packing codes ----

// Least significant bit first. Stores run up to 8 bytes past the last byte written (a group
// of eight codes stores 16 bytes for its at least 9; a single code stores the whole 64-bit
// accumulator and advances by the bytes it completed, so there is no branch on how full it
// is), so the output needs 8 bytes beyond the block's worst case.
static_assert(LzwBlockEncoder::kSlack >= 8);

inline void store_u64le(uint8_t* out, uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, 8);
    } else {
        for (int index = 0; index < 8; ++index)
            out[index] = static_cast<uint8_t>(value >> (8 * index));
    }
}

// Eight codes of kWidth bits fill kWidth bytes, with every shift a constant; stores 16
// bytes, the last 16 - kWidth (at most 7) of them zero.
template <int kWidth>
inline void pack_eight(const uint16_t* codes, uint8_t* out) {
    uint64_t low = 0;
    uint64_t high = 0;
    for (int index = 0; index < 8; ++index) {
        uint64_t code = codes[index];
        int shift = index * kWidth;
        if (shift < 64) {
            low |= code << shift;
            if (shift + kWidth > 64) high |= code >> (64 - shift);
        } else {
            high |= code << (shift - 64);
        }
    }
    store_u64le(out, low);
    store_u64le(out + 8, high);
}

// count codes of one width from a byte boundary, eight at a time and then one at a time; a
// partly filled last byte keeps its unused high bits zero.
template <int kWidth>
uint8_t* pack_width(const uint16_t* codes, size_t count, uint8_t* out) {
    for (; count >= 8; count -= 8, codes += 8, out += kWidth)
        pack_eight<kWidth>(codes, out);
    uint64_t bits = 0;
    uint32_t filled = 0;
    for (size_t index = 0; index < count; ++index) {
        bits |= static_cast<uint64_t>(codes[index]) << filled;
        filled += kWidth;
        store_u64le(out, bits);
        out += filled >> 3;
        bits >>= filled & ~7u;
        filled &= 7;
    }
    return out + (filled != 0);
}

// The next run of up to kRun codes of one width; advances codes, count and out.
template <int kWidth, size_t kRun>
void pack_run(const uint16_t** codes, size_t* count, uint8_t** out) {
    size_t run = *count < kRun ? *count : kRun;
    *out = pack_width<kWidth>(*codes, run, *out);
    *codes += run;
    *count -= run;
}

// A block's codes. A dictionary generation is 3840 codes: 256 of 9 bits (n from 256 to
// 511), 512 of 10, 1024 of 11 and 2048 of 12, the last written at n = 4095, where the
// dictionary starts over. Each of these runs fills whole bytes, so each starts on a byte
// boundary and only the block's last run can end inside a byte.
uint8_t* pack_codes(const uint16_t* codes, size_t count, uint8_t* out) {
    while (count > 0) {
        pack_run<9, 256>(&codes, &count, &out);
        pack_run<10, 512>(&codes, &count, &out);
        pack_run<11, 1024>(&codes, &count, &out);
        pack_run<12, 2048>(&codes, &count, &out);
    }
    return out;
}

// ---- the encoder ----

void check_block_size(size_t size) {
    if (size > kLzwMaxBlockInput)
        throw std::length_error("an LZW block holds at most 65535 bytes, not " +
                                std::to_string(size));
}

class Encoder {
  public:
    Encoder(uint32_t max_probes, LzwParse parse) : max_probes_(max_probes), parse_(parse) {}

    // Encodes one block (at most kLzwMaxBlockInput bytes) into out, which has room for
    // LzwBlockEncoder::room(size) bytes; returns the end.
    uint8_t* encode(const uint8_t* data, size_t size, uint8_t* out) {
        if (size == 0) return out;
        if (codes_.size() < size) codes_.resize(size);  // a block has at most one code a byte
        size_t count = parse_ == LzwParse::look_ahead ? 0 : find_codes_greedy(data, size);
        if (parse_ != LzwParse::greedy) {
            // A code's width follows from its place in the block alone, so fewer codes
            // always take fewer bytes.
            if (other_codes_.size() < size) other_codes_.resize(size);
            size_t other_count = find_codes_look_ahead(data, size);
            if (other_count != 0 && (count == 0 || other_count < count)) {
                codes_.swap(other_codes_);
                count = other_count;
            }
        }
        if (count == 0) count = find_codes_greedy(data, size);
        return pack_codes(codes_.data(), count, out);
    }

  private:
    // The greedy parse into codes_; returns the count.
    size_t find_codes_greedy(const uint8_t* data, size_t size) {
        size_t count = find_codes_hashed(data, size);
        if (count != 0) return count;
        if (!direct_) direct_ = std::make_unique<DirectDictionary>();
        return find_codes_direct(data, size);
    }

    // The longest string the dictionary holds at a position of the block.
    struct Match {
        const uint8_t* end;     // the byte after it
        uint32_t slot;          // its slot
        uint32_t shorter_slot;  // the slot of the string one byte shorter, when there is one
        uint32_t free_slot;     // where the string followed by *end would go
        uint32_t key;           // with this key; 0 when the search for it ran too long
    };

    // Lengthens match as far as the dictionary and the block (ending at end) allow.
    void extend(Match* match, const uint8_t* end) const {
        const HashedDictionary& dictionary = *hashed_;
        while (match->end != end) {
            uint32_t slot = match->slot;
            if (!dictionary.find(&slot, *match->end, max_probes_, &match->free_slot, &match->key))
                return;
            match->shorter_slot = match->slot;
            match->slot = slot;
            ++match->end;
        }
    }

    Match match_at(const uint8_t* at, const uint8_t* end) const {
        Match match{at + 1, single_byte_slot(*at), 0, 0, 0};
        extend(&match, end);
        return match;
    }

    // The look-ahead parse into other_codes_: where the string one byte shorter than the
    // longest match is followed by a match that ends at least two bytes further than the
    // one after the longest, the shorter string is taken. (It spends a code on nothing new,
    // below, so one byte further does not pay: on this machine's files the parse is 1.5 %
    // smaller than greedy with two bytes, 1.1 % with one, 0.9 % with three.) The decoder
    // then adds, as always, the string just written
    // plus the next byte: here that is the longest match, already in the dictionary, so the
    // entry's code is spent on a duplicate that is never written, and nothing new enters the
    // table. The dictionary thus stays unchanged, and the match found after the shorter
    // string is the next step's; after the longest, only the new entry can lengthen the
    // match found from there, and only at that match's end. Returns the count, or 0 when a
    // search that must insert runs too long (the greedy parse is kept then).
    size_t find_codes_look_ahead(const uint8_t* data, size_t size) {
        HashedDictionary& dictionary = *hashed_;
        dictionary.reset();
        uint16_t* code_out = other_codes_.data();
        uint32_t n = kFirstFreeCode;
        const uint8_t* end = data + size;
        const uint8_t* position = data;
        Match current = match_at(position, end);
        while (current.end != end) {
            Match after = match_at(current.end, end);
            bool shorter = false;
            Match after_shorter;
            if (current.end - position >= 2) {
                after_shorter = match_at(current.end - 1, end);
                shorter = after_shorter.end > after.end + 1;
            }
            *code_out++ = static_cast<uint16_t>(
                dictionary.code(shorter ? current.shorter_slot : current.slot));
            const uint8_t* next = shorter ? current.end - 1 : current.end;
            if (n == kResetCode) {
                dictionary.reset();
                n = kFirstFreeCode;
                position = next;
                current = match_at(position, end);
                continue;
            }
            if (shorter) {
                current = after_shorter;
            } else {
                if (current.key == 0) return 0;
                dictionary.insert(current.free_slot, current.key, n);
                current = after;
                extend(&current, end);
            }
            ++n;
            position = next;
        }
        *code_out++ = static_cast<uint16_t>(dictionary.code(current.slot));
        return static_cast<size_t>(code_out - other_codes_.data());
    }

    // The block's codes into codes_; returns their count, or 0 when a search runs too long.
    size_t find_codes_hashed(const uint8_t* data, size_t size) {
        HashedDictionary& dictionary = *hashed_;
        const uint32_t max_probes = max_probes_;
        dictionary.reset();
        uint16_t* code_out = codes_.data();
        uint32_t n = kFirstFreeCode;
        const uint8_t* next = data + 1;
        const uint8_t* end = data + size;
        uint32_t slot = single_byte_slot(data[0]);  // the current string
        while (next != end) {
            uint32_t free_slot;  // where the longer string goes, with its key (0: none)
            uint32_t key;
            uint32_t byte = *next++;
            if (!dictionary.find(&slot, byte, max_probes, &free_slot, &key)) goto no_match;
            if (next == end) break;
            byte = *next++;
            if (!dictionary.find(&slot, byte, max_probes, &free_slot, &key)) goto no_match;
            for (;;) {
                if (next == end) goto last_code;
                byte = *next++;
                if (!dictionary.find(&slot, byte, max_probes, &free_slot, &key)) break;
            }
        no_match:
            if (key == 0) return 0;
            *code_out++ = static_cast<uint16_t>(dictionary.code(slot));
            if (n == kResetCode) {
                dictionary.reset();
                n = kFirstFreeCode;
            } else {
                dictionary.insert(free_slot, key, n);
                ++n;
            }
            slot = single_byte_slot(byte);
        }
    last_code:
        *code_out++ = static_cast<uint16_t>(dictionary.code(slot));
        return static_cast<size_t>(code_out - codes_.data());
    }

    size_t find_codes_direct(const uint8_t* data, size_t size) {
        DirectDictionary& dictionary = *direct_;
        uint16_t* code_out = codes_.data();
        uint32_t n = kFirstFreeCode;
        uint32_t code = data[0];
        for (size_t index = 1; index < size; ++index) {
            uint32_t byte = data[index];
            if (uint32_t longer = dictionary.find(code, byte)) {
                code = longer;
                continue;
            }
            *code_out++ = static_cast<uint16_t>(code);
            if (n == kResetCode) {
                dictionary.clear(n);
                n = kFirstFreeCode;
            } else {
                dictionary.insert(code, byte, n);
                ++n;
            }
            code = byte;
        }
        *code_out++ = static_cast<uint16_t>(code);
        dictionary.clear(n);
        return static_cast<size_t>(code_out - codes_.data());
    }

    uint32_t max_probes_;
    LzwParse parse_;
    std::unique_ptr<HashedDictionary> hashed_ = std::make_unique<HashedDictionary>();
    std::unique_ptr<DirectDictionary> direct_;
    std::vector<uint16_t> codes_;        // of the block being encoded
    std::vector<uint16_t> other_codes_;  // of its look-ahead parse
};

std::vector<uint8_t> encode_block(const uint8_t* data, size_t size, uint32_t max_probes,
                                  LzwParse parse) {
    check_block_size(size);
    Encoder encoder(max_probes, parse);
    std::vector<uint8_t> out(LzwBlockEncoder::room(size));
    uint8_t* end = encoder.encode(data, size, out.data());
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

}  // namespace

struct LzwBlockEncoder::State {
    explicit State(LzwParse parse) : encoder(kMostProbes, parse) {}
    Encoder encoder;
    // One piece's block at a time, so that a file's output is never sized (and zeroed) for
    // the worst case of the whole file.
    std::vector<uint8_t> scratch;
};

LzwBlockEncoder::LzwBlockEncoder(LzwParse parse) : state_(std::make_unique<State>(parse)) {}
LzwBlockEncoder::~LzwBlockEncoder() = default;

uint8_t* LzwBlockEncoder::encode(const uint8_t* data, size_t size, uint8_t* out) {
    check_block_size(size);
    return state_->encoder.encode(data, size, out);
}

std::vector<uint8_t> lzw_encode_block(const uint8_t* data, size_t size, LzwParse parse) {
    return encode_block(data, size, kMostProbes, parse);
}

std::vector<uint8_t> lzw_encode_block_probing(const uint8_t* data, size_t size, uint32_t max_probes,
                                              LzwParse parse) {
    return encode_block(data, size, max_probes < kMostProbes ? max_probes : kMostProbes, parse);
}

std::vector<uint8_t> lzw_encode_file(const uint8_t* data, size_t size, const LzwProgress& progress,
                                     LzwParse parse) {
    std::vector<uint8_t> out;
    lzw_encode_file_append(data, size, &out, progress, parse);
    return out;
}

void LzwBlockEncoder::encode_file_append(const uint8_t* data, size_t size,
                                         std::vector<uint8_t>* out,
                                         const std::function<void(size_t done_bytes)>& progress) {
    std::vector<uint8_t>& scratch = state_->scratch;
    if (scratch.empty()) scratch.resize(room(kLzwPieceBytes));
    out->reserve(out->size() + size / 2 + 16);
    for (size_t start = 0; start < size; start += kLzwPieceBytes) {
        size_t piece = size - start < kLzwPieceBytes ? size - start : kLzwPieceBytes;
        uint8_t* end = state_->encoder.encode(data + start, piece, scratch.data());
        out->insert(out->end(), scratch.data(), end);
        if (progress) progress(start + piece);
    }
}

void lzw_encode_file_append(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
                            const LzwProgress& progress, LzwParse parse) {
    LzwBlockEncoder(parse).encode_file_append(data, size, out, progress);
}
