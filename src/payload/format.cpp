// format.cpp: decoding of the payload records from their little-endian bytes.
#include "payload/format.hpp"

// Turns raw record bytes into the decoded structs, field by field at the offsets format.hpp names,
// so that neither struct padding nor the machine's byte order matters. Nothing is checked here:
// magic words, counts, sizes and names come out as stored, and judging them is left to the
// callers.
void decode_install_header(const uint8_t* bytes, InstallHeader* header) {
    namespace h = install_header;
    header->magic = load_u16le(bytes + h::magic);
    header->magic2 = load_u16le(bytes + h::magic2);
    header->required_kb = static_cast<int16_t>(load_u16le(bytes + h::required_kb));
    header->text_size = load_u16le(bytes + h::text_size);
    header->revision_count = static_cast<int16_t>(load_u16le(bytes + h::revision_count));
    memcpy(header->default_dir, bytes + h::default_dir, kDefaultDirBytes);
    header->variant_count = static_cast<int16_t>(load_u16le(bytes + h::variant_count));
    for (int16_t index = 0; index < kMaxVariants; ++index) {
        // All four slots are filled whatever variant_count says. For index 2 the start is read at
        // 92 + 4 = 96 and the name at 100 + 128 = 228.
        header->variant_text_start[index] = load_u16le(bytes + h::variant_text_start + 2 * index);
        memcpy(header->variant_name[index], bytes + h::variant_name + kVariantNameBytes * index,
               kVariantNameBytes);
    }
}

void decode_revision_entry(const uint8_t* bytes, RevisionEntry* entry) {
    namespace r = revision_entry;
    entry->size = load_u32le(bytes + r::size);
    entry->crc = load_u32le(bytes + r::crc);
    // No NUL is added, so readers must stop at kNameBytes.
    memcpy(entry->name, bytes + r::name, kNameBytes);
    entry->marker = bytes[r::marker];
}

void decode_file_record(const uint8_t* bytes, FileRecord* record) {
    namespace f = file_record;
    record->size = static_cast<int32_t>(load_u32le(bytes + f::size));
    record->stored_size = static_cast<int32_t>(load_u32le(bytes + f::stored_size));
    memcpy(record->name, bytes + f::name, kNameBytes);
    record->packed = bytes[f::packed];
    // The cast restores the sign: 0xFF becomes -1, not 255.
    record->variant = static_cast<int8_t>(bytes[f::variant]);
    record->file_time = load_u16le(bytes + f::file_time);
    record->file_date = load_u16le(bytes + f::file_date);
}
