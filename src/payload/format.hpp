// format.hpp: the payload's on-disk layout, shared by the stub (loads) and the packer (stores).
//
// The payload lies in the MZ header area, directly behind the relocation table:
//   InstallHeader (356 bytes), text block (one LZW block of text_size bytes),
//   revision table (one LZW block of revision_count * 22 bytes, only when revision_count != 0),
//   file entries (FileRecord + its stored_size data bytes), end record (FileRecord, size 0).
// All numbers are little-endian and are read byte by byte (dos_layout.hpp), never by
// casting a struct.
#pragma once

#include "platform/compat.hpp"
#include "platform/dos_layout.hpp"

// The installer's title constant: an 8-byte marker, then the 40-character text a packer
// centres a product's title in. The stub holds it exactly once, so a packer finds it there.
namespace title_block {
constexpr uint16_t kMarkerBytes = 8;
constexpr uint16_t kTextBytes = 40;
constexpr char kMarker[] = "INSTUBT:";
static_assert(sizeof kMarker == kMarkerBytes + 1);
}  // namespace title_block

constexpr uint16_t kInstallMagic = 0x1959;
constexpr uint16_t kInstallMagic2 = 0x6431;
constexpr int16_t kMaxVariants = 4;
constexpr uint16_t kNameBytes = 13;  // 8.3 name and its NUL
constexpr uint16_t kDefaultDirBytes = 80;
constexpr uint16_t kVariantNameBytes = 64;

// InstallHeader, 356 bytes.
namespace install_header {
constexpr uint16_t kSize = 356;
constexpr uint16_t magic = 0;                // u16
constexpr uint16_t magic2 = 2;               // u16, compared before magic
constexpr uint16_t required_kb = 4;          // i16
constexpr uint16_t text_size = 6;            // u16
constexpr uint16_t revision_count = 8;       // i16
constexpr uint16_t default_dir = 10;         // char[80]
constexpr uint16_t variant_count = 90;       // i16
constexpr uint16_t variant_text_start = 92;  // u16[4]
constexpr uint16_t variant_name = 100;       // char[4][64]
static_assert(variant_name + kMaxVariants * kVariantNameBytes == kSize);
// The text block's positions are signed 16-bit numbers, and its decoded length comes back
// from the decoder as one: a longer text_size describes no block the installer can read.
constexpr uint16_t kMaxTextSize = 32767;
}  // namespace install_header

// RevisionEntry, 22 bytes.
namespace revision_entry {
constexpr uint16_t kSize = 22;
constexpr uint16_t size = 0;     // u32
constexpr uint16_t crc = 4;      // u32
constexpr uint16_t name = 8;     // char[13]
constexpr uint16_t marker = 21;  // u8: 0 file entry, 1 group header
static_assert(marker + 1 == kSize);
// The table's length is revision_count * 22 taken in 16 bits, so it holds at most 2978.
constexpr int16_t kMaxCount = static_cast<int16_t>(65535 / kSize);
}  // namespace revision_entry

// FileRecord, 28 bytes.
namespace file_record {
constexpr uint16_t kSize = 28;
constexpr uint16_t size = 0;         // i32, 0 ends the records
constexpr uint16_t stored_size = 4;  // i32
constexpr uint16_t name = 8;         // char[13]
constexpr uint16_t packed = 21;      // u8
constexpr uint16_t variant = 22;     // i8
constexpr uint16_t reserved = 23;    // u8
constexpr uint16_t file_time = 24;   // u16
constexpr uint16_t file_date = 26;   // u16
static_assert(file_date + 2 == kSize);
}  // namespace file_record

// Decoded forms of the records; filled only by the decode functions below.
struct InstallHeader {
    uint16_t magic;
    uint16_t magic2;
    int16_t required_kb;
    uint16_t text_size;
    int16_t revision_count;
    char default_dir[kDefaultDirBytes];
    int16_t variant_count;
    uint16_t variant_text_start[kMaxVariants];
    char variant_name[kMaxVariants][kVariantNameBytes];
};

struct RevisionEntry {
    uint32_t size;
    uint32_t crc;
    char name[kNameBytes];  // may lack its NUL in a damaged table
    uint8_t marker;
};

struct FileRecord {
    int32_t size;
    int32_t stored_size;
    char name[kNameBytes];  // may lack its NUL in a damaged payload
    uint8_t packed;
    int8_t variant;
    uint16_t file_time;
    uint16_t file_date;
};

void decode_install_header(const uint8_t* bytes, InstallHeader* header);
void decode_revision_entry(const uint8_t* bytes, RevisionEntry* entry);
void decode_file_record(const uint8_t* bytes, FileRecord* record);
