// dos_layout.hpp: the numbers DOS itself fixes, in one place for every layer: the MZ
// header's words and how DOS reads its length, paragraphs and pages, the PSP and its
// command tail, and how a memory block is counted. Constants and tiny helpers only: the
// payload, both platforms, the DOS runtime and the tools all read them from here.
#pragma once

#include "platform/compat.hpp"

// Little-endian loads and stores, byte by byte: no record is read by casting a struct.
inline uint16_t load_u16le(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t load_u32le(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline void store_u16le(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}
inline void store_u32le(uint8_t* bytes, uint32_t value) {
    for (int index = 0; index < 4; ++index)
        bytes[index] = static_cast<uint8_t>(value >> (8 * index));
}

namespace dos_layout {

// Real-mode memory comes in 16-byte paragraphs; a segment is a paragraph number.
constexpr uint32_t kParagraphBytes = 16;
// The paragraphs that hold bytes bytes.
constexpr uint32_t paragraphs_for(uint32_t bytes) {
    return (bytes + kParagraphBytes - 1) / kParagraphBytes;
}
// What a memory block of size bytes takes of DOS's arena: whole paragraphs behind the
// one-paragraph header (the MCB) that DOS keeps before every block.
constexpr uint32_t block_bytes(uint32_t size) {
    return paragraphs_for(size) * kParagraphBytes + kParagraphBytes;
}

}  // namespace dos_layout

// The program segment prefix DOS builds before every program it starts.
namespace psp {
constexpr uint16_t kBytes = 0x100;
constexpr uint16_t kParagraphs = kBytes / dos_layout::kParagraphBytes;
constexpr uint16_t kMemoryTop = 0x02;    // the first segment past the program's block
constexpr uint16_t kEnvironment = 0x2C;  // the segment of the environment's copy
constexpr uint16_t kFirstFcb = 0x5C;
constexpr uint16_t kSecondFcb = 0x6C;
constexpr uint16_t kCommandTail = 0x80;  // its length byte, then the characters and a CR
// The tail's characters, behind the length byte and before the CR.
constexpr uint16_t kMaxTailCharacters = 126;
static_assert(kCommandTail + 1 + kMaxTailCharacters + 1 == kBytes);
}  // namespace psp

// The fixed MZ header: each constant below is the byte offset of one 16-bit word in it.
namespace mz {
constexpr uint16_t kFixedHeaderSize = 28;
constexpr uint32_t kPageBytes = 512;
constexpr uint32_t kParagraphBytes = dos_layout::kParagraphBytes;  // of the header area
constexpr uint16_t kSignatureWord = 0;                // "MZ", which DOS also takes as "ZM"
constexpr uint16_t kLastPageBytesWord = 2;            // bytes used in the last page, 0 for all
constexpr uint16_t kPageCountWord = 4;                // 512-byte pages, the last one partly used
constexpr uint16_t kRelocationCountWord = 6;          // 4-byte entries in the relocation table
constexpr uint16_t kHeaderParagraphsWord = 8;         // the header area, where the payload lies
constexpr uint16_t kMinimumExtraParagraphsWord = 10;  // memory beyond the load image
constexpr uint16_t kMaximumExtraParagraphsWord = 12;
constexpr uint16_t kStackSegmentWord = 14;  // relative to the load image
constexpr uint16_t kStackPointerWord = 16;
constexpr uint16_t kChecksumWord = 18;
constexpr uint16_t kInstructionPointerWord = 20;
constexpr uint16_t kCodeSegmentWord = 22;       // relative to the load image
constexpr uint16_t kRelocationOffsetWord = 24;  // where the relocation table begins
constexpr uint16_t kOverlayNumberWord = 26;
static_assert(kOverlayNumberWord + 2 == kFixedHeaderSize);
constexpr uint16_t kRelocationEntryBytes = 4;  // offset and segment words

// True when the header begins with either signature DOS loads as an MZ program.
inline bool has_signature(const uint8_t* header) {
    return (header[kSignatureWord] == 'M' && header[kSignatureWord + 1] == 'Z') ||
           (header[kSignatureWord] == 'Z' && header[kSignatureWord + 1] == 'M');
}

// Sets the two length words of a header to a file of file_bytes bytes, which the caller
// keeps within the 65535 pages the page count can hold.
inline void store_length_words(uint8_t* header, uint32_t file_bytes) {
    store_u16le(header + kLastPageBytesWord, static_cast<uint16_t>(file_bytes % kPageBytes));
    store_u16le(header + kPageCountWord,
                static_cast<uint16_t>((file_bytes + kPageBytes - 1) / kPageBytes));
}

// The file length the two length words give, as DOS reads them: a last-page count of 0
// stands for a whole page, and no pages for no file.
inline uint32_t length_from_words(const uint8_t* header) {
    uint32_t pages = load_u16le(header + kPageCountWord);
    uint32_t last = load_u16le(header + kLastPageBytesWord);
    return pages == 0 ? 0 : (pages - 1) * kPageBytes + (last == 0 ? kPageBytes : last);
}

// The header area's size in bytes (word 8 counts paragraphs).
inline uint32_t header_area_bytes(const uint8_t* header) {
    return static_cast<uint32_t>(load_u16le(header + kHeaderParagraphsWord)) * kParagraphBytes;
}
}  // namespace mz
