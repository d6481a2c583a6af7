// pack_command.cpp: `instub pack`, an installer from a manifest.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "instub/commands.hpp"
#include "lib/dos_names.hpp"
#include "lib/input_file.hpp"
#include "lib/lint.hpp"
#include "lib/manifest.hpp"
#include "lib/output_file.hpp"
#include "lib/payload_builder.hpp"
#include "payload/container.hpp"
#include "payload/format.hpp"

namespace {

// Below this much file data packing is quick enough that a bar would only flicker.
constexpr uint64_t kProgressThresholdBytes = 1u << 20;
constexpr int kProgressBarColumns = 40;

struct PackOptions {
    std::string manifest;
    std::string output;
    std::string stub;
    bool quiet = false;
    bool werror = false;
    bool smaller = false;
};

// A bar on standard error, redrawn only when its filled width changes.
class ProgressBar {
  public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    ~ProgressBar() { finish(); }
    void update(uint64_t done, uint64_t total) {
        if (!shown_ || total < kProgressThresholdBytes) return;
        int filled = static_cast<int>(done * kProgressBarColumns / total);
        if (filled == filled_) return;
        filled_ = filled;
        std::fprintf(stderr, "\rpacking [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kProgressBarColumns - filled, ' ').c_str(),
                     static_cast<int>(done * 100 / total));
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

  private:
    bool shown_;
    bool drawn_ = false;
    int filled_ = -1;
};

// The manifest line behind a block the payload builder could not express.
int line_of_block_error(const pack::Manifest& manifest, const std::string& error) {
    if (error.compare(0, 14, "revision table") == 0) return manifest.revision_line;
    if (error.compare(0, 10, "text block") == 0) return manifest.texts_line;
    for (size_t index = 0; index < manifest.plan.files.size(); ++index) {
        std::string prefix = "file \"" + manifest.plan.files[index].name + "\"";
        if (error.compare(0, prefix.size(), prefix) == 0) return manifest.file_lines[index];
    }
    return 1;
}

// Refuses an output that is one of the pack's own inputs (by any name or link): writing it
// would replace the manifest, texts file, stub or source it was made from.
bool check_output_is_no_input(const PackOptions& options, const pack::Manifest& manifest) {
    pack::FileIdentity output;
    if (options.output == "-" || !pack::identity_of(options.output, &output)) return true;
    for (const pack::Manifest::Input& input : manifest.inputs) {
        if (!(input.identity == output)) continue;
        if (input.line > 0)
            std::fprintf(stderr, "%s:%d: \"%s\" is also the output (-o %s); nothing written\n",
                         manifest.display_name.c_str(), input.line, input.path.c_str(),
                         options.output.c_str());
        else
            std::fprintf(stderr, "%s: the output is the input \"%s\"; nothing written\n",
                         options.output.c_str(), input.path.c_str());
        return false;
    }
    return true;
}

// The installer's size, were its payload to end with the end record right behind the byte
// at payload_end: the header area rounded to a paragraph, then the stub's load image.
uint64_t installer_bytes_at(const std::vector<uint8_t>& stub, uint64_t payload_end) {
    uint64_t header_bytes = (payload_offset(stub.data()) + payload_end + 15) / 16 * 16;
    uint64_t image_bytes =
        stub.size() -
        std::min<uint64_t>(
            stub.size(), load_u16le(stub.data() + mz::kHeaderParagraphsWord) * mz::kParagraphBytes);
    return header_bytes + image_bytes;
}

// Every DOS loader we test takes the installer: at most 2047 pages (which also keeps the
// header area well inside the 65535 paragraphs its size word counts). Otherwise names the
// first file that takes the installer past the limit, with the size reached at that file.
bool check_installer_size(const pack::Manifest& manifest, const std::vector<uint8_t>& stub,
                          const pack::PayloadLayout& layout, size_t payload_bytes) {
    auto fits = [&](uint64_t payload_end) {
        return installer_bytes_at(stub, payload_end) <= pack::kMaxInstallerBytes;
    };
    if (fits(payload_bytes)) return true;
    int line = 1;
    uint64_t reached = installer_bytes_at(stub, payload_bytes);
    for (size_t index = 0; index < layout.file_records.size(); ++index) {
        uint64_t end = index + 1 < layout.file_records.size() ? layout.file_records[index + 1]
                                                              : layout.end_record;
        // Up to this file and an end record behind it.
        uint64_t payload_end = end + file_record::kSize;
        if (!fits(payload_end)) {
            line = manifest.file_lines[index];
            reached = installer_bytes_at(stub, payload_end);
            break;
        }
    }
    std::fprintf(stderr,
                 "%s:%d: the installer reaches %llu bytes here, over the %u (%u pages of 512) "
                 "that every DOS loader takes\n",
                 manifest.display_name.c_str(), line, static_cast<unsigned long long>(reached),
                 pack::kMaxInstallerBytes, pack::kMaxInstallerPages);
    return false;
}

// A freshly formatted DOS floppy of each size: the bytes its data area holds and its
// cluster size, in which a file is stored.
struct Floppy {
    const char* name;
    uint64_t data_bytes;
    uint64_t cluster_bytes;
};
constexpr Floppy kFloppies[] = {
    {"360 KB", 362496, 1024},
    {"720 KB", 730112, 1024},
    {"1.2 MB", 1213952, 512},
    {"1.44 MB", 1457664, 512},
};

std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// What was built, for a packager checking a build at a glance: each variant's files,
// their bytes and how well they packed, the installer's size against the floppy sizes.
void print_summary(FILE* to, const PackOptions& options, const pack::Manifest& manifest,
                   const pack::PayloadLayout& layout, size_t installer_bytes) {
    const pack::PayloadPlan& plan = manifest.plan;
    const std::string name = options.output == "-" ? "standard output" : options.output;
    std::fprintf(to, "%s: %s bytes (%llu pages of 512), required_kb %d\n", name.c_str(),
                 with_commas(installer_bytes).c_str(),
                 static_cast<unsigned long long>((installer_bytes + 511) / 512), plan.required_kb);
    int variants = std::max<int>(1, plan.variant_count);
    for (int variant = 1; variant <= variants; ++variant) {
        uint64_t files = 0, bytes = 0, stored = 0;
        for (size_t index = 0; index < plan.files.size(); ++index) {
            const pack::FileEntry& file = plan.files[index];
            if (file.variant > 0 && file.variant != variant) continue;
            uint32_t next = index + 1 < layout.file_records.size() ? layout.file_records[index + 1]
                                                                   : layout.end_record;
            ++files;
            bytes += file.data.size();
            stored += next - layout.file_records[index] - file_record::kSize;
        }
        std::string label = plan.variant_count > 1
                                ? "variant " + std::to_string(variant) + " (\"" +
                                      pack::cp437_to_utf8(plan.variant_name[variant - 1]) + "\")"
                                : "files";
        std::fprintf(
            to, "  %s: %llu %s, %s bytes, %s in the installer (%llu%%)\n", label.c_str(),
            static_cast<unsigned long long>(files), files == 1 ? "file" : "files",
            with_commas(bytes).c_str(), with_commas(stored).c_str(),
            static_cast<unsigned long long>(bytes == 0 ? 0 : (stored * 100 + bytes / 2) / bytes));
    }
    std::string fits, misses;
    for (const Floppy& floppy : kFloppies) {
        uint64_t taken = (installer_bytes + floppy.cluster_bytes - 1) / floppy.cluster_bytes *
                         floppy.cluster_bytes;
        std::string& list = taken <= floppy.data_bytes ? fits : misses;
        list += (list.empty() ? "" : ", ") + std::string(floppy.name);
    }
    std::fprintf(to, "  fits a floppy of %s%s\n", fits.empty() ? "no size" : fits.c_str(),
                 misses.empty() ? "" : (" (not " + misses + ")").c_str());
}

int run_pack(const PackOptions& options) {
    pack::Manifest manifest;
    std::string error;
    if (!pack::load_manifest(options.manifest, &manifest, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::vector<uint8_t> stub;
    if (!options.stub.empty()) {
        std::string why;
        pack::FileIdentity identity;
        if (!pack::read_regular_file(options.stub, pack::kMaxInstallerBytes, &stub, &why,
                                     &identity)) {
            std::fprintf(stderr, "%s: cannot be read (%s)\n", options.stub.c_str(), why.c_str());
            return 1;
        }
        manifest.inputs.push_back({options.stub, 0, identity});
    } else {
        stub = pack::default_stub();
    }
    const std::string stub_name = options.stub.empty() ? "built-in stub" : options.stub;
    if (stub.size() < mz::kFixedHeaderSize || !mz::has_signature(stub.data())) {
        std::fprintf(stderr, "%s: not an MZ executable\n", stub_name.c_str());
        return 1;
    }
    if (manifest.has_title && !pack::set_stub_title(&stub, manifest.title_cp437, &error)) {
        std::fprintf(stderr, "%s:%d: title: %s\n", manifest.display_name.c_str(),
                     manifest.title_line, error.c_str());
        return 1;
    }

    if (!check_output_is_no_input(options, manifest)) return 1;

    if (options.smaller) manifest.plan.parse = LzwParse::smaller_of_two;
    ProgressBar bar(!options.quiet && isatty(STDERR_FILENO));
    pack::PayloadLayout layout;
    std::vector<uint8_t> payload =
        pack::build_payload(manifest.plan, &layout, &error,
                            [&bar](uint64_t done, uint64_t total) { bar.update(done, total); });
    bar.finish();
    if (!error.empty()) {
        std::fprintf(stderr, "%s:%d: %s\n", manifest.display_name.c_str(),
                     line_of_block_error(manifest, error), error.c_str());
        return 1;
    }
    if (!check_installer_size(manifest, stub, layout, payload.size())) return 1;
    std::vector<uint8_t> installer = pack::insert_payload(stub, std::move(payload), &error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", stub_name.c_str(), error.c_str());
        return 1;
    }
    // Screens that will look wrong: warnings, or with --werror errors and nothing written.
    // They come once the installer could be built, so that a failure stays one line.
    std::vector<lint::Warning> warnings = lint::check(lint::subject_of(manifest));
    // Notes say only what the user will see, and are left out with -q.
    if (options.quiet)
        warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                      [](const lint::Warning& each) { return each.note; }),
                       warnings.end());
    for (const std::string& line :
         lint::manifest_warning_lines(manifest, warnings, options.werror ? "error" : "warning"))
        std::fprintf(stderr, "%s\n", line.c_str());
    bool source_warned = false;
    for (const pack::Manifest::SourceWarning& each : manifest.source_warnings) {
        if (each.note && options.quiet) continue;
        source_warned = source_warned || !each.note;
        std::fprintf(stderr, "%s:%d: %s: %s\n", manifest.display_name.c_str(), each.line,
                     each.note        ? "note"
                     : options.werror ? "error"
                                      : "warning",
                     each.what.c_str());
    }
    if (options.werror && (lint::any_warning(warnings) || source_warned)) return 1;
    // The output's folder is made, as extract and tour make theirs.
    size_t slash = options.output.find_last_of('/');
    if (options.output != "-" && slash != std::string::npos && slash > 0) {
        std::error_code failure;
        std::filesystem::create_directories(options.output.substr(0, slash), failure);
        if (failure) {
            std::fprintf(stderr, "%s: cannot be created (%s)\n",
                         options.output.substr(0, slash).c_str(), failure.message().c_str());
            return 1;
        }
    }
    if (!pack::write_output(options.output, installer, &error)) {
        std::fprintf(stderr, "%s\n", pack::output_failure_line(options.output, error).c_str());
        return 1;
    }
    // Standard output may be the installer itself.
    if (!options.quiet)
        print_summary(options.output == "-" ? stderr : stdout, options, manifest, layout,
                      installer.size());
    return 0;
}

}  // namespace

void add_pack_command(CLI::App* command, int* status) {
    auto options = std::make_shared<PackOptions>();
    command->add_option("MANIFEST", options->manifest, "The manifest (TOML)")->required();
    command->add_option("-o,--output", options->output, "The installer to write (- for stdout)")
        ->required();
    command->add_option("--stub", options->stub,
                        "Pack into this MZ program instead of the built-in stub");
    command->add_flag("-q,--quiet", options->quiet, "No progress bar, notes or summary");
    command->add_flag("--smaller", options->smaller,
                      "Parse every packed block a second way too (look ahead a string) and "
                      "keep the smaller: 1-2 % smaller, twice the packing time");
    command->add_flag("--werror", options->werror,
                      "Treat the warnings about the screens as errors: write nothing");
    command->footer(
        "Texts that the installer will show wrongly (a missing or misspelt section, a line\n"
        "wider or a section taller than the window, a misplaced directory field, ...) give\n"
        "one line FILE:LINE: warning: what each on standard error; the installer is written.\n"
        "Notes (FILE:LINE: note: what) only say what the user will see; --werror passes them.\n"
        "Unless -q, a summary follows on standard output (standard error with -o -): each\n"
        "variant's files, bytes and packed size, the installer's size, required_kb and the\n"
        "floppy sizes that hold it.\n"
        "Without time in the manifest, file stamps are the sources' modification times in\n"
        "the packer's local time zone; with SOURCE_DATE_EPOCH set, no later than it, in UTC.\n"
        "Exit status: 0 written; 1 a bad manifest, texts file, source or stub, or a warning\n"
        "with --werror (one line FILE:LINE: what on standard error; nothing is written).");
    command->callback([options, status] { *status = run_pack(*options); });
}
