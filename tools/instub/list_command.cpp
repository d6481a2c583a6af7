// list_command.cpp: `instub list`, what an installer's payload holds.
#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/dos_names.hpp"
#include "lib/mz_file.hpp"
#include "lib/payload_reader.hpp"

namespace {

// Lists what an installer's payload holds, as aligned text or as JSON. run_list reads the payload
// and chooses the printer: print_text or print_json when there is a header to show,
// print_json_problem_only when there is none and JSON was asked for. Both full listings draw on
// the same PayloadInfo and the small formatting helpers above them. The listing goes to standard
// output and a problem also to standard error, so a damaged payload can give both.
struct ListOptions {
    std::string installer;
    bool json = false;
};

// Unpacks the DOS date word: seven bits of years since 1980, four of month, five of day. 33
// (0x0021) gives 1980-01-01. Nothing is validated, so 0 comes out as 1980-00-00.
std::string dos_date(uint16_t date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31);
    return text;
}

// Unpacks the DOS time word: five bits of hours, six of minutes, five of seconds in steps of two.
// 0xBF7D holds 23, 59 and 29, which gives 23:59:58.
std::string dos_time(uint16_t time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time >> 11, (time >> 5) & 63,
                  (time & 31) * 2);
    return text;
}

// Takes the field's capacity because header and record names are fixed-size arrays; the text is
// converted from code page 437 for printing.
std::string shown(const char* field, size_t capacity) {
    return pack::cp437_to_utf8(payload_reader::field_text(field, capacity));
}

// Returns the text with its quotes, ready to be placed in the output. The input must already be
// UTF-8, since bytes from 0x20 up other than the quote and backslash are copied unchanged.
std::string json_string(const std::string& utf8) {
    std::string out = "\"";
    // Read as unsigned, so the bytes of a multi-byte character are not negative and do not pass
    // for control codes below.
    for (unsigned char code : utf8) {
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        } else {
            out += static_cast<char>(code);
        }
    }
    return out + "\"";
}

// Zero and negative numbers both mean that the file is not tied to one variant.
std::string variant_text(int8_t variant) {
    return variant <= 0 ? "all" : std::to_string(variant);
}

void print_text(const payload_reader::PayloadInfo& info) {
    const InstallHeader& header = info.header;
    // The size is unsigned, so an end that does not lie past the offset is shown as 0 bytes;
    // subtracting 512 from 0 would wrap to 4294966784.
    std::printf(
        "payload        at offset %u, %u bytes\n", info.payload_offset,
        info.payload_end > info.payload_offset ? info.payload_end - info.payload_offset : 0);
    std::printf("required_kb    %d\n", header.required_kb);
    std::printf("text_size      %u\n", header.text_size);
    std::printf("revision_count %d\n", header.revision_count);
    std::printf("default_dir    %s\n", shown(header.default_dir, kDefaultDirBytes).c_str());
    std::printf("variant_count  %d\n", header.variant_count);
    // Bounded by selectable_variants, not by the raw variant_count printed above. The index starts
    // at 0 and the number shown at 1.
    for (int variant = 0; variant < payload_reader::selectable_variants(header); ++variant)
        std::printf("variant %d      \"%s\", sections from offset %u\n", variant + 1,
                    shown(header.variant_name[variant], kVariantNameBytes).c_str(),
                    header.variant_text_start[variant]);
    std::printf("\nsections (offset, lines, variants that find it)\n");
    for (const payload_reader::SectionInfo& section : payload_reader::sections_of(info)) {
        std::string variants;
        // The separator goes in front of each number but the first, so 1 and 3 give "1 3".
        for (int each : section.variants)
            variants += (variants.empty() ? "" : " ") + std::to_string(each);
        std::printf("  %-14s %5u %4u  %s\n", pack::cp437_to_utf8(section.name).c_str(),
                    section.offset, static_cast<unsigned>(section.lines.size()),
                    variants.empty() ? "(none)" : variants.c_str());
    }
    if (!info.revisions.empty()) {
        std::printf("\nrevisions (size, CRC-32)\n");
        for (const RevisionEntry& entry : info.revisions) {
            // An entry with a nonzero marker is a heading for the entries after it, so only its
            // name is printed; the others are indented below it with size and checksum.
            if (entry.marker != 0)
                std::printf("  %s\n", shown(entry.name, kNameBytes).c_str());
            else
                std::printf("    %-12s %10u  %08X\n", shown(entry.name, kNameBytes).c_str(),
                            entry.size, entry.crc);
        }
    }
    std::printf("\nfiles (name, size, stored size, storage, variant, date, time)\n");
    for (const payload_reader::FileInfo& file : info.files) {
        const FileRecord& record = file.record;
        std::printf("  %-12s %10d %10d  %-6s  %-3s  %s %s\n",
                    shown(record.name, kNameBytes).c_str(), record.size, record.stored_size,
                    record.packed ? "packed" : "stored", variant_text(record.variant).c_str(),
                    dos_date(record.file_date).c_str(), dos_time(record.file_time).c_str());
    }
}

