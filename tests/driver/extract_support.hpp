// extract_support.hpp: installing a built payload into a temporary target with the console
// set up as the dialog leaves it before the file list, and reading back what resulted.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/extract.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"
#include "platform/console.hpp"
#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"
#include "ui/run_state.hpp"

namespace extract_test {

// The own file as the installer sees it: a zeroth argument that no payload name can equal.
constexpr const char* kOwnFile = "A:\\OWN.EXE";
constexpr uint16_t kTime = (13 << 11) | (45 << 5) | (30 / 2);     // 13:45:30
constexpr uint16_t kDate = ((2024 - 1980) << 9) | (5 << 5) | 17;  // 2024-05-17

inline std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

using test::noise_bytes;
using test::pattern_bytes;

inline pack::FileEntry file_entry(const std::string& name, std::vector<uint8_t> data,
                                  pack::Storage storage = pack::Storage::stored,
                                  int8_t variant = 0) {
    pack::FileEntry entry;
    entry.name = name;
    entry.data = std::move(data);
    entry.storage = storage;
    entry.variant = variant;
    entry.file_time = kTime;
    entry.file_date = kDate;
    return entry;
}

// The DOS time and date words of a host file's modification time (local time, as the
// host's time stamp service sets it).
struct DosStamp {
    uint16_t time = 0;
    uint16_t date = 0;
    bool operator==(const DosStamp&) const = default;
};
inline DosStamp dos_stamp_of(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return {};
    std::tm parts{};
    localtime_r(&info.st_mtime, &parts);
    DosStamp stamp;
    stamp.time =
        static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    stamp.date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) |
                                       parts.tm_mday);
    return stamp;
}

// Every regular file directly in a folder, by name.
inline std::map<std::string, std::string> files_in(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = test::read_file(entry.path().string());
    return files;
}

// Every path below a folder, for "nothing was written elsewhere" checks.
inline std::vector<std::string> tree_of(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The 50 characters of a row of the message window (window rows from 1; screen row + 5).
inline std::string window_row(int row) {
    std::string text;
    for (int column = 16; column <= 65; ++column)
        text += static_cast<char>(host::cell(column, row + 5).character);
    return text;
}
// A listed line as it stands in the window: the text, padded with blanks to 50 columns.
inline std::string padded(const std::string& text) {
    return text + std::string(50 - text.size(), ' ');
}

// A folder with a target directory (mapped as C:, the current directory) inside it, so that
// a file that escapes the target lands next to it, where the test can see it.
class Installation {
  public:
    Installation() {
        std::filesystem::create_directory(target());
        host::clear_drives();
        std::string error;
        EXPECT_TRUE(host::map_drive('C', target(), &error)) << error;
    }
    ~Installation() { host::end_run(); }

    std::string target() const { return root_ / "TARGET"; }
    std::string root() const { return root_.path(); }

    // Builds the payload and writes it as the own file; false (with a test failure) when the
    // builder refuses the plan.
    bool build(const pack::PayloadPlan& plan) {
        std::string error;
        payload_ = pack::build_payload(plan, &layout_, &error);
        EXPECT_EQ(error, "");
        if (!error.empty()) return false;
        write_payload(payload_);
        return true;
    }
    // Replaces the own file by other bytes (a cut or damaged payload), keeping the layout.
    void write_payload(const std::vector<uint8_t>& bytes) {
        test::write_file(own_path(), std::string(bytes.begin(), bytes.end()));
        host::set_program(kOwnFile, own_path());
    }
    const std::vector<uint8_t>& payload() const { return payload_; }
    const pack::PayloadLayout& layout() const { return layout_; }
    uint32_t first_record() const {
        return layout_.file_records.empty() ? layout_.end_record : layout_.file_records[0];
    }

    // Sets up the console as the dialog leaves it after "installing": message window 16..65
    // by 6..20 in 0x1E, cleared, the given lines printed. Keys follow the key script rules;
    // a heap limit makes larger allocations fail.
    void begin(const std::string& key_script, const std::vector<std::string>& lines,
               size_t heap_limit_bytes = 0) {
        std::vector<host::KeyToken> keys;
        std::string error;
        EXPECT_TRUE(host::parse_key_script(key_script, &keys, &error)) << error;
        begin(keys, lines, heap_limit_bytes);
    }
    // The same with the keys as tokens, for keystrokes that no script names (an extended
    // key with any scan code).
    void begin(const std::vector<host::KeyToken>& keys, const std::vector<std::string>& lines,
               size_t heap_limit_bytes = 0) {
        host::RunSettings settings;
        settings.heap_limit_bytes = heap_limit_bytes;
        settings.read_only_drives = read_only_drives;
        settings.keys = keys;
        host::begin_run(settings);
        console_set_wrap_advance(0);
        console_set_window(16, 6, 65, 20);
        console_set_attribute(0x1E);
        console_clear_window();
        for (const std::string& line : lines) {
            console_write_text(line.c_str());
            console_write_text("\r\n");
        }
    }

    // Opens the own file on the first record and extracts for the selected variant.
    ExtractResult extract(int16_t selected_variant) {
        FileHandle own = dos_open_read(kOwnFile);
        EXPECT_GT(own, 0);
        EXPECT_EQ(dos_seek_start(own, static_cast<int32_t>(first_record())),
                  static_cast<int32_t>(first_record()));
        ExtractResult result = extract_files(own, selected_variant);
        dos_close(own);
        return result;
    }

    std::map<std::string, std::string> installed() const { return files_in(target()); }

    // Drive letters that begin() write-protects (C: is the target).
    std::string read_only_drives;

  private:
    std::string own_path() const { return root_ / "OWN.EXE"; }

    test::TempDir root_;
    std::vector<uint8_t> payload_;
    pack::PayloadLayout layout_;
};

inline std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace extract_test
