// payload_reader.hpp: reading a built installer's payload the way the installer does, for
// `instub list`, `verify` and `extract`.
//
// Every read goes through the installer's own code over the host DOS services: the payload
// reader, lzw_unpack_block, copy_stored and copy_packed. Where the installer trusts the
// payload, the reader checks it, and stops at the first problem with its file offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/format.hpp"

namespace payload_reader {

struct Problem {
    uint64_t offset = 0;  // in the installer file
    std::string what;
};

// The one line a command prints for a problem: "INSTALLER: offset N: what".
std::string problem_line(const std::string& installer, const Problem& problem);

struct FileInfo {
    uint32_t record_offset = 0;  // in the installer file
    FileRecord record{};
};

struct PayloadInfo {
    uint64_t file_length = 0;
    uint32_t header_bytes = 0;  // the MZ header area (word 8 in paragraphs): where the image starts
    uint32_t payload_offset = 0;
    InstallHeader header{};
    uint32_t text_block_offset = 0;
    std::vector<uint8_t> text;
    uint32_t revision_table_offset = 0;
    std::vector<RevisionEntry> revisions;
    std::vector<FileInfo> files;
    uint32_t end_record_offset = 0;
    uint32_t payload_end = 0;  // the byte after the end record
};

enum class Depth : uint8_t {
    records,     // header, text block, revision table, every record; file data skipped
    everything,  // also every file's data decoded and its length checked
};

// Reads the installer at path. False with problem set at the first thing the installer
// would read wrongly or that is unsafe; info holds what was read before it.
bool read_payload(const std::string& path, Depth depth, PayloadInfo* info, Problem* problem);

// A message section of the text block and the variants (1 to 4) whose lookup finds it.
struct SectionInfo {
    std::string name;  // code page 437
    uint16_t offset = 0;
    std::vector<std::string> lines;  // code page 437, each at its offset in the block
    std::vector<uint16_t> line_offsets;
    std::vector<int> variants;
};
std::vector<SectionInfo> sections_of(const PayloadInfo& info);

// The number of variants a user can choose among (1 without a menu).
int selectable_variants(const InstallHeader& header);

// Writes the files variant (1 to 4) would install into directory (created when missing),
// with their time stamps. The whole payload is verified first: on any problem nothing is
// written. Names are the installer's plain 8.3 names, so nothing lands outside directory.
bool extract_payload(const std::string& path, const std::string& directory, int variant,
                     std::vector<std::string>* written, Problem* problem);

// A record's or entry's name field as text: up to its NUL or the field's end.
std::string field_text(const char* field, size_t capacity);

}  // namespace payload_reader
