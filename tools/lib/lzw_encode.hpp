// lzw_encode.hpp: the packer's LZW block encoder (greedy longest match, or per block the
// smaller of that and a look-ahead parse; early width change, reset at 4095), whose blocks
// lzw_unpack_block reads back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The decoder re-positions the file by a 16-bit count of bytes consumed, so no block may
// occupy more than this in the payload. Incompressible input grows by up to half (12-bit
// codes for single bytes), so a caller packing more than about 43000 bytes into one block
// must check the encoded length against it.
constexpr size_t kLzwMaxBlockBytes = 65535;
// The largest input of one block: the decoder's count is 16 bits.
constexpr size_t kLzwMaxBlockInput = 65535;
// Packed file data is cut into pieces of this size, one block each.
constexpr size_t kLzwPieceBytes = 16384;

// The most a block of size input bytes can occupy: every byte its own 12-bit code.
constexpr size_t lzw_worst_case_bytes(size_t size) {
    return size + (size + 1) / 2;
}

// The least a block of size input bytes can occupy, whatever the bytes. The k-th code of a
// block stands for at most k bytes (each new string is an earlier one plus a byte), so n
// codes cover at most n(n+1)/2 bytes, as a run of one byte value does, and no code is
// under 9 bits. Lets the packer refuse a source that can never fit before reading it.
constexpr size_t lzw_best_case_bytes(size_t size) {
    size_t codes = 0;
    while (codes * (codes + 1) / 2 < size)
        ++codes;
    return (codes * 9 + 7) / 8;
}

// How a block is cut into dictionary strings. The decoder reads either; they differ in size
// and in time.
enum class LzwParse : uint8_t {
    // The longest match at every step.
    greedy,
    // Per block, the one of fewer codes of the greedy parse and a look-ahead parse, which
    // ends a string one byte before the longest match where the match that follows then
    // ends at least two bytes further. About three times the encoding time, for 0.7 to
    // 1.8 % less on mixed files.
    smaller_of_two,
    // The look-ahead parse alone (the greedy one where a dictionary search runs too long):
    // for tests and measurements.
    look_ahead,
};

// Encodes size bytes (0 to kLzwMaxBlockInput; std::length_error above) as one block; an
// empty input gives an empty block.
std::vector<uint8_t> lzw_encode_block(const uint8_t* data, size_t size,
                                      LzwParse parse = LzwParse::greedy);
// The same block, with the hashed dictionary's searches cut off after max_probes slots
// past their home slot instead of the usual 254 (larger values count as 254), so that
// tests can send blocks through the plain encoder that takes over from a search that runs
// too long.
std::vector<uint8_t> lzw_encode_block_probing(const uint8_t* data, size_t size, uint32_t max_probes,
                                              LzwParse parse = LzwParse::greedy);
// Encodes one block after another through one dictionary table, allocated once: for a
// caller that streams a file a piece at a time through buffers of its own.
class LzwBlockEncoder {
  public:
    explicit LzwBlockEncoder(LzwParse parse = LzwParse::greedy);
    ~LzwBlockEncoder();
    LzwBlockEncoder(const LzwBlockEncoder&) = delete;
    LzwBlockEncoder& operator=(const LzwBlockEncoder&) = delete;

    // The bytes past a block's end that the packing may overwrite.
    static constexpr size_t kSlack = 8;
    // The room encode needs at out for size input bytes: the block's worst case and the
    // slack.
    static constexpr size_t room(size_t size) { return lzw_worst_case_bytes(size) + kSlack; }
    // Encodes size bytes (0 to kLzwMaxBlockInput; std::length_error above) as one block at
    // out, which has room(size) bytes; returns the block's end.
    uint8_t* encode(const uint8_t* data, size_t size, uint8_t* out);
    // A file's packed data (one block per 16384-byte piece, back to back) appended to out,
    // reporting the input bytes done after each piece: lzw_encode_file_append through this
    // encoder, so that a caller packing many files allocates its tables once.
    void encode_file_append(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
                            const std::function<void(size_t done_bytes)>& progress = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Told the number of input bytes encoded so far, after every piece.
using LzwProgress = std::function<void(size_t done_bytes)>;
// A file's packed data: one block per 16384-byte piece, back to back, all of them through
// one dictionary table allocated once (a block allocates its own).
std::vector<uint8_t> lzw_encode_file(const uint8_t* data, size_t size,
                                     const LzwProgress& progress = {},
                                     LzwParse parse = LzwParse::greedy);
// The same packed data appended to out: for the packer, which lays it straight into the
// payload instead of copying it there afterwards.
void lzw_encode_file_append(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
                            const LzwProgress& progress = {}, LzwParse parse = LzwParse::greedy);

// The least a file's packed data can occupy: lzw_best_case_bytes of each piece.
constexpr uint64_t lzw_best_case_file_bytes(uint64_t size) {
    return size / kLzwPieceBytes * lzw_best_case_bytes(kLzwPieceBytes) +
           lzw_best_case_bytes(static_cast<size_t>(size % kLzwPieceBytes));
}
