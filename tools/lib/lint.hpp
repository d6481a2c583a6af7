// lint.hpp: the checks of an installer's texts against what its screens will show.
//
// A payload can be perfectly well formed and still show a blank or garbled screen: a
// section the dialog asks for is missing, a line is wider than the message window, a
// section taller than it, the directory field lands over text. These checks look at the
// texts the way the installer's section printer and window will draw them. They run on a
// packer's plan (instub pack, with lines of the texts file) and on any built installer
// (instub lint, with offsets in the text block), and give the same warnings for both.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/manifest.hpp"
#include "lib/payload_reader.hpp"

namespace lint {

// The texts and the few payload facts the checks need, from either source.
struct Subject {
    std::vector<pack::Section> sections;       // code page 437, escapes as written
    std::array<size_t, 4> start_section{};     // per selectable variant: its first section
    int variants = 1;                          // the variants a user can choose (1: no menu)
    bool menu = false;                         // more than one variant
    std::array<std::string, 4> variant_names;  // code page 437
    bool update = false;                       // the payload has revisions
    int required_kb = 0;
    // Each file record: the variant byte (0 or negative: every variant) and its size.
    std::vector<std::pair<int, uint64_t>> files;
    std::vector<std::string> file_names;  // each record's name, code page 437
    std::string default_dir;              // code page 437
    // The files of the earlier versions an update installs over (code page 437): they are
    // in the target folder already.
    std::vector<std::string> earlier_names;
};

struct Warning {
    enum class At : uint8_t {
        section,        // the header of sections[section]
        line,           // sections[section].lines[line]
        variant_start,  // where variant's section lookup starts
        required_kb,
        variant,      // the variant's declaration
        default_dir,  // the default directory
    };
    At at = At::section;
    // A note says what the user will see, where nothing is wrong as such: it never fails a
    // build, with --werror either.
    bool note = false;
    size_t section = 0;
    size_t line = 0;
    int variant = 0;   // from 0
    std::string what;  // UTF-8
};

std::vector<Warning> check(const Subject& subject);

// Whether any of the warnings is more than a note: what --werror fails on.
bool any_warning(const std::vector<Warning>& warnings);

// The subject of a manifest read by pack::load_manifest.
Subject subject_of(const pack::Manifest& manifest);
// The subject of a built installer's payload, with each section's and line's offset in the
// text block (offsets[section][0] the header, [1 + line] each line).
Subject subject_of(const payload_reader::PayloadInfo& info,
                   std::vector<std::vector<uint32_t>>* offsets);

// The warnings as "FILE:LINE: KIND: what" lines for a manifest and its texts file, the
// texts file's first, each file's in line order. Notes are "note:" lines whatever the kind.
std::vector<std::string> manifest_warning_lines(const pack::Manifest& manifest,
                                                const std::vector<Warning>& warnings,
                                                const char* kind);
// The warnings as "INSTALLER: text offset N: KIND: what" lines in offset order, those
// about the whole payload ("INSTALLER: KIND: what") last: the same order as pack's. Notes
// are "note:" lines whatever the kind.
std::vector<std::string> installer_warning_lines(const std::string& installer,
                                                 const Subject& subject,
                                                 const std::vector<std::vector<uint32_t>>& offsets,
                                                 const payload_reader::PayloadInfo& info,
                                                 const std::vector<Warning>& warnings,
                                                 const char* kind = "warning");

}  // namespace lint
