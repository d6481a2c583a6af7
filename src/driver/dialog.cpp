// dialog.cpp: the install dialog, from loading the payload to the configuration offer.
//
// The screens follow a fixed state machine: loading, the variant menu (only for more than
// one variant), "welcome", the directory entry with its refusal screen "nodir", for update
// payloads the previous-installation check with "rev" or "norev", the free-space check with
// its warning "nospace", "copyinfo", the extraction under "installing", "done" for 250 ms
// and the configuration offer "config". Only the refusal and "norev" lead back, to the
// directory entry; every Esc ends the dialog with quit. Nothing the directory entry or the
// checks did is undone on the way back or out.
#include "driver/dialog.hpp"

#include "driver/entry.hpp"
#include "driver/extract.hpp"
#include "driver/previous.hpp"
#include "driver/screens.hpp"
#include "payload/container.hpp"
#include "payload/lzw.hpp"
#include "platform/console.hpp"
#include "platform/keys.hpp"
#include "ui/field.hpp"
#include "ui/run_state.hpp"
#include "ui/section.hpp"
#include "ui/target_dir.hpp"
#include "ui/window.hpp"

namespace {

// The configuration offer's third answer: start CONFIG.EXE with -s.
constexpr uint8_t kKeyUpperS = 'S';
constexpr uint8_t kKeyLowerS = 's';

constexpr uint8_t kSelectedAttribute = 0x4E;
constexpr uint8_t kFieldAttribute = 0x0F;

constexpr int16_t kMenuTop = 10;
constexpr uint16_t kDonePauseMs = 250;

// The free-space product saturates at the largest signed 32-bit byte count (2 GiB less one
// byte), so a drive with 2 GiB or more free reads as 2097151 KB instead of wrapping into a
// negative or small value. Below that the value is exactly the product divided by 1024.
constexpr uint32_t kMaxFreeBytes = 0x7FFFFFFF;

// Sets the outcome the dialog ends with when the payload cannot be loaded; false.
bool load_failed(DialogOutcome outcome, DialogOutcome* failure) {
    *failure = outcome;
    return false;
}

bool load_payload(FileHandle own_file, DialogOutcome* failure) {
    InstallHeader& header = g_state.header;
    if (!read_install_header(own_file, &header)) return load_failed(DialogOutcome::quit, failure);
    // A negative revision count, or one whose table would not fit the format's 16-bit
    // byte count, describes no table that could be read: the payload is refused like one
    // without its magic words rather than read past its table.
    if (header.revision_count < 0 || header.revision_count > revision_entry::kMaxCount)
        return load_failed(DialogOutcome::quit, failure);
    // A text block longer than 32767 bytes decodes to a length that reads negative, as a
    // failure's does; it is refused so, before anything is read.
    if (header.text_size > install_header::kMaxTextSize)
        return load_failed(DialogOutcome::out_of_memory, failure);
    // A block that cannot be had, or that does not decode, ends the run as out of memory.
    if (!far_alloc(&g_state.text_block, header.text_size) ||
        !lzw_block_complete(lzw_unpack_block(own_file, g_state.text_block, header.text_size),
                            header.text_size))
        return load_failed(DialogOutcome::out_of_memory, failure);
    if (header.revision_count != 0) {
        uint16_t table_size = static_cast<uint16_t>(header.revision_count *
                                                    static_cast<int16_t>(revision_entry::kSize));
        if (!far_alloc(&g_state.revision_table, table_size) ||
            !lzw_block_complete(lzw_unpack_block(own_file, g_state.revision_table, table_size),
                                table_size))
            return load_failed(DialogOutcome::out_of_memory, failure);
    }
    return true;
}

// The header holds four names and start offsets; a larger count is taken as four.
int16_t variant_count() {
    int16_t count = g_state.header.variant_count;
    return count > kMaxVariants ? kMaxVariants : count;
}

void draw_menu_entries(int16_t count) {
    for (int16_t index = 0; index < count; ++index) {
        char name[kVariantNameBytes + 1];
        copy_bounded_text(name, sizeof name, g_state.header.variant_name[index], kVariantNameBytes);
        console_move_cursor(kMenuEntryColumn, static_cast<int16_t>(index + 2));
        console_set_attribute(index == g_state.selected_variant ? kSelectedAttribute
                                                                : kNormalAttribute);
        // The padding is kMenuNameColumns.
        static_assert(kMenuNameColumns == 44);
        console_printf(" %-44s ", name);
    }
}

// The variant menu; false when Esc ends the dialog.
bool choose_variant() {
    int16_t count = variant_count();
    console_set_window(kMessageLeft, kMenuTop, kMessageRight, static_cast<int16_t>(count + 11));
    g_state.selected_variant = 0;
    if (count <= 1) return true;
    console_set_attribute(kNormalAttribute);
    console_clear_window();
    for (;;) {
        draw_menu_entries(count);
        uint8_t code = console_read_key();
        if (code == kKeyEscape) return false;
        if (code == kKeyEnter) return true;
        if (code != 0) continue;
        int16_t& selected = g_state.selected_variant;
        switch (console_read_key()) {
            case kScanHome:
            case kScanPageUp:
                selected = 0;
                break;
            case kScanUp:
            case kScanLeft:
                if (selected > 0) --selected;
                break;
            case kScanRight:
            case kScanDown:
                if (selected < count - 1) ++selected;
                break;
            case kScanEnd:
            case kScanPageDown:
                selected = static_cast<int16_t>(count - 1);
                break;
            default:
                break;
        }
    }
}

// Where the directory field goes: the last "%d" any screen of the run printed, the default
// place until one does.
FieldPosition g_field_position;

void show_screen(const char* name) {
    console_set_attribute(kNormalAttribute);
    console_clear_window();
    show_section(name, &g_field_position);
}

// A message screen read with wait_enter_or_esc; true for Enter.
bool confirm_screen(const char* name) {
    show_screen(name);
    return wait_enter_or_esc() == kKeyEnter;
}

enum class DirectoryResult : uint8_t { accepted, refused, escape };

DirectoryResult enter_directory() {
    show_screen(screens::kDir);
    console_set_attribute(kFieldAttribute);
    uint8_t key = edit_field(g_field_position.column, g_field_position.row, g_state.edit_buffer,
                             kDirectoryFieldWidth);
    if (key == kKeyEscape) return DirectoryResult::escape;
    console_set_attribute(kNormalAttribute);
    bool update_install = g_state.header.revision_count != 0;
    // Every failure is negative; which one does not change what the user sees next.
    return enter_target_dir(g_state.edit_buffer, update_install) < 0 ? DirectoryResult::refused
                                                                     : DirectoryResult::accepted;
}

}  // namespace

