// qemu_runner.cpp: FreeDOS boots under QEMU around the DOS harness, and what they leave.
//
// A boot lives in a private folder: out/ (the harness, FreeCOM, the batch file that runs
// the harness and then ends QEMU, and the case folder from runner::prepare_case) becomes
// the output disk; each mapped folder becomes an image; the boot floppy holds the kernel.
// isa-debug-exit ends QEMU with (value << 1) | 1 when the small EXIT.COM writes 0 to its
// port, so status 1 means the batch file ran to its end. Everything else is judged by the
// files the harness left, as under DOSBox.
#include "lib/qemu_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "lib/dos_names.hpp"
#include "lib/emulator_process.hpp"
#include "lib/host_files.hpp"
#include "platform/host/free_space.hpp"

namespace qemu {
namespace {

constexpr uint32_t kSectorBytes = 512;
// Disks are laid out as the host's free-space model counts them (free_space.hpp).
// A disk whose free space was not asked for gets this much room.
constexpr uint32_t kDefaultFreeKb = 32768;
// A boot takes about 0.4 s and a scripted install a few seconds more.
constexpr int kBootBaseSeconds = 60;
constexpr int kDefaultParallel = 4;
constexpr int kToolSeconds = 60;
// The kernel's configuration block: "CONFIG", a size word, then (among others) the
// seconds the boot menu waits for F5/F8 (SkipConfigSeconds).
constexpr size_t kConfigSignatureOffset = 2;
constexpr size_t kSkipConfigSecondsOffset = 12;
constexpr size_t kShowDrivesOffset = 11;
// Taking no room nor any name a program could want: the filler that brings a disk's
// free space down to what was asked for, and the boot floppy's own files.
const char* const kFillerName = "FILLER~~.$$$";
const char* const kBootFiles[] = {"KERNEL.SYS", "CONFIG.SYS"};
// isa-debug-exit's status when the guest wrote 20h to its port; QEMU's own failures end
// with 1, which a 0 would give.
constexpr int kGuestEndedStatus = 0x20 << 1 | 1;
// out 0F4h, al with al = 20h, then INT 20h.
const char kExitProgram[] = "\xBA\xF4\x00\xB0\x20\xEE\xCD\x20";
// QEMU's IDE disks cannot be read-only; a read-only hard disk is one whose every write
// fails (EROFS, reported to the guest), which the BIOS hands DOS as a write fault.
const char kWriteFailRules[] =
    "[inject-error]\nevent = \"none\"\niotype = \"write\"\nerrno = \"30\"\nonce = \"off\"\n";

using host_files::is_directory;
using host_files::is_file;
using host_files::upper;

// The resolved path, or the path as given when it cannot be resolved.
std::string real_path(const std::string& path) {
    std::string resolved = host_files::real_path(path);
    return resolved.empty() ? path : resolved;
}

bool is_floppy(char letter) {
    return letter == 'A' || letter == 'B';
}

// ---- mtools ----

struct Tools {
    std::string work;   // where outputs go
    std::string error;  // the first failure
};

// Runs an mtools command; its standard output, or false with tools->error set.
bool tool(Tools* tools, const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::string log = tools->work + "/tool.log";
    emulator::ProcessResult result =
        emulator::run(arguments, {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1"}, log, kToolSeconds);
    std::string text;
    runner::read_bytes(log, &text);
    if (output != nullptr) *output = text;
    if (result.started && result.status == 0) return true;
    if (tools->error.empty()) {
        std::string first = text.substr(0, text.find('\n'));
        tools->error = arguments[0] + " failed" + (first.empty() ? "" : ": " + first);
    }
    return false;
}

// The free bytes mdir reports for an image ("      1 234 567 bytes free").
bool free_bytes(Tools* tools, const std::string& image, uint64_t* bytes) {
    std::string listing;
    if (!tool(tools, {"mdir", "-i", image, "-a", "::"}, &listing)) return false;
    size_t at = listing.rfind("bytes free");
    if (at == std::string::npos) {
        tools->error = image + ": mdir reports no free space";
        return false;
    }
    size_t start = listing.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    uint64_t value = 0;
    for (size_t index = start; index < at; ++index)
        if (std::isdigit(static_cast<unsigned char>(listing[index])))
            value = value * 10 + static_cast<uint64_t>(listing[index] - '0');
    *bytes = value;
    return true;
}

// ---- what a folder holds for DOS ----

struct Entry {
    std::string host_name;  // as on the host
    std::string dos_name;   // upper case
    bool directory = false;
    uint64_t size = 0;
};

// The entries of a folder that DOS can see: 8.3 names (the first of names that differ
// only in case), regular files and folders.
std::vector<Entry> dos_entries(const std::string& folder) {
    std::vector<Entry> entries;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return entries;
    while (dirent* each = readdir(directory)) {
        std::string name = each->d_name;
        std::string why;
        if (name == "." || name == ".." || !pack::check_dos_name(name, &why)) continue;
        struct stat info;
        if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
        Entry entry{name, upper(name), S_ISDIR(info.st_mode), static_cast<uint64_t>(info.st_size)};
        bool taken = std::any_of(entries.begin(), entries.end(), [&](const Entry& other) {
            return other.dos_name == entry.dos_name;
        });
        if (!taken) entries.push_back(entry);
    }
    closedir(directory);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& left, const Entry& right) { return left.dos_name < right.dos_name; });
    return entries;
}

// Clusters the tree takes with clusters of cluster_bytes, each folder at least one.
uint64_t clusters_of_tree(const std::string& folder, uint64_t cluster_bytes) {
    uint64_t clusters = 0;
    for (const Entry& entry : dos_entries(folder)) {
        if (entry.directory)
            clusters += 1 + clusters_of_tree(folder + "/" + entry.host_name, cluster_bytes);
        else
            clusters += (entry.size + cluster_bytes - 1) / cluster_bytes;
    }
    return clusters;
}

// Copies the tree into the image below dos_folder ("::" or "::/SUB").
bool copy_tree_in(Tools* tools, const std::string& image, const std::string& folder,
                  const std::string& dos_folder) {
    for (const Entry& entry : dos_entries(folder)) {
        std::string host = folder + "/" + entry.host_name;
        std::string target = dos_folder + "/" + entry.dos_name;
        if (entry.directory) {
            if (!tool(tools, {"mmd", "-i", image, target}) ||
                !copy_tree_in(tools, image, host, target))
                return false;
        } else if (!tool(tools, {"mcopy", "-m", "-o", "-i", image, host, target})) {
            return false;
        }
    }
    return true;
}

// ---- disks ----

// Brings the image's free space down to exactly kb KB with a hidden filler file; false
// when it has less than that.
bool fill_to(Tools* tools, const std::string& image, uint32_t kb, bool* too_small) {
    uint64_t free = 0;
    if (!free_bytes(tools, image, &free)) return false;
    uint64_t wanted = static_cast<uint64_t>(kb) * 1024;
    *too_small = free < wanted;
    if (free <= wanted) return !*too_small;
    std::string filler = tools->work + "/filler";
    FILE* file = std::fopen(filler.c_str(), "wb");
    if (file == nullptr || ftruncate(fileno(file), static_cast<off_t>(free - wanted)) != 0) {
        if (file != nullptr) std::fclose(file);
        tools->error = filler + ": cannot be written";
        return false;
    }
    std::fclose(file);
    std::string target = std::string("::/") + kFillerName;
    bool done = tool(tools, {"mcopy", "-o", "-i", image, filler, target}) &&
                tool(tools, {"mattrib", "-i", image, "+h", "+s", "+r", target}) &&
                free_bytes(tools, image, &free);
    unlink(filler.c_str());
    if (done && free != wanted) {
        tools->error = image + ": " + std::to_string(free / 1024) + " KB free, not " +
                       std::to_string(kb) + " KB";
        return false;
    }
    return done;
}

// A hard disk image holding the folder's tree; exactly free_kb KB free when asked.
bool build_hard_disk(Tools* tools, const std::string& image, const std::string& folder,
                     std::optional<uint32_t> free_kb) {
    uint32_t kb = free_kb ? *free_kb : kDefaultFreeKb;
    uint32_t cluster_kb = host::fat16_cluster_kb(kb);
    uint64_t cluster_bytes = cluster_kb * 1024;
    uint64_t used = clusters_of_tree(folder, cluster_bytes);
    // Room for what the estimate may miss (large folders take more than one cluster).
    uint64_t spare = 8 + used / 16;
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint64_t clusters = kb / cluster_kb + used + spare;
        uint32_t per_cluster = cluster_kb * 1024 / kSectorBytes;
        uint64_t fat_sectors = (clusters * 2 + kSectorBytes - 1) / kSectorBytes + 1;
        uint64_t sectors = clusters * per_cluster + 2 * fat_sectors + 1 + 32;
        if (clusters > host::kFat16MaxClusters) {
            tools->error = folder + ": too much for one FAT16 disk";
            return false;
        }
        unlink(image.c_str());
        FILE* file = std::fopen(image.c_str(), "wb");
        bool sized = file != nullptr &&
                     ftruncate(fileno(file), static_cast<off_t>(sectors * kSectorBytes)) == 0;
        if (file != nullptr) std::fclose(file);
        if (!sized) {
            tools->error = image + ": cannot be written";
            return false;
        }
        if (!tool(tools, {"mformat", "-i", image, "-T", std::to_string(sectors), "-h", "16", "-s",
                          "63", "-c", std::to_string(per_cluster), "::"}) ||
            !copy_tree_in(tools, image, folder, "::"))
            return false;
        if (!free_kb) return true;
        bool too_small = false;
        if (fill_to(tools, image, kb, &too_small)) return true;
        if (!too_small) return false;
        spare *= 4;
        tools->error.clear();
    }
    tools->error = image + ": no disk size gives " + std::to_string(kb) + " KB free";
    return false;
}

// The kernel with its boot-menu pause set to 0 and its drive list left out.
bool patched_kernel(const std::string& freedos, const std::string& to, std::string* error) {
    std::string kernel;
    if (!runner::read_bytes(freedos + "/KERNEL.SYS", &kernel) ||
        kernel.compare(kConfigSignatureOffset, 6, "CONFIG") != 0) {
        *error = freedos + "/KERNEL.SYS: not the FreeDOS kernel this runner knows";
        return false;
    }
    kernel[kSkipConfigSecondsOffset] = 0;
    kernel[kShowDrivesOffset] = 0;
    if (runner::write_bytes(to, kernel)) return true;
    *error = to + ": cannot be written";
    return false;
}

// The boot floppy: FreeDOS's boot sector, the kernel and CONFIG.SYS (hidden), and the
// tree of the folder mapped as A:, if any.
bool build_boot_floppy(Tools* tools, const std::string& image, const std::string& freedos,
                       const std::string& folder, char output_letter,
                       std::optional<uint32_t> free_kb) {
    std::string kernel = tools->work + "/KERNEL.SYS";
    std::string config = tools->work + "/CONFIG.SYS";
    std::string out = std::string(1, output_letter) + ":\\";
    if (!patched_kernel(freedos, kernel, &tools->error) ||
        !runner::write_bytes(
            config, "SHELL=" + out + "COMMAND.COM " + out + " /E:512 /P=" + out + "RUN.BAT\r\n")) {
        if (tools->error.empty()) tools->error = config + ": cannot be written";
        return false;
    }
    unlink(image.c_str());
    if (!tool(tools,
              {"mformat", "-C", "-f", "1440", "-B", freedos + "/BOOT144.BIN", "-i", image, "::"}) ||
        !tool(tools, {"mcopy", "-i", image, kernel, config, "::"}) ||
        !tool(tools, {"mattrib", "-i", image, "+h", "+s", "::/KERNEL.SYS", "::/CONFIG.SYS"}))
        return false;
    if (!folder.empty() && !copy_tree_in(tools, image, folder, "::")) return false;
    bool too_small = false;
    if (!free_kb || fill_to(tools, image, *free_kb, &too_small)) return true;
    if (too_small)
        tools->error = "the floppy has less than " + std::to_string(*free_kb) + " KB free";
    return false;
}

bool build_floppy(Tools* tools, const std::string& image, const std::string& folder,
                  std::optional<uint32_t> free_kb) {
    unlink(image.c_str());
    if (!tool(tools, {"mformat", "-C", "-f", "1440", "-i", image, "::"}) ||
        !copy_tree_in(tools, image, folder, "::"))
        return false;
    bool too_small = false;
    if (!free_kb || fill_to(tools, image, *free_kb, &too_small)) return true;
    if (too_small)
        tools->error = "the floppy has less than " + std::to_string(*free_kb) + " KB free";
    return false;
}

// ---- after the run ----

// The host entry of a folder whose name is dos_name ignoring case, or empty.
std::string host_name_of(const std::string& folder, const std::string& dos_name) {
    for (const Entry& entry : dos_entries(folder))
        if (entry.dos_name == dos_name) return entry.host_name;
    return "";
}

bool same_content(const std::string& left, const std::string& right) {
    std::string a, b;
    return runner::read_bytes(left, &a) && runner::read_bytes(right, &b) && a == b;
}

std::time_t modified(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

// Makes host_folder hold what DOS left (read back into left_folder): new and changed
// files with their DOS times, new folders; entries DOS removed go. The filler in a
// disk's root, and the boot floppy's own files in its root, are left out.
void copy_back(const std::string& left_folder, const std::string& host_folder, bool root,
               bool boot_floppy) {
    std::vector<Entry> left = dos_entries(left_folder);
    auto skipped = [&](const std::string& dos_name) {
        if (!root) return false;
        if (dos_name == kFillerName) return true;
        if (!boot_floppy) return false;
        return std::any_of(std::begin(kBootFiles), std::end(kBootFiles),
                           [&](const char* name) { return dos_name == name; });
    };
    for (const Entry& entry : left) {
        if (skipped(entry.dos_name)) continue;
        std::string from = left_folder + "/" + entry.host_name;
        std::string existing = host_name_of(host_folder, entry.dos_name);
        std::string to = host_folder + "/" + (existing.empty() ? entry.dos_name : existing);
        if (entry.directory) {
            if (!existing.empty() && !is_directory(to)) unlink(to.c_str());
            if (!is_directory(to)) mkdir(to.c_str(), 0755);
            copy_back(from, to, false, boot_floppy);
            continue;
        }
        if (!existing.empty() && is_directory(to)) runner::remove_tree(to);
        // FAT keeps times to two seconds.
        bool unchanged =
            is_file(to) && std::labs(modified(to) - modified(from)) < 2 && same_content(from, to);
        if (unchanged) continue;
        std::string bytes;
        if (!runner::read_bytes(from, &bytes) || !runner::write_bytes(to, bytes)) continue;
        std::time_t seconds = modified(from);
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
    for (const Entry& entry : dos_entries(host_folder)) {
        if (host_name_of(left_folder, entry.dos_name) != "" || skipped(entry.dos_name)) continue;
        std::string path = host_folder + "/" + entry.host_name;
        if (entry.directory)
            runner::remove_tree(path);
        else
            unlink(path.c_str());
    }
}

// Reads an image's whole tree into folder.
bool read_back(Tools* tools, const std::string& image, const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    std::string listing;
    // An empty disk has nothing to copy, which mcopy reports as a failure.
    if (!tool(tools, {"mdir", "-i", image, "-a", "-b", "::"}, &listing)) return false;
    if (listing.find_first_not_of(" \r\n") == std::string::npos) return true;
    return tool(tools, {"mcopy", "-s", "-m", "-n", "-i", image, "::*", folder + "/"});
}

// ---- one boot ----

struct Boot {
    const runner::Case* each;
    runner::CaseResult* result;
    std::string freedos;
    std::string harness;
    int timeout_seconds;
};

void run_boot(const Boot& boot) {
    const runner::Case& each = *boot.each;
    runner::CaseResult& result = *boot.result;
    std::vector<runner::DriveMapping> drives = runner::effective_drives(each.drives);
    for (char letter : each.read_only_drives) {
        char upper_letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (std::none_of(drives.begin(), drives.end(), [&](const runner::DriveMapping& drive) {
                return drive.letter == upper_letter;
            })) {
            result.error = std::string("--read-only ") + upper_letter + ": the drive is not mapped";
            return;
        }
    }
    char last_hard = 'C';
    for (const runner::DriveMapping& drive : drives) {
        if (drive.letter < 'A' || drive.letter > 'E') {
            result.error = std::string("drive ") + drive.letter +
                           ": QEMU's four hard disks give C: to E: and the harness's own disk";
            return;
        }
        if (!is_floppy(drive.letter)) last_hard = std::max(last_hard, drive.letter);
        if (each.free_kb) {
            std::string refusal = free_kb_refusal(*each.free_kb, is_floppy(drive.letter));
            if (!refusal.empty()) {
                result.error = refusal;
                return;
            }
        }
    }
    char output_letter = static_cast<char>(last_hard + 1);

    std::string error;
    std::string work = runner::make_work_folder("qemu", &error);
    if (work.empty()) {
        result.error = error;
        return;
    }
    Tools tools{work, ""};
    std::string out = work + "/out";
    runner::PreparedCase prepared;
    mkdir(out.c_str(), 0755);
    // Every case starts on C:\, as under DOSBox; the harness names its files by absolute paths.
    std::string run_bat = "@echo off\r\nc:\r\ncd \\\r\n" + std::string(1, output_letter) +
                          ":\\HARNESS.EXE " + std::string(1, output_letter) + ":\\C001\\\r\n" +
                          std::string(1, output_letter) + ":\\EXIT.COM\r\n";
    std::string command, harness;
    bool ready = runner::read_bytes(boot.freedos + "/COMMAND.COM", &command) &&
                 runner::read_bytes(boot.harness, &harness) &&
                 runner::write_bytes(out + "/COMMAND.COM", command) &&
                 runner::write_bytes(out + "/HARNESS.EXE", harness) &&
                 runner::write_bytes(out + "/EXIT.COM", std::string(kExitProgram, 8)) &&
                 runner::write_bytes(out + "/RUN.BAT", run_bat);
    if (!ready) {
        result.error = work + ": the harness and FreeCOM cannot be put there";
        runner::finish_work_folder(work);
        return;
    }
    std::string case_error = runner::prepare_case(each, 1, out, output_letter, &prepared);
    if (!case_error.empty()) {
        result.error = case_error;
        runner::finish_work_folder(work);
        return;
    }

    // The disks, C: upwards without gaps (DOS gives hard disks their letters in order).
    std::map<char, std::string> folders;
    for (const runner::DriveMapping& drive : drives)
        folders[drive.letter] = real_path(drive.directory);
    auto read_only = [&](char letter) {
        return upper(each.read_only_drives).find(letter) != std::string::npos;
    };
    std::vector<std::string> arguments = {"qemu-system-i386",
                                          "-m",
                                          "4",
                                          "-no-reboot",
                                          "-rtc",
                                          "base=localtime",
                                          "-boot",
                                          "a",
                                          "-device",
                                          "isa-debug-exit,iobase=0xf4,iosize=4",
                                          "-serial",
                                          "none",
                                          "-parallel",
                                          "none",
                                          "-monitor",
                                          "none",
                                          "-nodefaults",
                                          "-vga",
                                          "std"};
    if (each.headless) arguments.insert(arguments.end(), {"-display", "none"});
    std::string floppy_a = work + "/a.img";
    bool built =
        build_boot_floppy(&tools, floppy_a, boot.freedos, folders.count('A') ? folders['A'] : "",
                          output_letter, folders.count('A') ? each.free_kb : std::nullopt);
    std::string rules = work + "/read-only.conf";
    auto add_drive = [&](const std::string& image, const std::string& where, bool protect) {
        bool hard = where.rfind("if=ide", 0) == 0;
        if (protect && hard)
            arguments.insert(arguments.end(),
                             {"-drive", "driver=raw," + where +
                                            ",werror=report,file.driver=blkdebug,file.config=" +
                                            rules + ",file.image.filename=" + image});
        else
            arguments.insert(arguments.end(), {"-drive", "file=" + image + ",format=raw," + where +
                                                             (protect ? ",readonly=on" : "")});
    };
    built = built && runner::write_bytes(rules, kWriteFailRules);
    add_drive(floppy_a, "if=floppy,index=0", read_only('A'));
    if (built && folders.count('B')) {
        built = build_floppy(&tools, work + "/b.img", folders['B'], each.free_kb);
        add_drive(work + "/b.img", "if=floppy,index=1", read_only('B'));
    }
    for (char letter = 'C'; built && letter <= output_letter; ++letter) {
        std::string image = work + "/" + static_cast<char>(std::tolower(letter)) + ".img";
        std::string folder = letter == output_letter ? out
                             : folders.count(letter) ? folders[letter]
                                                     : work + "/empty";
        if (folder == work + "/empty") mkdir(folder.c_str(), 0755);
        bool mapped = folders.count(letter) != 0;
        built = build_hard_disk(&tools, image, folder,
                                mapped ? each.free_kb : std::optional<uint32_t>());
        add_drive(image, "if=ide,index=" + std::to_string(letter - 'C'),
                  mapped && read_only(letter));
    }
    if (!built) {
        result.error = tools.error;
        runner::finish_work_folder(work);
        return;
    }

    emulator::ProcessResult run =
        emulator::run(arguments, {}, work + "/qemu.log", each.headless ? boot.timeout_seconds : 0);
    // What DOS left on the mapped disks goes back to their folders before the harness's
    // time stamps are applied to them; only after a boot that ended as planned, since a
    // guest stopped halfway may leave its disks with directories half written.
    bool guest_ended = run.started && !run.timed_out && run.status == kGuestEndedStatus;
    for (const auto& [letter, folder] : folders) {
        if (read_only(letter) || !guest_ended) continue;
        std::string image = work + "/" + static_cast<char>(std::tolower(letter)) + ".img";
        std::string left = work + "/left-" + static_cast<char>(std::tolower(letter));
        if (read_back(&tools, image, left)) copy_back(left, folder, true, letter == 'A');
    }
    std::string out_left = work + "/left-out";
    std::string out_image = work + "/" + static_cast<char>(std::tolower(output_letter)) + ".img";
    if (read_back(&tools, out_image, out_left))
        runner::collect_case(prepared, out_left + "/C001", &result);
    else
        result.error = tools.error;
    if (!result.completed) {
        if (run.timed_out) {
            result.timed_out = true;
            result.error = emulator::timeout_message(boot.timeout_seconds);
        } else if (!run.started) {
            result.error += " (QEMU could not be started)";
        } else if (run.status != kGuestEndedStatus) {
            result.error += " (QEMU ended with status " + std::to_string(run.status) + ")";
        }
    }
    runner::finish_work_folder(work);
}

}  // namespace

bool qemu_available() {
    return !runner::program_on_path("qemu-system-i386").empty() &&
           !runner::program_on_path("mformat").empty();
}

std::string freedos_folder() {
    auto holds = [](const std::string& folder) {
        return is_file(folder + "/KERNEL.SYS") && is_file(folder + "/COMMAND.COM") &&
               is_file(folder + "/BOOT144.BIN");
    };
    const char* set = std::getenv("INSTUB_FREEDOS");
    if (set != nullptr && *set != 0) return holds(set) ? std::string(set) : std::string();
#ifdef INSTUB_FREEDOS_DIR
    if (holds(INSTUB_FREEDOS_DIR)) return INSTUB_FREEDOS_DIR;
#endif
    std::string harness = runner::built_dos_program("HARNESS.EXE");
    std::string beside = harness.substr(0, harness.find_last_of('/') + 1) + "freedos";
    if (!harness.empty() && holds(beside)) return beside;
    return "";
}

std::string free_kb_refusal(uint32_t kb, bool floppy) {
    if (floppy) {
        if (kb < host::kFloppyFreeKbLimit) return "";
        return "a 1.44 MB floppy cannot have " + std::to_string(kb) + " KB free";
    }
    uint32_t cluster_kb = host::fat16_cluster_kb(kb);
    if (kb / cluster_kb > host::kFat16MaxClusters - 16)
        return "a FAT16 disk cannot have " + std::to_string(kb) + " KB free";
    if (kb % cluster_kb != 0)
        return "FAT cannot report exactly " + std::to_string(kb) +
               " KB free (for that much it uses " + std::to_string(cluster_kb) + " KB clusters)";
    return "";
}

bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const runner::SessionLimits& limits, int parallel) {
    results->assign(cases.size(), runner::CaseResult{});
    if (cases.empty()) return true;
    if (!qemu_available()) {
        *error =
            "qemu-system-i386 or mtools is not installed (apt-get install qemu-system-x86 mtools)";
        return false;
    }
    std::string freedos = freedos_folder();
    if (freedos.empty()) {
        *error = "the FreeDOS files were not found (third_party/freedos, or set INSTUB_FREEDOS)";
        return false;
    }
    std::string harness = runner::harness_program();
    if (harness.empty()) {
        *error = "HARNESS.EXE not found (build the dos programs or set INSTUB_HARNESS)";
        return false;
    }
    int seconds = limits.timeout_seconds > 0 ? limits.timeout_seconds : kBootBaseSeconds;
    // A few workers take the next case as each finishes one, so a long case holds up
    // only its own worker.
    size_t workers =
        std::min(cases.size(), static_cast<size_t>(parallel > 0 ? parallel : kDefaultParallel));
    std::atomic<size_t> next{0};
    std::vector<std::future<void>> running;
    for (size_t worker = 0; worker < workers; ++worker)
        running.push_back(std::async(std::launch::async, [&] {
            for (size_t index = next++; index < cases.size(); index = next++)
                run_boot({&cases[index], &(*results)[index], freedos, harness, seconds});
        }));
    for (std::future<void>& each : running)
        each.get();
    return true;
}

}  // namespace qemu
