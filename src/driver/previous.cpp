// previous.cpp: looking for a complete earlier version in the current directory.
//
// The revision table is a list of groups: an entry that opens the group (a header, marker
// not 0; the table's first entry opens a group whatever its marker) naming a version,
// followed by its file entries (marker 0). A group is found when every one of its file
// entries matches a file here by length and CRC-32 and the entry after its last file is the
// end of the table or a header with marker 1; a header with any other nonzero marker opens
// the next group but does not let the one before it count. The first group found wins.
#include "driver/previous.hpp"

#include "driver/names.hpp"
#include "payload/crc32.hpp"
#include "payload/format.hpp"
#include "platform/dos_services.hpp"

namespace {

constexpr uint8_t kGroupMarker = 1;

uint16_t entry_offset(int16_t index) {
    return static_cast<uint16_t>(static_cast<uint16_t>(index) * revision_entry::kSize);
}

void load_entry(const FarBlock& table, int16_t index, RevisionEntry* entry) {
    uint8_t bytes[revision_entry::kSize];
    far_copy_out(table, entry_offset(index), bytes, sizeof bytes);
    decode_revision_entry(bytes, entry);
}

uint8_t marker_of(const FarBlock& table, int16_t index) {
    return far_load_u8(table, static_cast<uint16_t>(entry_offset(index) + revision_entry::marker));
}

// Open, length, close, and only for a file of the right length the CRC-32; the first test
// that fails is a mismatch, so a file of another length is never read. A name that is not
// a plain file name here is a mismatch without any open: the table may only name files in
// the target directory.
bool file_matches(const RevisionEntry& entry) {
    if (!is_safe_file_name(entry.name)) return false;
    char name[kNameBytes];
    copy_bounded_text(name, sizeof name, entry.name, kNameBytes);
    FileHandle file = dos_open_read(name);
    if (file <= 0) return false;  // handle 0 counts as a failed open
    // A device of the name is no earlier file; reading it could wait for ever.
    if (dos_is_character_device(file)) {
        dos_close(file);
        return false;
    }
    int32_t length = dos_file_length(file);
    dos_close(file);
    if (length < 0 || static_cast<uint32_t>(length) != entry.size) return false;
    return file_crc32(name) == entry.crc;
}

}  // namespace

bool check_previous_install(const FarBlock& table, int16_t revision_count, char* group_name,
                            uint16_t group_name_bytes) {
    // The loader refuses such a count; a larger one would index past the table.
    if (revision_count > revision_entry::kMaxCount) return false;
    int16_t index = 0;
    while (index < revision_count) {
        RevisionEntry entry;
        load_entry(table, index, &entry);
        copy_bounded_text(group_name, group_name_bytes, entry.name, kNameBytes);
        ++index;
        while (index < revision_count && marker_of(table, index) == 0) {
            load_entry(table, index, &entry);
            if (!file_matches(entry)) {
                // The rest of this group is not looked at; the next header opens a group.
                ++index;
                while (index < revision_count && marker_of(table, index) == 0)
                    ++index;
                break;
            }
            ++index;
            if (index == revision_count || marker_of(table, index) == kGroupMarker) return true;
        }
    }
    return false;
}
