// lzw.cpp: the payload's LZW block decoder, and the plain chain-walking form it is checked
// against.
//
// Codes are 9 to 12 bits, least significant bit first. The decoder starts with the 256
// single bytes as codes 0-255 and adds one entry per code after the first: the previous
// code's string plus the first byte of the current one. Widths change one code early:
// when the next free code reaches 511, 1023 or 2047 the following code is one bit wider,
// and when it reaches 4095 the dictionary starts over (next code 256, 9 bits, no previous
// code). A code equal to the next free code is the previous string plus its own first
// byte (the string that is being defined).
//
// Input comes through a static 8194-byte window: 8192 bytes plus two look-ahead bytes, so
// the up to three bytes a code spans are always in the window. When the index passes
// 8192 the two look-ahead bytes move to the front and 8192 more are read behind them. The
// file is read ahead freely (up to a run's limit); at the end one seek puts it on the byte
// after the block (block start + bytes consumed, counted in 16 bits). A run of blocks keeps
// the window from one block to the next: the next block starts at the window byte after
// the last one's (a partly used byte counts whole), so the file is read once, and the one
// seek comes at the run's end, or not at all when the reads ended right after the last
// block.
//
// Two ways to produce a string, with the same results:
//  - chained: each entry holds (prefix code, last byte, length); a string is written
//    from its end by following the prefix links. This needs nothing but the dictionary.
//  - positioned: the destination is never rewritten, so each entry's string stays where
//    it was first produced. An entry holds (position in the destination, length), and a
//    string is one forward copy out of the destination's earlier bytes. A new entry is
//    the previous string plus one byte, and that byte is the first of the current string,
//    which follows the previous one directly: the new entry is simply (previous string's
//    position, previous length + 1).
// Both take the same 24576-byte dictionary, so allocation behaves identically.
//
// Damaged input never leads outside the destination's first count bytes or outside the
// dictionary: a code above the next free code, a code equal to it with no previous code,
// a string longer than the room left, and a code that needs bytes the reads did not
// deliver each end the block with kLzwDamaged.
#include "payload/lzw.hpp"

#include "payload/container.hpp"