int32_t free_kb_from(const DiskFree& free) {
    uint32_t sectors = static_cast<uint32_t>(free.available_clusters) * free.sectors_per_cluster;
    uint32_t bytes_per_sector = free.bytes_per_sector;
    uint32_t bytes = bytes_per_sector != 0 && sectors > kMaxFreeBytes / bytes_per_sector
                         ? kMaxFreeBytes
                         : sectors * bytes_per_sector;
    return static_cast<int32_t>(bytes) / 1024;
}

DialogOutcome run_dialog(FileHandle own_file) {
    g_field_position = FieldPosition{kDefaultFieldColumn, kDefaultFieldRow};
    DialogOutcome failure;
    if (!load_payload(own_file, &failure)) return failure;
    if (!choose_variant()) return DialogOutcome::quit;

    console_set_window(kMessageLeft, kMessageTop, kMessageRight, kMessageBottom);
    if (!confirm_screen(screens::kWelcome)) return DialogOutcome::quit;
    copy_bounded_text(g_state.edit_buffer, kEditBufferBytes, g_state.header.default_dir,
                      kDefaultDirBytes);

    for (;;) {
        DirectoryResult directory = enter_directory();
        if (directory == DirectoryResult::escape) return DialogOutcome::quit;
        if (directory == DirectoryResult::refused) {
            if (!confirm_screen(screens::kNoDir)) return DialogOutcome::quit;
            continue;
        }
        if (g_state.header.revision_count == 0) break;
        if (check_previous_install(g_state.revision_table, g_state.header.revision_count,
                                   g_state.revision_name, kRevisionNameBytes)) {
            if (!confirm_screen(screens::kRev)) return DialogOutcome::quit;
            break;
        }
        if (!confirm_screen(screens::kNoRev)) return DialogOutcome::quit;
    }

    DiskFree free;
    dos_disk_free(static_cast<uint8_t>(dos_get_drive() + 1), &free);
    g_state.free_kb = free_kb_from(free);
    if (static_cast<int32_t>(g_state.header.required_kb) > g_state.free_kb &&
        !confirm_screen(screens::kNoSpace))
        return DialogOutcome::quit;
    if (!confirm_screen(screens::kCopyInfo)) return DialogOutcome::quit;

    show_screen(screens::kInstalling);
    ExtractResult extracted = extract_files(own_file, g_state.selected_variant);
    if (extracted == ExtractResult::aborted) return DialogOutcome::quit;
    if (extracted == ExtractResult::failed) return DialogOutcome::install_failed;

    show_section(screens::kDone, &g_field_position);
    console_delay(kDonePauseMs);

    show_screen(screens::kConfig);
    for (;;) {
        switch (console_read_key()) {
            case kKeyEscape:
                return DialogOutcome::quit;
            case kKeyEnter:
                return DialogOutcome::start_config;
            case kKeyUpperS:
            case kKeyLowerS:
                return DialogOutcome::start_config_s;
            default:
                break;
        }
    }
}