// A null problem means the payload was read without error. Numbers stay raw here: a file's variant
// is not turned into "all", and the checksum is decimal where the text listing has hexadecimal.
void print_json(const payload_reader::PayloadInfo& info, const payload_reader::Problem* problem) {
    const InstallHeader& header = info.header;
    std::printf("{\n  \"payload_offset\": %u,\n  \"payload_end\": %u,\n", info.payload_offset,
                info.payload_end);
    std::printf("  \"required_kb\": %d,\n  \"text_size\": %u,\n  \"revision_count\": %d,\n",
                header.required_kb, header.text_size, header.revision_count);
    std::printf("  \"default_dir\": %s,\n  \"variant_count\": %d,\n",
                json_string(shown(header.default_dir, kDefaultDirBytes)).c_str(),
                header.variant_count);
    std::printf("  \"variants\": [");
    // Each list writes its comma before an element, not after it, so no trailing comma can make
    // the JSON invalid.
    for (int variant = 0; variant < payload_reader::selectable_variants(header); ++variant)
        std::printf("%s\n    {\"number\": %d, \"name\": %s, \"text_start\": %u}",
                    variant ? "," : "", variant + 1,
                    json_string(shown(header.variant_name[variant], kVariantNameBytes)).c_str(),
                    header.variant_text_start[variant]);
    std::printf("\n  ],\n  \"sections\": [");
    bool first_section = true;
    for (const payload_reader::SectionInfo& section : payload_reader::sections_of(info)) {
        std::string variants;
        for (int each : section.variants)
            variants += (variants.empty() ? "" : ", ") + std::to_string(each);
        std::printf("%s\n    {\"name\": %s, \"offset\": %u, \"lines\": %u, \"variants\": [%s]}",
                    first_section ? "" : ",",
                    json_string(pack::cp437_to_utf8(section.name)).c_str(), section.offset,
                    static_cast<unsigned>(section.lines.size()), variants.c_str());
        first_section = false;
    }
    std::printf("\n  ],\n  \"revisions\": [");
    // True while a revision's object and its files array still await their closing brackets.
    bool open = false;
    // Turns the flat table into nested objects. For heading A, files x and y, then heading B: A
    // opens an object, x follows without a comma, y with one, and B closes A's object before
    // opening its own.
    for (size_t index = 0; index < info.revisions.size(); ++index) {
        const RevisionEntry& entry = info.revisions[index];
        std::string name = json_string(shown(entry.name, kNameBytes));
        if (entry.marker != 0) {
            std::printf("%s%s\n    {\"name\": %s, \"files\": [", open ? "]}" : "",
                        index > 0 ? "," : "", name.c_str());
            open = true;
            continue;
        }
        // A file is the first of its group when the entry before it is a heading. The test of
        // index comes first because index - 1 would wrap at 0.
        bool first_file = index > 0 && info.revisions[index - 1].marker != 0;
        std::printf("%s{\"name\": %s, \"size\": %u, \"crc\": %u}", first_file ? "" : ", ",
                    name.c_str(), entry.size, entry.crc);
    }
    // Closes the last group, which has no later heading to do it; an empty table leaves just an
    // empty array.
    std::printf("%s\n  ],\n  \"files\": [", open ? "]}" : "");
    bool first = true;
    for (const payload_reader::FileInfo& file : info.files) {
        const FileRecord& record = file.record;
        std::printf(
            "%s\n    {\"offset\": %u, \"name\": %s, \"size\": %d, \"stored_size\": %d, "
            "\"storage\": \"%s\", \"variant\": %d, \"date\": \"%s\", \"time\": \"%s\"}",
            first ? "" : ",", file.record_offset,
            json_string(shown(record.name, kNameBytes)).c_str(), record.size, record.stored_size,
            record.packed ? "packed" : "stored", record.variant, dos_date(record.file_date).c_str(),
            dos_time(record.file_time).c_str());
        first = false;
    }
    std::printf("\n  ]");
    // Added as the last key and only after a failed read, so a script can tell a damaged payload
    // by its presence.
    if (problem != nullptr)
        std::printf(",\n  \"problem\": {\"offset\": %llu, \"what\": %s}",
                    static_cast<unsigned long long>(problem->offset),
                    json_string(pack::cp437_to_utf8(problem->what)).c_str());
    std::printf("\n}\n");
}

// JSON for a file with no install header to list: where the payload would start, when
// the MZ header gave it, and the problem; so that a script reading the output always gets
// JSON.
void print_json_problem_only(const payload_reader::PayloadInfo& info,
                             const payload_reader::Problem& problem) {
    std::printf("{\n");
    // An offset of 0 stands for not known, and the key is then left out.
    if (info.payload_offset != 0) std::printf("  \"payload_offset\": %u,\n", info.payload_offset);
    std::printf("  \"problem\": {\"offset\": %llu, \"what\": %s}\n}\n",
                static_cast<unsigned long long>(problem.offset),
                json_string(pack::cp437_to_utf8(problem.what)).c_str());
}

int run_list(const ListOptions& options) {
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    bool good = payload_reader::read_payload(options.installer, payload_reader::Depth::records,
                                             &info, &problem);
    // Without an install header nothing can be listed.
    bool listable = good || !info.text.empty();
    if (listable) {
        if (options.json)
            print_json(info, good ? nullptr : &problem);
        else
            print_text(info);
    } else if (options.json) {
        print_json_problem_only(info, problem);
    }
    if (!good) {
        std::fprintf(stderr, "%s\n",
                     payload_reader::problem_line(options.installer, problem).c_str());
        return 1;
    }
    // A whole payload in a file DOS would not run as the installer is listed, and said so.
    mz_file::LoadCheck check = mz_file::check_load(options.installer);
    if (check.load == mz_file::Load::exe) {
        if (!check.warning.empty())
            std::fprintf(stderr, "%s: warning: %s\n", options.installer.c_str(),
                         check.warning.c_str());
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", options.installer.c_str(), check.why.c_str());
    return 1;
}

}  // namespace

void add_list_command(CLI::App* command, int* status) {
    auto options = std::make_shared<ListOptions>();
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_flag("--json", options->json, "Print JSON instead of text");
    command->footer(
        "Exit status: 0 listed; 1 the file has no readable payload or a damaged one, or DOS "
        "would refuse it or start it outside its load image (what was read is listed, the "
        "problem goes to standard error).");
    command->callback([options, status] { *status = run_list(*options); });
}
