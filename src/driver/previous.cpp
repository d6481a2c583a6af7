// previous.cpp: looking for a complete earlier version in the current directory.
//
// The revision table is a list of groups: a header entry (marker not 0) naming a version,
// followed by its file entries (marker 0). A group is found when every file entry matches
// a file here by length and CRC-32 and the entry after its last file is the end of the
// table or a header with marker 1. The first group in table order that is found wins.
#include "driver/previous.hpp"

#include "driver/install_state.hpp"
#include "payload/crc32.hpp"
#include "platform/dos_services.hpp"

namespace {

void load_entry(const FarBlock& table, int16_t index, RevisionEntry* entry) {
    uint8_t bytes[revision_entry::kSize];
    far_copy_out(table, static_cast<uint16_t>(index * revision_entry::kSize), bytes, sizeof bytes);
    decode_revision_entry(bytes, entry);
}

uint8_t marker_of(const FarBlock& table, int16_t index) {
    return far_load_u8(table, static_cast<uint16_t>(index * revision_entry::kSize +
                                                    revision_entry::marker));
}

// Open, length, close, and only for the right length the CRC-32; the first test that
// fails is a mismatch. A name that is not a plain file name is a mismatch too.
bool file_matches(const RevisionEntry& entry) {
    char name[kNameBytes + 1];
    copy_bounded_text(name, sizeof name, entry.name, kNameBytes);
    if (!is_safe_file_name(entry.name)) return false;
    FileHandle file = dos_open_read(name);
    if (file <= 0) return false;
    int32_t length = dos_file_length(file);
    dos_close(file);
    if (length < 0 || static_cast<uint32_t>(length) != entry.size) return false;
    return file_crc32(name) == entry.crc;
}

}  // namespace

bool check_previous_install(const FarBlock& table, int16_t revision_count) {
    int16_t index = 0;
    for (;;) {
        if (index >= revision_count) return false;
        RevisionEntry entry;
        load_entry(table, index, &entry);
        copy_bounded_text(g_state.revision_name, kRevisionNameBytes, entry.name, kNameBytes);
        ++index;
        while (index < revision_count && marker_of(table, index) == 0) {
            load_entry(table, index, &entry);
            if (!file_matches(entry)) {
                ++index;
                while (index < revision_count && marker_of(table, index) == 0) ++index;
                break;
            }
            ++index;
            if (index == revision_count || marker_of(table, index) == 1) return true;
        }
    }
}
