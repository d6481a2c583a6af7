// pack_command.cpp: `instub pack`, an installer from a manifest.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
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
constexpr uint32_t kMaxHeaderBytes = 0xFFFFu * 16u;

struct PackOptions {
    std::string manifest;
    std::string output;
    std::string stub;
    bool quiet = false;
    bool werror = false;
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
        if (!pack::read_binary_file(options.stub, &stub, &why)) {
            std::fprintf(stderr, "%s: cannot be read (%s)\n", options.stub.c_str(), why.c_str());
            return 1;
        }
    } else {
        stub = pack::default_stub();
    }
    const std::string stub_name = options.stub.empty() ? "built-in stub" : options.stub;
    if (stub.size() < mz::kFixedHeaderSize ||
        !((stub[0] == 'M' && stub[1] == 'Z') || (stub[0] == 'Z' && stub[1] == 'M'))) {
        std::fprintf(stderr, "%s: not an MZ executable\n", stub_name.c_str());
        return 1;
    }
    if (manifest.has_title && !pack::set_stub_title(&stub, manifest.title_cp437, &error)) {
        std::fprintf(stderr, "%s:%d: title: %s\n", manifest.display_name.c_str(),
                     manifest.title_line, error.c_str());
        return 1;
    }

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
    // The header size word bounds header, relocation table and payload together: name the
    // first file that no longer fits.
    uint32_t start = payload_offset(stub.data());
    if (start + payload.size() + 15 > kMaxHeaderBytes) {
        int line = 1;
        for (size_t index = 0; index < layout.file_records.size(); ++index) {
            uint32_t end = index + 1 < layout.file_records.size() ? layout.file_records[index + 1]
                                                                  : layout.end_record;
            if (start + end + file_record::kSize + 15 > kMaxHeaderBytes) {
                line = manifest.file_lines[index];
                break;
            }
        }
        std::fprintf(stderr,
                     "%s:%d: the payload reaches %zu bytes here, over the %u that fit in the MZ "
                     "header (65535 paragraphs)\n",
                     manifest.display_name.c_str(), line, start + payload.size(),
                     kMaxHeaderBytes - start);
        return 1;
    }
    std::vector<uint8_t> installer = pack::insert_payload(stub, payload, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", stub_name.c_str(), error.c_str());
        return 1;
    }
    // Screens that will look wrong: warnings, or with --werror errors and nothing written.
    // They come once the installer could be built, so that a failure stays one line.
    std::vector<lint::Warning> warnings = lint::check(lint::subject_of(manifest));
    for (const std::string& line :
         lint::manifest_warning_lines(manifest, warnings, options.werror ? "error" : "warning"))
        std::fprintf(stderr, "%s\n", line.c_str());
    if (options.werror && !warnings.empty()) return 1;
    if (!pack::write_file_atomically(options.output, installer, &error)) {
        std::fprintf(stderr, "%s: cannot be written (%s)\n", options.output.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void add_pack_command(CLI::App& app, int* status) {
    auto options = std::make_shared<PackOptions>();
    CLI::App* command = app.add_subcommand("pack", "Build an installer from a manifest");
    command->add_option("MANIFEST", options->manifest, "The manifest (TOML)")->required();
    command->add_option("-o,--output", options->output, "The installer to write")->required();
    command->add_option("--stub", options->stub,
                        "Pack into this MZ program instead of the built-in stub");
    command->add_flag("-q,--quiet", options->quiet, "No progress bar");
    command->add_flag("--werror", options->werror,
                      "Treat the warnings about the screens as errors: write nothing");
    command->footer(
        "Texts that the installer will show wrongly (a missing or misspelt section, a line\n"
        "wider or a section taller than the window, a misplaced directory field, ...) give\n"
        "one line FILE:LINE: warning: what each on standard error; the installer is written.\n"
        "Exit status: 0 written; 1 a bad manifest, texts file, source or stub, or a warning\n"
        "with --werror (one line FILE:LINE: what on standard error; nothing is written).");
    command->callback([options, status] { *status = run_pack(*options); });
}
