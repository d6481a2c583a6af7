// payload_builder.hpp: assembles a payload from records the caller has already chosen, and
// puts it into an MZ stub behind the relocation table.
//
// This layer checks nothing that the format could carry: tests build damaged or unusual
// payloads with it (names without a NUL, odd markers, variant bytes of any value). What a
// packager may ask for is checked one level up, by the manifest reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/lzw_encode.hpp"

namespace pack {

// The largest installer every DOS loader we test accepts: DOSBox refuses an MZ program of
// 2048 pages (512 bytes each) or more, which FreeDOS loads, so the packer and verify keep
// to 2047 pages.
constexpr uint32_t kMaxInstallerPages = 2047;
constexpr uint32_t kMaxInstallerBytes = kMaxInstallerPages * 512;  // 1048064

// One message section of the text block: a header string "\xFF" + name, then its lines.
// Bytes are code page 437 as the installer prints them; escapes are kept as written.
struct Section {
    std::string name;
    std::vector<std::string> lines;
};

// A text block and the offsets where each variant's section lookup starts.
struct TextBlock {
    std::vector<uint8_t> bytes;
    std::array<uint16_t, 4> variant_text_start{};
};

// Lays the sections out back to back, each string ended by a NUL. start_section[v] is the
// index of the section at which variant v's lookup starts (0 for every variant by default).
TextBlock build_text_block(const std::vector<Section>& sections,
                           const std::array<size_t, 4>& start_section = {});

enum class Storage { stored, packed, smaller };

struct FileEntry {
    std::string name;           // up to 13 bytes go into the record; no NUL is added past 12
    std::vector<uint8_t> data;  // the installed file's bytes
    Storage storage = Storage::smaller;
    int8_t variant = 0;           // 0 or negative: every variant; v: index v - 1 only
    uint16_t file_time = 0;       // DOS packed time and date words
    uint16_t file_date = 0x0021;  // 1980-01-01
    // With Storage::packed, when not empty: the stored data exactly as given, in place of
    // data's encoding (data still gives the record's size), for codes no encoder writes.
    std::vector<uint8_t> packed_data = {};
};

struct RevisionRecord {
    uint32_t size = 0;
    uint32_t crc = 0;
    std::string name;    // up to 13 bytes
    uint8_t marker = 0;  // 0 file entry, 1 group header
};

struct PayloadPlan {
    int16_t required_kb = 0;
    std::string default_dir;                  // up to 79 characters
    int16_t variant_count = 0;                // written as given (the menu appears above 1)
    std::array<std::string, 4> variant_name;  // up to 63 characters each
    TextBlock text;
    std::vector<RevisionRecord> revisions;  // empty: revision_count 0, no table
    std::vector<FileEntry> files;           // in installation order; the end record follows
    LzwParse parse = LzwParse::greedy;      // how every block is cut into strings
};

// Where each element of a built payload lies, counted from the payload's first byte.
struct PayloadLayout {
    uint32_t text_block = 0;
    uint32_t revision_table = 0;         // equals first_record when there is no table
    std::vector<uint32_t> file_records;  // offset of each FileRecord, in order
    uint32_t end_record = 0;
};

// The payload bytes: InstallHeader, text block, revision table, file entries, end record.
// Output is deterministic. error is set (and the result empty) only when a block cannot be
// expressed (text over 65535 bytes, a packed piece over 65535 bytes in the payload).
std::vector<uint8_t> build_payload(const PayloadPlan& plan, PayloadLayout* layout,
                                   std::string* error);
// Called after each piece of file data is laid out: file bytes done so far and in all.
using ProgressFunction = std::function<void(uint64_t done_bytes, uint64_t total_bytes)>;
std::vector<uint8_t> build_payload(const PayloadPlan& plan, PayloadLayout* layout,
                                   std::string* error, const ProgressFunction& progress);

// The stub with the payload inserted directly behind its relocation table: header-size
// word raised by the payload's paragraphs (the payload padded to a multiple of 16 bytes),
// the length words at offsets 2 and 4 set for the longer file, code and relocations
// untouched. error set on a stub that is not an MZ program or a header that would pass
// 65535 paragraphs.
// The installer is made in payload's own buffer (pass it by std::move to spare a copy):
// the stub's header goes in front, so the payload moves once within memory it has
// touched, instead of into a fresh copy of its size.
std::vector<uint8_t> insert_payload(const std::vector<uint8_t>& stub, std::vector<uint8_t> payload,
                                    std::string* error);

// The stub instub pack uses without --stub: the real DOS installer when it is built in,
// otherwise a minimal valid MZ program.
std::vector<uint8_t> default_stub();
// A minimal MZ program that ends at once with status 0, carrying the title constant; what
// default_stub() gives when no DOS stub is built in.
std::vector<uint8_t> minimal_stub();

// Writes a title into the stub's 40-character title constant (found behind its
// "INSTUBT:" marker), centred and padded with blanks; nothing else moves. error set when
// the stub has no marker or the title does not fit.
bool set_stub_title(std::vector<uint8_t>* stub, const std::string& title_cp437, std::string* error);

// Finds the stub's title constant: found, with *text_offset where its 40 characters begin,
// when the bytes hold exactly one marker with room for them behind it.
enum class TitleSearch { found, missing, ambiguous };
TitleSearch find_stub_title(const uint8_t* bytes, size_t size, size_t* text_offset);

// A whole installer in one call: default_stub() (or the given stub) + build_payload.
std::vector<uint8_t> build_installer(const PayloadPlan& plan, std::string* error,
                                     const std::vector<uint8_t>* stub = nullptr);

}  // namespace pack
