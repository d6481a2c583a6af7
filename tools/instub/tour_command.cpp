// tour_command.cpp: `instub tour`, every screen of every variant of an installer, pictured.
//
// The tour needs no key script: it reads the payload (variants, default folder, revisions,
// files, required space) and plans one run per screen, each on a fresh drive and ending at
// the key read where its screen shows; the picture is the last snapshot of that run (or the
// one before it, where the screen gives way to the next without a key read of its own).
// The "nodir" screen comes from a folder on a drive that is not mapped, "nospace" from a
// free space one KB below required_kb, "rev" from an earlier version made from the
// revision table (files of its lengths and CRC-32s), "norev" from an empty folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instub/commands.hpp"
#include "lib/dos_names.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/host_runner.hpp"
#include "lib/payload_reader.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "lib/qemu_runner.hpp"
#include "payload/crc32.hpp"

namespace {

constexpr int kUsageStatus = 2;
// Earlier-version files larger than this are not made up for the "rev" screen.
constexpr uint64_t kMaxMadeUpBytes = 64u << 20;

struct TourOptions {
    std::string installer;
    std::string output;
    std::string on = "run";
    std::string dos;  // --on qemu: the kernel (instub qemu --dos)
};

struct Shot {
    int variant;  // from 1
    std::string screen;
    std::string caption;
    size_t run;
    size_t from_end;  // 1: the run's last snapshot
};

struct Plan {
    std::vector<runner::Case> cases;
    std::vector<host_runner::HostCaseOptions> host_options;
    std::vector<Shot> shots;
    std::vector<std::string> not_shown;  // screens the tour cannot reach, and why
};

std::string html_escaped(const std::string& text) {
    std::string out;
    for (char each : text) {
        if (each == '&')
            out += "&amp;";
        else if (each == '<')
            out += "&lt;";
        else if (each == '>')
            out += "&gt;";
        else if (each == '"')
            out += "&quot;";
        else
            out += each;
    }
    return out;
}

uint32_t crc_continue(uint32_t state, const uint8_t* data, size_t size) {
    while (size > 0) {
        uint16_t count = static_cast<uint16_t>(std::min<size_t>(size, 0x8000));
        state = crc32_update(state, data, count);
        data += count;
        size -= count;
    }
    return state;
}

// Bytes of the given length whose CRC-32 is crc, or false when none can be found (length
// 0 with a CRC other than 0). CRC-32 is affine in the data over GF(2), so the last four
// bytes that give any wanted value solve a 32x32 linear system.
bool forge_crc(uint64_t size, uint32_t crc, std::vector<uint8_t>* bytes) {
    bytes->assign(size, 0);
    if (size == 0) return crc == 0;
    if (size < 4) {
        for (uint32_t value = 0; value < (1u << (8 * size)); ++value) {
            for (uint64_t index = 0; index < size; ++index)
                (*bytes)[index] = static_cast<uint8_t>(value >> (8 * index));
            if (~crc_continue(0xFFFFFFFFu, bytes->data(), size) == crc) return true;
        }
        return false;
    }
    uint32_t state = crc_continue(0xFFFFFFFFu, bytes->data(), size - 4);
    auto tail_crc = [state](uint32_t tail) {
        uint8_t four[4] = {static_cast<uint8_t>(tail), static_cast<uint8_t>(tail >> 8),
                           static_cast<uint8_t>(tail >> 16), static_cast<uint8_t>(tail >> 24)};
        return ~crc_continue(state, four, 4);
    };
    uint32_t base = tail_crc(0);
    // Gaussian elimination: rows are (column effect, tail bit) pairs.
    uint32_t effect[32];
    uint32_t chosen[32];
    for (int bit = 0; bit < 32; ++bit) {
        effect[bit] = tail_crc(1u << bit) ^ base;
        chosen[bit] = 1u << bit;
    }
    uint32_t want = crc ^ base;
    uint32_t tail = 0;
    for (int pivot_bit = 31, row = 0; pivot_bit >= 0; --pivot_bit) {
        int found = -1;
        for (int candidate = row; candidate < 32; ++candidate)
            if (effect[candidate] >> pivot_bit & 1) found = candidate;
        if (found < 0) continue;
        std::swap(effect[row], effect[found]);
        std::swap(chosen[row], chosen[found]);
        for (int other = 0; other < 32; ++other)
            if (other != row && (effect[other] >> pivot_bit & 1)) {
                effect[other] ^= effect[row];
                chosen[other] ^= chosen[row];
            }
        if (want >> pivot_bit & 1) {
            want ^= effect[row];
            tail ^= chosen[row];
        }
        ++row;
    }
    if (want != 0) return false;
    for (int index = 0; index < 4; ++index)
        (*bytes)[size - 4 + index] = static_cast<uint8_t>(tail >> (8 * index));
    return true;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && good;
}

bool write_text(const std::string& path, const std::string& text) {
    return write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Plans the runs and their shots for the payload.
class Planner {
  public:
    Planner(const payload_reader::PayloadInfo& info, std::string program, std::string work,
            bool delay_snapshots, bool fat_disks)
        : info_(info),
          program_(std::move(program)),
          work_(std::move(work)),
          delay_snapshots_(delay_snapshots),
          fat_disks_(fat_disks) {
        default_dir_ = payload_reader::field_text(info.header.default_dir, kDefaultDirBytes);
        drive_ = default_dir_.size() >= 2 && default_dir_[1] == ':'
                     ? static_cast<char>(std::toupper(static_cast<unsigned char>(default_dir_[0])))
                     : 'C';
        if (drive_ < 'A' || drive_ > 'Y') drive_ = 'C';
        unmapped_ = 'Q';
        while (unmapped_ == drive_ || unmapped_ == 'C')
            --unmapped_;
        menu_ = info.header.variant_count > 1;
        variants_ = payload_reader::selectable_variants(info.header);
        update_ = info.header.revision_count != 0;
        required_kb_ = info.header.required_kb;
        plenty_kb_ = static_cast<uint32_t>(std::max(20000, 2 * std::max(0, required_kb_)));
        // A FAT disk reports whole clusters free: a multiple of the largest cluster is an
        // amount every disk size can give.
        if (fat_disks_) plenty_kb_ = (plenty_kb_ + 31) / 32 * 32;
    }

    bool plan(Plan* plan, std::string* error) {
        plan_ = plan;
        if (update_ && !make_earlier_version(error)) return false;
        for (int variant = 1; variant <= variants_; ++variant)
            if (!plan_variant(variant, error)) return false;
        return true;
    }

  private:
    std::string variant_label(int variant) const {
        if (!menu_) return "";
        return " (" +
               pack::cp437_to_utf8(payload_reader::field_text(
                   info_.header.variant_name[variant - 1], kVariantNameBytes)) +
               ")";
    }

    // The menu keys that choose variant and enter it.
    std::string choose(int variant) const {
        if (!menu_) return "";
        std::string keys;
        for (int step = 1; step < variant; ++step)
            keys += "down ";
        return keys + "enter ";
    }

    // A fresh drive for one run: the folder of the default directory made when asked,
    // with the earlier version in it when asked.
    bool add_run(const std::string& script, std::optional<uint32_t> free_kb, bool make_folder,
                 bool earlier_version, bool at_delays, size_t* run, std::string* error) {
        size_t number = plan_->cases.size() + 1;
        std::string root = work_ + "/run" + std::to_string(number);
        std::string drive = root + "/" + std::string(1, drive_);
        std::filesystem::create_directories(drive);
        runner::Case each;
        each.program = program_;
        each.drives.push_back({drive_, drive});
        if (drive_ != 'C') {
            std::filesystem::create_directories(root + "/C");
            each.drives.push_back({'C', root + "/C"});
        }
        if (make_folder || earlier_version) {
            std::string folder = drive + "/" + target_folder();
            std::filesystem::create_directories(folder);
            if (earlier_version)
                for (const auto& [name, bytes] : earlier_files_)
                    if (!write_bytes(folder + "/" + pack::cp437_to_utf8(name), bytes)) {
                        *error = folder + "/" + name + ": cannot be written";
                        return false;
                    }
        }
        if (!host::parse_key_script(script, &each.keys, error)) return false;
        each.free_kb = free_kb ? free_kb : std::optional<uint32_t>(plenty_kb_);
        plan_->cases.push_back(std::move(each));
        plan_->host_options.push_back({at_delays});
        *run = plan_->cases.size() - 1;
        return true;
    }

    // The default directory's folders below the drive's root, as a host path.
    std::string target_folder() const {
        std::string rest = default_dir_.size() >= 2 && default_dir_[1] == ':'
                               ? default_dir_.substr(2)
                               : default_dir_;
        std::string path;
        for (char each : rest)
            path += each == '\\' ? '/' : each;
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        return path;
    }

    bool make_earlier_version(std::string* error) {
        bool in_first_group = false;
        for (const RevisionEntry& entry : info_.revisions) {
            if (entry.marker != 0) {
                if (in_first_group) break;
                in_first_group = true;
                first_revision_ = payload_reader::field_text(entry.name, kNameBytes);
                continue;
            }
            if (!in_first_group) continue;
            std::vector<uint8_t> bytes;
            if (entry.size > kMaxMadeUpBytes || !forge_crc(entry.size, entry.crc, &bytes)) {
                earlier_refusal_ = "the earlier version's " +
                                   payload_reader::field_text(entry.name, kNameBytes) +
                                   " cannot be made up for the run";
                return true;
            }
            earlier_files_.push_back({payload_reader::field_text(entry.name, kNameBytes), bytes});
        }
        (void)error;
        return true;
    }

    void shot(int variant, const std::string& screen, const std::string& caption, size_t run,
              size_t from_end) {
        plan_->shots.push_back({variant, screen, caption, run, from_end});
    }

    bool plan_variant(int variant, std::string* error) {
        const std::string label = variant_label(variant);
        const std::string chosen = choose(variant);
        const bool have_earlier = update_ && earlier_refusal_.empty();
        // On an update the directory must hold the earlier version to get past "rev".
        const std::string past_check = update_ ? "enter " : "";
        size_t run = 0;
        if (menu_) {
            std::string keys;
            for (int step = 1; step < variant; ++step)
                keys += "down ";
            if (!add_run(keys, {}, false, false, false, &run, error)) return false;
            shot(variant, "menu",
                 "The variant menu, variant " + std::to_string(variant) + label + " chosen", run,
                 1);
        }
        if (!add_run(chosen, {}, false, false, false, &run, error)) return false;
        shot(variant, "welcome", "The welcome text" + label, run, 1);
        if (!add_run(chosen + "enter", {}, false, false, false, &run, error)) return false;
        shot(variant, "dir", "The target folder, in the field editor" + label, run, 1);

        std::string clear = "end";
        for (size_t index = 0; index < default_dir_.size(); ++index)
            clear += " bs";
        std::string impossible = std::string(1, unmapped_) + ":\\\\NODIR";
        if (!add_run(chosen + "enter " + clear + " \"" + impossible + "\" enter", {}, false, false,
                     false, &run, error))
            return false;
        shot(variant, "nodir",
             "A folder that cannot be used (drive " + std::string(1, unmapped_) +
                 ": does not exist)" + label,
             run, 1);

        if (update_) {
            if (have_earlier) {
                if (!add_run(chosen + "enter enter", {}, true, true, false, &run, error))
                    return false;
                shot(variant, "rev", "An earlier version found (" + first_revision_ + ")" + label,
                     run, 1);
            } else {
                plan_->not_shown.push_back(std::to_string(variant) + "-rev: " + earlier_refusal_);
            }
            if (!add_run(chosen + "enter enter", {}, true, false, false, &run, error)) return false;
            shot(variant, "norev", "No earlier version in the folder" + label, run, 1);
            if (!have_earlier) {
                plan_->not_shown.push_back(std::to_string(variant) +
                                           "-nospace and the screens after it: no earlier "
                                           "version to update");
                return true;
            }
        }

        const std::string exact_refusal =
            required_kb_ > 0 && fat_disks_
                ? qemu::free_kb_refusal(static_cast<uint32_t>(required_kb_ - 1), drive_ <= 'B')
                : "";
        if (!exact_refusal.empty()) {
            plan_->not_shown.push_back(std::to_string(variant) + "-nospace: " + exact_refusal);
        } else if (required_kb_ > 0) {
            uint32_t free_kb = static_cast<uint32_t>(required_kb_ - 1);
            // The folder is there before the run, so that the figure shown is free_kb on
            // every runner: one the installer makes takes a cluster of a FAT drive's free
            // space, which DOSBox's fixed figure does not show.
            if (!add_run(chosen + "enter enter " + past_check, free_kb, true, update_, false, &run,
                         error))
                return false;
            shot(variant, "nospace",
                 "Not enough free space (" + std::to_string(free_kb) + " KB free, " +
                     std::to_string(required_kb_) + " KB needed)" + label,
                 run, 1);
        } else {
            plan_->not_shown.push_back(std::to_string(variant) +
                                       "-nospace: required_kb is 0, so no drive has too little");
        }

        const std::string to_copy = chosen + "enter enter " + past_check;
        if (!add_run(to_copy, {}, update_, update_, false, &run, error)) return false;
        shot(variant, "copyinfo", "The copy notice" + label, run, 1);

        int files = 0;
        for (const payload_reader::FileInfo& file : info_.files)
            if (file.record.variant <= 0 || file.record.variant == variant) ++files;
        if (files > 0) {
            // A check for Esc follows every file; the blank typed ahead after the others found
            // nothing is read after the last file, with the whole list in view.
            std::string keys = to_copy + "enter";
            for (int file = 1; file < files; ++file)
                keys += " nokey";
            keys += " ~\" \"";
            if (!add_run(keys, {}, update_, update_, false, &run, error)) return false;
            shot(variant, "installing", "The list of files after the last one" + label, run, 2);
        }

        if (!add_run(to_copy + "enter", {}, update_, update_, delay_snapshots_, &run, error))
            return false;
        if (delay_snapshots_)
            shot(variant, "done", "The completion text below the list" + label, run, 2);
        else
            plan_->not_shown.push_back(std::to_string(variant) +
                                       "-done: it shows only during a pause, without a key read, "
                                       "and this runner pictures key reads only");
        shot(variant, "config", "The offer to start CONFIG.EXE" + label, run, 1);
        return true;
    }

    const payload_reader::PayloadInfo& info_;
    std::string program_;
    std::string work_;
    bool delay_snapshots_;
    bool fat_disks_;  // the runs' drives are FAT disks, whose free space comes in clusters
    std::string default_dir_;
    char drive_ = 'C';
    char unmapped_ = 'Q';
    bool menu_ = false;
    int variants_ = 1;
    bool update_ = false;
    int required_kb_ = 0;
    uint32_t plenty_kb_ = 20000;
    std::string first_revision_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> earlier_files_;
    std::string earlier_refusal_;
    Plan* plan_ = nullptr;
};

std::string index_html(const std::string& installer, const Plan& plan) {
    std::string html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        html_escaped(installer) +
        ": every screen</title>\n<style>\nbody { font-family: sans-serif; }\n"
        "figure { display: inline-block; margin: 0 1em 1.5em 0; vertical-align: top; }\n"
        "img { image-rendering: pixelated; border: 1px solid #888; }\n</style>\n</head>\n<body>\n"
        "<h1>" +
        html_escaped(installer) + "</h1>\n";
    int variant = 0;
    for (const Shot& shot : plan.shots) {
        if (shot.variant != variant) {
            variant = shot.variant;
            html += "<h2>Variant " + std::to_string(variant) + "</h2>\n";
        }
        std::string name = std::to_string(shot.variant) + "-" + shot.screen;
        html += "<figure><img src=\"" + name + ".png\" width=\"640\" height=\"400\" alt=\"" +
                html_escaped(shot.caption) + "\"><figcaption>" + html_escaped(name) + ": " +
                html_escaped(shot.caption) + "</figcaption></figure>\n";
    }
    if (!plan.not_shown.empty()) {
        html += "<h2>Not shown</h2>\n<ul>\n";
        for (const std::string& each : plan.not_shown)
            html += "<li>" + html_escaped(each) + "</li>\n";
        html += "</ul>\n";
    }
    return html + "</body>\n</html>\n";
}

int run_tour(const TourOptions& options) {
    const char* command = "instub tour";
    if (!options.dos.empty() && options.on != "qemu") {
        std::fprintf(stderr, "%s: --dos goes with --on qemu\n", command);
        return kUsageStatus;
    }
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    if (!payload_reader::read_payload(options.installer, payload_reader::Depth::records, &info,
                                      &problem)) {
        std::fprintf(stderr, "%s: offset %llu: %s\n", options.installer.c_str(),
                     static_cast<unsigned long long>(problem.offset), problem.what.c_str());
        return 1;
    }
    bool on_host = options.on == "run";
    qemu::DosKernel kernel;
    if (options.on == "dosbox") {
        if (!dosbox::dosbox_available()) {
            std::fprintf(stderr, "%s: --on dosbox: dosbox is not installed\n", command);
            return kUsageStatus;
        }
        if (runner::harness_program().empty()) {
            std::fprintf(stderr, "%s: --on dosbox: no harness (HARNESS.EXE) found\n", command);
            return kUsageStatus;
        }
    } else if (options.on == "qemu") {
        if (!qemu::qemu_available()) {
            std::fprintf(stderr, "%s: --on qemu: qemu-system-i386 is not installed\n", command);
            return kUsageStatus;
        }
        std::string error;
        bool found = options.dos.empty() ? qemu::default_dos_kernel(&kernel, &error)
                                         : qemu::resolve_dos_kernel(options.dos, &kernel, &error);
        if (!found) {
            std::fprintf(stderr, "%s: --on qemu: %s%s\n", command,
                         options.dos.empty() ? "" : "--dos ", error.c_str());
            return kUsageStatus;
        }
        if (runner::harness_program().empty()) {
            std::fprintf(stderr, "%s: --on qemu: no harness (HARNESS.EXE) found\n", command);
            return kUsageStatus;
        }
    }
    shot::PsfFont font;
    std::string error;
    if (!shot::load_psf_font(shot::default_font_path(), &font, &error)) {
        std::fprintf(stderr, "%s: %s\n", command, error.c_str());
        return kUsageStatus;
    }
    std::error_code failure;
    std::filesystem::create_directories(options.output, failure);
    if (failure) {
        std::fprintf(stderr, "%s: cannot be created (%s)\n", options.output.c_str(),
                     failure.message().c_str());
        return 1;
    }
    char pattern[] = "/tmp/instub-tour-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "%s: no temporary folder for the runs\n", command);
        return 1;
    }
    std::string work = pattern;
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{work};

    Plan plan;
    std::string program = std::filesystem::absolute(options.installer).string();
    Planner planner(info, program, work, on_host, options.on == "qemu");
    if (!planner.plan(&plan, &error)) {
        std::fprintf(stderr, "%s: %s\n", command, error.c_str());
        return 1;
    }
    std::vector<runner::CaseResult> results;
    bool started = on_host
                       ? host_runner::run_session(plan.cases, &results, &error, &plan.host_options)
                   : options.on == "qemu" ? qemu::run_session(kernel, plan.cases, &results, &error)
                                          : dosbox::run_session(plan.cases, &results, &error);
    if (!started) {
        std::fprintf(stderr, "%s: --on %s: %s\n", command, options.on.c_str(), error.c_str());
        return kUsageStatus;
    }

    int status = 0;
    for (const Shot& shot : plan.shots) {
        std::string name = std::to_string(shot.variant) + "-" + shot.screen;
        const runner::CaseResult& result = results[shot.run];
        if (!result.completed || result.snapshots.size() < shot.from_end) {
            std::fprintf(stderr, "%s: %s: the run %s\n", command, name.c_str(),
                         !result.completed ? result.error.c_str()
                                           : ("ended with status " + std::to_string(result.status) +
                                              " before the screen showed")
                                                 .c_str());
            status = 1;
            continue;
        }
        const std::string& dump = result.snapshots[result.snapshots.size() - shot.from_end];
        std::string dump_path = options.output + "/" + name + ".txt";
        std::string png_path = options.output + "/" + name + ".png";
        if (!write_text(dump_path, dump)) {
            std::fprintf(stderr, "%s: cannot be written\n", dump_path.c_str());
            status = 1;
            continue;
        }
        if (!shot::write_dump_png(dump_path, png_path, font, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        }
    }
    std::string index = options.output + "/index.html";
    if (!write_text(index, index_html(options.installer, plan))) {
        std::fprintf(stderr, "%s: cannot be written\n", index.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

void add_tour_command(CLI::App& app, int* status) {
    auto options = std::make_shared<TourOptions>();
    CLI::App* command = app.add_subcommand(
        "tour", "Picture every screen of every variant of an installer, without a key script");
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_option("-o,--output", options->output, "The folder for the pictures")->required();
    command
        ->add_option("--on", options->on, "Where the installer runs: run (default), dosbox, qemu")
        ->check(CLI::IsMember({"run", "dosbox", "qemu"}));
    command->add_option("--dos", options->dos,
                        "With --on qemu: the DOS kernel, as for instub qemu --dos");
    command->footer(
        "Writes VARIANT-SCREEN.png and VARIANT-SCREEN.txt (the screen dump) for the menu,\n"
        "welcome, dir, nodir, rev and norev (updates), nospace, copyinfo, installing (the list\n"
        "after the last file), done and config of each variant, and index.html showing them\n"
        "in order with their captions.\n"
        "Exit status: 0 written; 1 an unreadable installer, a screen that was not reached, or\n"
        "a file that cannot be written; 2 a bad command line, or the runner or font missing.");
    command->callback([options, status] { *status = run_tour(*options); });
}