namespace {

constexpr uint16_t kWindowInputBytes = 8192;  // refill step; the last 2 window bytes look ahead
constexpr uint16_t kEntryBytes = 6;
constexpr uint16_t kSingleByteCodes = 256;
constexpr uint16_t kFirstLimit = 512;
constexpr uint16_t kLastLimit = 4096;
constexpr uint16_t kFirstWidth = 9;

// Chained entry fields, 16 bits each, at these offsets within an entry.
constexpr uint16_t kFieldPrefix = 0;     // prefix code, -1 for single bytes
constexpr uint16_t kFieldCharacter = 2;  // the string's last byte
constexpr uint16_t kFieldLength = 4;     // bytes in the string

static_assert(4096 * kEntryBytes == kLzwDictionaryBytes);

// The window and a few bytes more, so that a code's bytes can be read as one 32-bit word at
// any index below 8192, and on the host (kFarWideStrings) as one 64-bit word, which holds
// four codes of any width (the bytes past the window are never counted as delivered).
constexpr uint16_t kWindowSlackBytes = kFarWideStrings ? 8 : 2;
uint8_t g_window[kLzwWindowBytes + kWindowSlackBytes];
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are read as little-endian words");

// The input side of one block: window position, bit position, and how much of the
// window holds bytes that reads really delivered.
struct CodeReader {
    FileHandle handle;
    uint16_t index;          // current byte in the window
    uint16_t bit_offset;     // bits of that byte already used, 0 to 7
    uint16_t consumed_base;  // bytes moved out of the window by refills, modulo 65536
    uint16_t valid_bytes;    // window bytes from position 0 that the reads filled
    uint16_t checked_end;    // below this index a code needs neither a refill nor a test
    int32_t unread;          // bytes the reads may still take; negative: no limit
};

// The index below which all three bytes a code can span were delivered and no refill is
// due: 8192 for a full window.
uint16_t checked_end_of(uint16_t valid_bytes) {
    return valid_bytes > 2 ? static_cast<uint16_t>(valid_bytes - 2) : 0;
}

// Bytes a read delivered; a failed read delivered none.
uint16_t delivered(int32_t result) {
    return result > 0 ? static_cast<uint16_t>(result) : 0;
}

// Reads up to count bytes into the window at offset, but no more than unread when that is
// not negative; returns the bytes delivered.
uint16_t read_window(FileHandle handle, int32_t unread, uint16_t offset, uint16_t count) {
    if (unread >= 0 && unread < count) count = static_cast<uint16_t>(unread);
    return delivered(payload_read(handle, g_window + offset, count));
}

// A fresh window read at the handle's position; limit as for unread.
void reader_start(CodeReader* reader, FileHandle handle, int32_t limit) {
    reader->handle = handle;
    reader->index = 0;
    reader->bit_offset = 0;
    reader->consumed_base = 0;
    uint16_t got = read_window(handle, limit, 0, kLzwWindowBytes);
    reader->valid_bytes = got;
    reader->checked_end = checked_end_of(got);
    reader->unread = limit >= 0 ? limit - got : limit;
}

// Moves the look-ahead bytes to the front and reads the next 8192 behind them; returns the
// bytes the read delivered. Takes and returns plain numbers so that the reader's state
// never has its address taken: the destination is written through byte pointers, and the
// compiler would otherwise reload that state after every byte.
uint16_t refill_window(FileHandle handle, int32_t unread) {
    g_window[0] = g_window[kWindowInputBytes];
    g_window[1] = g_window[kWindowInputBytes + 1];
    return read_window(handle, unread, 2, kWindowInputBytes);
}

// The new bytes count as delivered only when they continue delivered bytes without a gap.
inline void reader_refill(CodeReader* reader) {
    uint16_t carried = reader->valid_bytes > kWindowInputBytes
                           ? static_cast<uint16_t>(reader->valid_bytes - kWindowInputBytes)
                           : 0;
    reader->consumed_base = static_cast<uint16_t>(reader->consumed_base + kWindowInputBytes);
    reader->index = static_cast<uint16_t>(reader->index - kWindowInputBytes);
    uint16_t got = refill_window(reader->handle, reader->unread);
    if (reader->unread >= 0) reader->unread -= got;
    reader->valid_bytes = carried == 2 ? static_cast<uint16_t>(carried + got) : carried;
    reader->checked_end = checked_end_of(reader->valid_bytes);
}

// The reader at or past checked_end: refills the window when it is used up. False when the
// next code of width bits needs a byte the reads did not deliver.
inline bool reader_window_end(CodeReader* reader, uint16_t width) {
    if (reader->index >= kWindowInputBytes) reader_refill(reader);
    // A full window holds every byte a code below index 8192 can need; only a short read
    // makes the test necessary.
    uint16_t needed =
        static_cast<uint16_t>(reader->index + ((reader->bit_offset + width + 7) >> 3));
    return reader->valid_bytes == kLzwWindowBytes || needed <= reader->valid_bytes;
}

// Reads the next code of width bits (masked with mask = limit - 1). False when the code
// needs a byte the reads did not deliver.
[[gnu::always_inline]] inline bool reader_next(CodeReader* reader, uint16_t width, uint16_t mask,
                                               uint16_t* code) {
    // One test on the usual path: below checked_end the window is neither used up nor short
    // of the up to three bytes a code spans.
    if (reader->index >= reader->checked_end && !reader_window_end(reader, width)) return false;
    uint16_t bit_offset = reader->bit_offset;
    uint16_t index = reader->index;
    // The format takes (b0 >> offset) | (b1 << (8 - offset)) | (b2 << (16 - offset)) in 16
    // bits. The mask keeps at most 12 bits and the offset is at most 7, so that is bits
    // offset to offset + 11 of the bytes from index read as one little-endian number.
    uint32_t bytes;
    __builtin_memcpy(&bytes, g_window + index, sizeof bytes);
    *code = static_cast<uint16_t>((bytes >> bit_offset) & mask);
    uint16_t sum = static_cast<uint16_t>(bit_offset + width);
    reader->index = static_cast<uint16_t>(index + (sum >> 3));
    reader->bit_offset = static_cast<uint16_t>(sum & 7);
    return true;
}

// Bytes of the block consumed so far; a partly used last byte counts whole.
uint16_t reader_consumed(const CodeReader& reader) {
    return static_cast<uint16_t>(reader.consumed_base + reader.index +
                                 (reader.bit_offset != 0 ? 1 : 0));
}

uint16_t entry_offset(uint16_t code, uint16_t field) {
    return static_cast<uint16_t>(code * kEntryBytes + field);
}

// Chained: writes the string of code (length bytes, every link valid) ending just before
// end, from its last byte backwards. Returns its first byte.
inline uint8_t write_chain(FarBlock dictionary, FarBlock destination, uint16_t code,
                           uint16_t length, uint16_t end) {
    uint8_t character = 0;
    for (uint16_t written = 0; written < length; ++written) {
        character =
            static_cast<uint8_t>(far_load_u16(dictionary, entry_offset(code, kFieldCharacter)));
        far_store_u8(destination, static_cast<uint16_t>(end - 1 - written), character);
        code = far_load_u16(dictionary, entry_offset(code, kFieldPrefix));
    }
    return character;
}

// The blocks come by value and the reader state is copied in and out, for the reason given
// at refill_window: nothing the loops keep may be reachable through a pointer.

// The chained decoding loop. Returns the check that failed (none when all count bytes
// were decoded) and leaves the bytes decoded in *decoded.
LzwFault decode_chained(CodeReader* reader_state, FarBlock dictionary, FarBlock destination,
                        uint16_t count, uint16_t* decoded) {
    CodeReader local_reader = *reader_state;
    CodeReader* reader = &local_reader;
    for (uint16_t code = 0; code < kSingleByteCodes; ++code) {
        far_store_u16(dictionary, entry_offset(code, kFieldPrefix), 0xFFFF);
        far_store_u16(dictionary, entry_offset(code, kFieldCharacter), code);
        far_store_u16(dictionary, entry_offset(code, kFieldLength), 1);
    }
    uint16_t next_code = kSingleByteCodes;
    uint16_t limit = kFirstLimit;
    uint16_t width = kFirstWidth;
    int16_t previous_code = -1;
    uint16_t previous_length = 0;
    uint16_t output = 0;
    LzwFault fault = LzwFault::none;

    while (output < count) {
        uint16_t code;
        if (!reader_next(reader, width, static_cast<uint16_t>(limit - 1), &code)) {
            fault = LzwFault::input_ended;
            break;
        }
        uint16_t room = static_cast<uint16_t>(count - output);
        uint16_t length;
        uint8_t first_byte;
        if (code < next_code) {
            length = code < kSingleByteCodes
                         ? 1
                         : far_load_u16(dictionary, entry_offset(code, kFieldLength));
            if (length > room) {
                fault = LzwFault::string_too_long;
                break;
            }
            first_byte = write_chain(dictionary, destination, code, length,
                                     static_cast<uint16_t>(output + length));
        } else {
            // Only the code being defined may follow the last one defined.
            if (code != next_code || previous_code < 0) {
                fault = LzwFault::undefined_code;
                break;
            }
            length = static_cast<uint16_t>(previous_length + 1);
            if (length > room) {
                fault = LzwFault::string_too_long;
                break;
            }
            first_byte =
                write_chain(dictionary, destination, static_cast<uint16_t>(previous_code),
                            previous_length, static_cast<uint16_t>(output + previous_length));
            far_store_u8(destination, static_cast<uint16_t>(output + previous_length), first_byte);
        }
        output = static_cast<uint16_t>(output + length);

        if (previous_code >= 0) {
            far_store_u16(dictionary, entry_offset(next_code, kFieldPrefix),
                          static_cast<uint16_t>(previous_code));
            far_store_u16(dictionary, entry_offset(next_code, kFieldCharacter), first_byte);
            far_store_u16(dictionary, entry_offset(next_code, kFieldLength),
                          static_cast<uint16_t>(previous_length + 1));
            next_code = static_cast<uint16_t>(next_code + 1);
            if (next_code == limit - 1) {
                width = static_cast<uint16_t>(width + 1);
                limit = static_cast<uint16_t>(limit * 2);
                if (limit > kLastLimit) {
                    next_code = kSingleByteCodes;
                    limit = kFirstLimit;
                    width = kFirstWidth;
                    code = 0xFFFF;  // forgotten: the next code has no previous
                }
            }
        }
        previous_code = static_cast<int16_t>(code);
        previous_length = length;
    }
    *reader_state = local_reader;
    *decoded = output;
    return fault;
}

// A positioned entry is one 32-bit number, read and written whole: the position in its low
// 16 bits, the length in its high 16. Entries are 4 bytes apart, so that the offset is a
// shift; they use the first 16384 bytes of the same dictionary block.
constexpr uint16_t kPositionedEntryBytes = 4;

// On the host, the entry of a single byte before the byte has been written in the
// destination, and of a code not yet defined: it reads as a string too long for the fast
// loop, which copies single bytes like other strings.
constexpr uint32_t kNoShortString = 0xFFFFFFFF;
constexpr uint32_t kLongestShortString = uint32_t{16} << 16 | 0xFFFF;

uint16_t positioned_entry(uint16_t code) {
    // Codes are below 4096. On the host, saying so with a mask (and the dictionary's size,
    // at decode_positioned) lets the compiler drop the accessors' range checks on entries.
    if constexpr (kFarWideStrings) code &= kLastLimit - 1;
    return static_cast<uint16_t>(code * kPositionedEntryBytes);
}

// A code width as a type, so that the fast loop's shifts and masks are constants.
template <size_t kValue>
struct CodeWidth {
    static constexpr size_t kBits = kValue;
};

// The host's fast loop (kFarWideStrings), called by decode_positioned between codes:
// defined codes whose strings are at most 16 bytes long, and the code being defined when
// its string is, each one 16-byte move (far_move_short_string), away from the block's end,
// from the window's end and from a change of width, so that a code needs no test but that
// of its entry. It stops before the first code that is anything else (a long string, a
// damaged code), leaving it unread, and the general loop goes on from there with the same
// state. A single byte is copied from where it was last written like any other string, so
// its entry is the marker until the loop has written it once in the block; the entries of
// codes not yet defined are the marker too (mark_undefined_codes), so that the one test of
// the entry also finds a code at or above the next free one. Codes are taken four at a
// time from one 64-bit load of the window: 7 bits of offset and four codes of at most 12
// bits fit in its 64.
//
// Entry assumptions (decode_positioned's inner loop, after a code that added an entry):
//  - the destination's far_move_short_string may write 16 bytes at any output up to
//    short_strings_end, and short_strings_end + 16 <= count <= far_size(destination);
//  - the dictionary is at least kLzwDictionaryBytes; every positioned entry below
//    *next_code_state is either kNoShortString (a single byte not yet written) or
//    (position, length) of a string written before *output_state (so that its source and
//    the 16 bytes from there are bytes of the destination at or before the output), and
//    every entry from *next_code_state up to mask is kNoShortString;
//  - *previous_start_state and *previous_length_state are the string just written, and
//    *next_code_state, below mask, the code its entry will take;
//  - width and mask are those of the next code (mask = 2^width - 1, at most 4095), and the
//    reader's index and bit offset point at it; below reader->checked_end the window holds
//    the bytes a code can span, and g_window has 8 bytes from any index below 8192 for the
//    64-bit load.
// On return the same holds for the first code not taken, and *next_code_state is at most
// mask - 1, so the entry that changes the width is always the general loop's.
[[gnu::always_inline]] inline void decode_short_strings(
    CodeReader* reader, FarBlock dictionary, FarBlock destination, uint16_t short_strings_end,
    uint16_t width, uint16_t mask, uint16_t* output_state, uint16_t* previous_start_state,
    uint16_t* previous_length_state, uint16_t* next_code_state) {
    if (mask >= kLastLimit || far_size(dictionary) < kLzwDictionaryBytes) __builtin_unreachable();
    static_assert(!kFarWideStrings || kWindowSlackBytes >= 8, "the 64-bit load below 8192");
    size_t output = *output_state;
    size_t next_code = *next_code_state;
    // The reader's place as one count of bits from the window's start.
    size_t bits = reader->index * size_t{8} + reader->bit_offset;
    const size_t checked_bits = reader->checked_end * size_t{8};
    // The entry the next code adds: the previous string's position, and its length + 1.
    size_t new_entry = *previous_start_state | ((*previous_length_state + size_t{1}) << 16);

    // The entry's string put at the output, the new entry added as code next_code + slot
    // (the caller moves next_code on), and the output moved on; the string is at most 16
    // bytes long, written before the output (or being defined). The dictionary's size is
    // said again here: the link-time optimised build otherwise keeps the store's range check.
    auto add_string = [&](size_t entry, size_t slot) __attribute__((always_inline)) {
        size_t added = next_code + slot;
        if (added >= kLastLimit - 1 || far_size(dictionary) < kLzwDictionaryBytes)
            __builtin_unreachable();
        far_store_u32(dictionary, static_cast<FarOffset>(added * kPositionedEntryBytes),
                      static_cast<uint32_t>(new_entry));
        size_t length = entry >> 16;
        new_entry = output + (length << 16) + (size_t{1} << 16);
        output += length;
    };
    // One code of a run, the slot-th of its group of four: false (nothing changed) when its
    // entry is not a short string's.
    auto take = [&](size_t code, size_t slot) __attribute__((always_inline))->bool {
        // Entries lie in the dictionary (decode_positioned has its size): codes are masked.
        if (code > mask) __builtin_unreachable();
        size_t entry =
            far_load_u32(dictionary, static_cast<FarOffset>(code * kPositionedEntryBytes));
        if (entry > kLongestShortString) [[unlikely]]
            return false;
        far_move_short_string(destination, static_cast<FarOffset>(entry & 0xFFFF),
                              static_cast<FarOffset>(output));
        add_string(entry, slot);
        return true;
    };
    // A code of a run whose entry is not a short string's: a single byte's first, or the code
    // being defined; false (nothing changed) for anything else, which is the general loop's.
    auto take_unusual = [&](size_t code) -> bool {
        if (code > mask || next_code >= kLastLimit - 1) __builtin_unreachable();
        size_t entry;
        if (code < kSingleByteCodes) {
            // A single byte not yet written in this block: written here, and its entry from
            // now on points at it.
            far_store_u8(destination, static_cast<FarOffset>(output), static_cast<uint8_t>(code));
            entry = output | (size_t{1} << 16);
            far_store_u32(dictionary, static_cast<FarOffset>(code * kPositionedEntryBytes),
                          static_cast<uint32_t>(entry));
        } else if (code == next_code && new_entry <= kLongestShortString) {
            // The code being defined: the previous string and its own first byte, which the
            // move does not have yet (the previous string ends where this one starts).
            entry = new_entry;
            size_t from = entry & 0xFFFF;
            far_move_short_string(destination, static_cast<FarOffset>(from),
                                  static_cast<FarOffset>(output));
            far_store_u8(destination, static_cast<FarOffset>(output + (entry >> 16) - 1),
                         far_load_u8(destination, static_cast<FarOffset>(from)));
        } else {
            // A long string, or a code above the next free one.
            return false;
        }
        add_string(entry, 0);
        ++next_code;
        return true;
    };
    // The window's 64 bits from the byte of bits on, shifted so that its first code is at
    // bit 0.
    auto word_at = [](size_t place) __attribute__((always_inline))->uint64_t {
        uint64_t word;
        __builtin_memcpy(&word, g_window + (place >> 3), sizeof word);
        return word >> (place & 7);
    };

    // The codes of one run, all of kWidth bits (a constant, so that the shifts and the mask
    // are too), counted down in codes; false when a code was not taken.
    auto take_run = [&](auto width_constant, size_t& codes) __attribute__((always_inline))->bool {
        constexpr size_t kWidth = decltype(width_constant)::kBits;
        constexpr size_t kMask = (size_t{1} << kWidth) - 1;
        for (; codes >= 4; codes -= 4) {
            uint64_t word = word_at(bits);
            if (!take(word & kMask, 0)) return false;
            if (!take((word >> kWidth) & kMask, 1))
                return bits += kWidth, next_code += 1, codes -= 1, false;
            if (!take((word >> (2 * kWidth)) & kMask, 2))
                return bits += 2 * kWidth, next_code += 2, codes -= 2, false;
            if (!take((word >> (3 * kWidth)) & kMask, 3))
                return bits += 3 * kWidth, next_code += 3, codes -= 3, false;
            bits += 4 * kWidth;
            next_code += 4;
        }
        for (; codes != 0; --codes) {
            if (!take(word_at(bits) & kMask, 0)) return false;
            bits += kWidth;
            ++next_code;
        }
        return true;
    };

    // Runs of codes, each as long as nothing can stop it: every code of a run starts below
    // checked_end, leaves the width alone (the general loop's next_code == mask) and finds
    // 16 bytes of room. A run that ends only because that bound was reached is followed by
    // the next one here, not by a pass of the general loop (small blocks have many).
    while (bits < checked_bits && output <= short_strings_end) {
        size_t codes = (checked_bits - bits + width - 1) / width;
        size_t room = (short_strings_end - output) / 16u + 1;
        if (codes > room) codes = room;
        if (codes > mask - 1u - next_code) codes = mask - 1u - next_code;
        if (codes == 0) break;
        // Each code's string goes at most 16 bytes further than the one before it.
        far_reserve(destination, static_cast<FarOffset>(output),
                    static_cast<uint32_t>(codes * 16u));
        for (;;) {
            bool whole;
            switch (width) {
                case 9:
                    whole = take_run(CodeWidth<9>{}, codes);
                    break;
                case 10:
                    whole = take_run(CodeWidth<10>{}, codes);
                    break;
                case 11:
                    whole = take_run(CodeWidth<11>{}, codes);
                    break;
                default:
                    whole = take_run(CodeWidth<12>{}, codes);
                    break;
            }
            if (whole) break;
            // The run stopped at one of its codes whose entry is not a short string's; the
            // run's bounds hold for it and the codes after it.
            if (!take_unusual(word_at(bits) & mask)) goto done;
            bits += width;
            if (--codes == 0) break;
        }
    }
done:
    reader->index = static_cast<uint16_t>(bits >> 3);
    reader->bit_offset = static_cast<uint16_t>(bits & 7);
    *output_state = static_cast<uint16_t>(output);
    *previous_start_state = static_cast<uint16_t>(new_entry);
    *previous_length_state = static_cast<uint16_t>((new_entry >> 16) - 1);
    *next_code_state = static_cast<uint16_t>(next_code);
}

// 64 entries' worth of markers (kNoShortString).
struct UndefinedEntries {
    uint8_t bytes[64 * kPositionedEntryBytes];
    constexpr UndefinedEntries() : bytes{} {
        for (uint16_t at = 0; at < sizeof bytes; ++at)
            bytes[at] = static_cast<uint8_t>(kNoShortString >> (at % 4 * 8));
    }
};
constexpr UndefinedEntries kUndefinedEntries;

// On the host, the entries of the codes from first up to end read as the marker until they
// are defined: the fast loop's one test of a code's entry then also finds a code above the
// next free one. Done for the codes a width adds when the generation reaches it, so that a
// small block marks no more than it can use. Widths add 256 codes or a multiple of 64, each
// 64 one copy of the markers (a fill of that size is a library call that takes about one
// instruction a byte).
inline void mark_undefined_codes(FarBlock dictionary, uint16_t first, uint16_t end) {
    if constexpr (kFarWideStrings) {
        for (uint16_t code = first; code < end; code = static_cast<uint16_t>(code + 64))
            far_copy_in(dictionary, positioned_entry(code), kUndefinedEntries.bytes,
                        sizeof kUndefinedEntries.bytes);
    }
}

// A single byte written by the general loop at output: on the host, the fast loop copies
// it from there from now on.
inline void note_single_byte(FarBlock dictionary, uint16_t code, uint16_t output) {
    if constexpr (kFarWideStrings)
        far_store_u32(dictionary, positioned_entry(code), output | (uint32_t{1} << 16));
}

// The positioned decoding loop: the same codes, checks and results as decode_chained, laid
// out for speed. Each pass of the outer loop is one generation of the dictionary, from a
// reset to the next: its first code has no previous code, so it must be a single byte and
// adds no entry; every later code has a previous one and adds an entry, which keeps that
// test out of the inner loop.
[[gnu::always_inline]] inline LzwFault decode_positioned(CodeReader* reader_state,
                                                         FarBlock dictionary, FarBlock destination,
                                                         uint16_t count, uint16_t* decoded) {
    CodeReader local_reader = *reader_state;
    CodeReader* reader = &local_reader;
    uint16_t output = 0;
    LzwFault fault = LzwFault::none;
    // Up to here a string of 16 bytes or fewer always fits, with the 15 bytes after it not
    // yet decoded. Inner-loop outputs are at least 1, so 0 stands for nowhere.
    const uint16_t short_strings_end = count > 16 ? static_cast<uint16_t>(count - 16) : 0;
    if constexpr (kFarWideStrings) {
        // lzw_run_begin allocated it so (see positioned_entry).
        if (far_size(dictionary) < kLzwDictionaryBytes) __builtin_unreachable();
        // No single byte has been written in this destination yet.
        far_fill(dictionary, 0, 0xFF, kSingleByteCodes * kPositionedEntryBytes);
    }

    while (output < count) {
        uint16_t code;
        if (!reader_next(reader, kFirstWidth, kFirstLimit - 1, &code)) {
            fault = LzwFault::input_ended;
            break;
        }
        // A code at or above the next free code (256) has nothing before it to build on.
        if (code >= kSingleByteCodes) {
            fault = LzwFault::undefined_code;
            break;
        }
        far_store_u8(destination, output, static_cast<uint8_t>(code));
        note_single_byte(dictionary, code, output);
        uint16_t previous_start = output;  // where the previous string was written
        uint16_t previous_length = 1;
        output = static_cast<uint16_t>(output + 1);
        uint16_t next_code = kSingleByteCodes;
        uint16_t mask = kFirstLimit - 1;  // the width's largest code; mask - 1 ends the width
        uint16_t width = kFirstWidth;
        mark_undefined_codes(dictionary, kSingleByteCodes, kFirstLimit);

        if constexpr (kFarCodeLoop) {
            // The platform's loop takes the generation's codes; it stops where this one
            // must act: the window's end, a damaged code, the block's or the generation's
            // end.
            far_store_u32(dictionary, positioned_entry(next_code),
                          previous_start | (static_cast<uint32_t>(previous_length + 1) << 16));
            FarCodeRun run;
            run.width = kFirstWidth;
            run.mask = kFirstLimit - 1;
            run.width_end = (kFirstLimit - 1) * kPositionedEntryBytes;
            run.output = output;
            run.room = static_cast<uint16_t>(count - output);
            run.next_entry = positioned_entry(next_code);
            run.once = 0;
            for (;;) {
                run.bits = reader->index * 8u + reader->bit_offset;
                run.checked_bits = reader->checked_end * 8u;
                FarCodesEnd end = far_decode_codes(&run, dictionary, destination, g_window);
                reader->index = static_cast<uint16_t>(run.bits >> 3);
                reader->bit_offset = static_cast<uint16_t>(run.bits & 7);
                output = run.output;
                if (end == FarCodesEnd::window_end) {
                    if (!reader_window_end(reader, static_cast<uint16_t>(run.width))) {
                        fault = LzwFault::input_ended;
                        goto done;
                    }
                    run.once = 1;
                    continue;
                }
                if (end == FarCodesEnd::undefined_code) fault = LzwFault::undefined_code;
                if (end == FarCodesEnd::too_long) fault = LzwFault::string_too_long;
                if (fault != LzwFault::none) goto done;
                break;
            }
            continue;
        }
        while (output < count) {
            if (!reader_next(reader, width, mask, &code)) {
                fault = LzwFault::input_ended;
                goto done;
            }
            uint16_t room = static_cast<uint16_t>(count - output);
            uint16_t length;
            if (code < kSingleByteCodes) {
                length = 1;
                far_store_u8(destination, output, static_cast<uint8_t>(code));
                note_single_byte(dictionary, code, output);
            } else if (code < next_code) {
                uint32_t entry = far_load_u32(dictionary, positioned_entry(code));
                length = static_cast<uint16_t>(entry >> 16);
                if (length > room) {
                    fault = LzwFault::string_too_long;
                    goto done;
                }
                // The entry's string ends before output, so the two ranges never overlap.
                far_copy_within(destination, static_cast<uint16_t>(entry), output, length);
            } else {
                // Only the code being defined may follow the last one defined: the
                // previous string and its own first byte.
                if (code != next_code) {
                    fault = LzwFault::undefined_code;
                    goto done;
                }
                length = static_cast<uint16_t>(previous_length + 1);
                if (length > room) {
                    fault = LzwFault::string_too_long;
                    goto done;
                }
                // The previous string ends exactly where this one starts.
                far_copy_within(destination, previous_start, output, previous_length);
                far_store_u8(destination, static_cast<uint16_t>(output + previous_length),
                             far_load_u8(destination, previous_start));
            }
            // The new entry is the previous string plus this one's first byte, which
            // follows it directly.
            far_store_u32(dictionary, positioned_entry(next_code),
                          previous_start | (static_cast<uint32_t>(previous_length + 1) << 16));
            previous_start = output;
            previous_length = length;
            output = static_cast<uint16_t>(output + length);
            next_code = static_cast<uint16_t>(next_code + 1);
            if (next_code == mask) {
                if (mask == kLastLimit - 1) break;  // 4095: the dictionary starts over
                width = static_cast<uint16_t>(width + 1);
                mask = static_cast<uint16_t>(mask * 2 + 1);
                mark_undefined_codes(dictionary, static_cast<uint16_t>(mask / 2 + 1),
                                     static_cast<uint16_t>(mask + 1));
            }
            if constexpr (kFarWideStrings)
                decode_short_strings(reader, dictionary, destination, short_strings_end, width,
                                     mask, &output, &previous_start, &previous_length, &next_code);
        }
    }
done:
    *reader_state = local_reader;
    *decoded = output;
    return fault;
}

// How a block's strings are produced (see the top of the file).
enum class Strings : uint8_t {
    positioned,  // one forward copy out of the destination per code: the installer's
    chained,     // each written backwards along its prefix links: the oracle
};
// Whether a damaged block says which check failed and where.
enum class Faults : uint8_t {
    unreported,  // only the result: the installer's pieces
    reported,    // *report filled: the tools, tests and fuzzers
};

// The next block of a run, by either decoder; with Faults::reported, a damaged block leaves
// in *report which check failed and where.
template <Strings kStrings, Faults kFaults>
int16_t run_block(LzwBlockRun* run, const FarBlock& destination, uint16_t count,
                  LzwFaultReport* report) {
    if (count == 0) return 0;
    CodeReader reader;
    if (!run->window_read) {
        // The position is asked for at the first block only, so that a count of 0 asks
        // DOS for nothing.
        run->start = dos_tell(run->handle);
        if (run->start < 0) {
            if constexpr (kFaults == Faults::reported)
                *report = LzwFaultReport{LzwFault::no_position, 0, 0};
            return kLzwDamaged;
        }
        run->next_block = run->start;
        reader_start(&reader, run->handle, run->unread);
        run->window_read = true;
    } else {
        // The block begins at the window byte where the last one ended; the bytes before it
        // count against this block's consumption from below, so that it comes out as if the
        // window had been read at the block's start.
        reader.handle = run->handle;
        reader.index = run->index;
        reader.bit_offset = 0;
        reader.consumed_base = static_cast<uint16_t>(0 - run->index);
        reader.valid_bytes = run->valid_bytes;
        reader.checked_end = checked_end_of(run->valid_bytes);
        reader.unread = run->unread;
    }
    uint16_t decoded;
    LzwFault fault =
        kStrings == Strings::chained
            ? decode_chained(&reader, run->dictionary, destination, count, &decoded)
            : decode_positioned(&reader, run->dictionary, destination, count, &decoded);
    // The block's consumption is counted in 16 bits, as the seek after it is (above).
    uint16_t consumed = reader_consumed(reader);
    run->next_block += consumed;
    run->index = static_cast<uint16_t>(reader.index + (reader.bit_offset != 0 ? 1 : 0));
    run->valid_bytes = reader.valid_bytes;
    run->unread = reader.unread;
    if (fault == LzwFault::none) return static_cast<int16_t>(count);
    if constexpr (kFaults == Faults::reported) *report = LzwFaultReport{fault, decoded, consumed};
    return kLzwDamaged;
}

// One block is a run of one. The report is none unless the block is damaged: it is set
// here rather than judged from the result, which for counts 65534 and 65535 reads like a
// failure's.
template <Strings kStrings, Faults kFaults>
int16_t unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count,
                     LzwFaultReport* report) {
    if constexpr (kFaults == Faults::reported) *report = LzwFaultReport{LzwFault::none, 0, 0};
    LzwBlockRun run;
    int16_t begun = lzw_run_begin(&run, handle, -1);
    if (begun != 0) return begun;
    int16_t result = run_block<kStrings, kFaults>(&run, destination, count, report);
    lzw_run_end(&run);
    // The count as a signed 16-bit result: a block of 32768 bytes or more reads negative;
    // callers that need such blocks compare with count (lzw_block_complete).
    return result;
}

}  // namespace

