// manifest.hpp: the packer's manifest (TOML), read into a payload plan.
//
// Paths in a manifest are relative to its folder. Everything the payload format limits is
// checked here, so that a manifest either gives a payload the installer reads as meant or
// one error line "FILE:LINE: what".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "lib/input_file.hpp"
#include "lib/payload_builder.hpp"
#include "lib/texts.hpp"

namespace pack {

struct Manifest {
    PayloadPlan plan;
    bool has_title = false;
    std::string title_cp437;  // up to 40 characters
    int title_line = 0;
    std::vector<int> file_lines;  // the manifest line of each [[file]], in order
    int revision_line = 0;        // the first [[revision]]
    int texts_line = 0;           // the texts key
    std::string display_name;     // the manifest's path as given, for messages
    std::string texts_path;       // the texts file's path, for messages
    Texts texts;                  // the sections as read, with their lines in the texts file
    int required_kb_line = 0;     // the required_kb key, 0 when not given
    int default_dir_line = 0;     // the default_dir key
    bool required_kb_auto = true;
    std::array<int, 4> variant_lines{};  // the manifest line of each [[variant]]
    // Every file the packing reads (manifest, texts file, sources), so that an output that
    // names one of them is refused before it would overwrite it.
    struct Input {
        std::string path;
        int line = 0;  // the manifest line that names it (0 for the manifest itself)
        FileIdentity identity;
    };
    std::vector<Input> inputs;
    // What pack reports of the sources themselves (a folder's subfolders, the litter left
    // out): a manifest line and the what, as a warning or a note.
    struct SourceWarning {
        int line = 0;
        std::string what;
        bool note = false;
    };
    std::vector<SourceWarning> source_warnings;
};

// The most a manifest or texts file may hold: far more than any text block needs, and a
// bound on what is read before anything is checked.
constexpr uint64_t kMaxTextInputBytes = 16u << 20;

// Reads and checks the manifest at path, with its texts file and source files.
bool load_manifest(const std::string& path, Manifest* manifest, std::string* error);

// The DOS time and date words for a local time; false when DOS dates cannot hold it
// (before 1980 or after 2107).
bool dos_time_stamp(int year, int month, int day, int hour, int minute, int second,
                    uint16_t* file_time, uint16_t* file_date);

}  // namespace pack
