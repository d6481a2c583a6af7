// tour_plan.cpp: the tour's planner and its page.
#include "lib/tour_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/crc_forge.hpp"
#include "lib/dos_names.hpp"
#include "lib/qemu_runner.hpp"

namespace tour {

namespace {

// Earlier-version files larger than this are not made up for the "rev" screen.
constexpr uint64_t kMaxMadeUpBytes = 64u << 20;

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

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && good;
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
            if (entry.size > kMaxMadeUpBytes || !pack::forge_crc(entry.size, entry.crc, &bytes)) {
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

}  // namespace

bool plan_tour(const payload_reader::PayloadInfo& info, const std::string& program,
               const std::string& work, bool delay_snapshots, bool fat_disks, Plan* plan,
               std::string* error) {
    Planner planner(info, program, work, delay_snapshots, fat_disks);
    return planner.plan(plan, error);
}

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

}  // namespace tour