int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count) {
    return unpack_block<Strings::positioned, Faults::unreported>(handle, destination, count,
                                                                 nullptr);
}

int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count,
                         LzwFaultReport* fault) {
    LzwFaultReport unused;
    return unpack_block<Strings::positioned, Faults::reported>(handle, destination, count,
                                                               fault ? fault : &unused);
}

int16_t lzw_unpack_block_chained(FileHandle handle, const FarBlock& destination, uint16_t count,
                                 LzwFaultReport* fault) {
    LzwFaultReport unused;
    return unpack_block<Strings::chained, Faults::reported>(handle, destination, count,
                                                            fault ? fault : &unused);
}

int16_t lzw_run_begin(LzwBlockRun* run, FileHandle handle, int32_t limit) {
    if (!far_alloc(&run->dictionary, kLzwDictionaryBytes)) {
        dos_write_stdout("Unpack: out of memory !!!\n");
        return kLzwOutOfMemory;
    }
    run->handle = handle;
    run->limit = limit;
    run->unread = limit;
    run->window_read = false;
    return 0;
}

int16_t lzw_run_block(LzwBlockRun* run, const FarBlock& destination, uint16_t count) {
    return run_block<Strings::positioned, Faults::unreported>(run, destination, count, nullptr);
}

void lzw_run_end(LzwBlockRun* run) {
    // With a limit the reads ended at start + limit - unread; good data ends right there.
    if (run->window_read &&
        (run->limit < 0 || run->start + (run->limit - run->unread) != run->next_block))
        dos_seek_start(run->handle, run->next_block);
    far_free(&run->dictionary);
}
