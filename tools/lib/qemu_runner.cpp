// qemu_runner.cpp: a DOS kernel boots under QEMU around the DOS harness, and what they leave.
//
// A boot lives in a private folder: out/ (the harness, the kernel's COMMAND.COM, the batch
// file that runs the harness and then ends QEMU, and the case folder from
// runner::prepare_case) becomes the output drive's volume; each mapped folder becomes a
// volume (fat_image) on a floppy image or one of the two hard disk images; the boot
// floppy holds the kernel.
// isa-debug-exit ends QEMU with (value << 1) | 1 when the small EXIT.COM writes 0 to its
// port, so status 1 means the batch file ran to its end. Everything else is judged by the
// files the harness left, as under DOSBox.
#include "lib/qemu_runner.hpp"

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

#include "lib/copy_back.hpp"
#include "lib/emulator_process.hpp"
#include "lib/fat_image.hpp"
#include "lib/host_files.hpp"
#include "lib/input_file.hpp"
#include "platform/host/free_space.hpp"

namespace qemu {
namespace {

// Disks are laid out as the host's free-space model counts them (free_space.hpp).
// A disk whose free space was not asked for gets this much room.
constexpr uint32_t kDefaultFreeKb = 32768;
// A boot takes about 0.4 s and a scripted install a few seconds more.
constexpr int kBootBaseSeconds = 60;
constexpr int kDefaultParallel = 4;
// The kernel's configuration block: "CONFIG", a size word, then (among others) the
// seconds the boot menu waits for F5/F8 (SkipConfigSeconds).
constexpr size_t kConfigSignatureOffset = 2;
constexpr size_t kSkipConfigSecondsOffset = 12;
constexpr size_t kShowDrivesOffset = 11;
// isa-debug-exit's status when the guest wrote 20h to its port; QEMU's own failures end
// with 1, which a 0 would give.
constexpr int kGuestEndedStatus = 0x20 << 1 | 1;
// out 0F4h, al with al = 20h, then INT 20h.
const char kExitProgram[] = "\xBA\xF4\x00\xB0\x20\xEE\xCD\x20";
// QEMU's IDE disks cannot be read-only; a read-only hard disk is one whose writes fail
// (EROFS, reported to the guest), which the BIOS hands DOS as a write fault.
const char kWriteFailRules[] =
    "[inject-error]\nevent = \"none\"\niotype = \"write\"\nerrno = \"30\"\nonce = \"off\"\n";

using host_files::upper;

// The resolved path, or the path as given when it cannot be resolved.
std::string real_path(const std::string& path) {
    std::string resolved = host_files::real_path(path);
    return resolved.empty() ? path : resolved;
}

bool is_floppy(char letter) {
    return letter == 'A' || letter == 'B';
}

// FreeDOS's kernel with its boot-menu pause set to 0 and its drive list left out.
bool patched_kernel(const DosKernel& dos, std::string* kernel, std::string* error) {
    *kernel = dos.system_files.front().second;
    if (kernel->size() < kSkipConfigSecondsOffset + 1 ||
        kernel->compare(kConfigSignatureOffset, 6, "CONFIG") != 0) {
        *error = dos.source + ": KERNEL.SYS is not the FreeDOS kernel this runner knows";
        return false;
    }
    (*kernel)[kSkipConfigSecondsOffset] = 0;
    (*kernel)[kShowDrivesOffset] = 0;
    return true;
}

// The boot floppy's own files, hidden system files stamped now: the kernel's system
// files, CONFIG.SYS and, for the MS-DOS family, AUTOEXEC.BAT, in that order. FreeDOS's
// shell runs the case's batch file itself (/P=FILE). The MS-DOS family's boot sector
// loads the first two root entries and takes the loader's clusters as one run, which the
// image writer gives files in this order; its COMMAND.COM knows only /P, which runs
// AUTOEXEC.BAT, so that starts the case.
bool boot_floppy_files(const DosKernel& dos, char output_letter, runner::DriveContents* files,
                       std::string* error) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    auto add = [&](const std::string& name, const std::string& bytes) {
        runner::DriveEntry entry;
        entry.path = name;
        entry.attributes =
            runner::kAttributeArchive | runner::kAttributeHidden | runner::kAttributeSystem;
        entry.dos_date = static_cast<uint16_t>((std::max(local.tm_year - 80, 0) << 9) |
                                               ((local.tm_mon + 1) << 5) | local.tm_mday);
        entry.dos_time =
            static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
        entry.data.assign(bytes.begin(), bytes.end());
        files->push_back(std::move(entry));
    };
    bool freedos = dos.family == DosFamily::freedos;
    for (const auto& [name, bytes] : dos.system_files) {
        std::string kernel = bytes;
        if (freedos && !patched_kernel(dos, &kernel, error)) return false;
        add(name, kernel);
    }
    std::string out = std::string(1, output_letter) + ":\\";
    std::string shell = "SHELL=" + out + "COMMAND.COM " + out + " /E:512 /P";
    add("CONFIG.SYS", shell + (freedos ? "=" + out + "RUN.BAT" : "") + "\r\n");
    if (!freedos) add("AUTOEXEC.BAT", "@" + out + "RUN.BAT\r\n");
    if (dos.boot_sector.size() == fat::kSectorBytes) return true;
    *error = dos.source + ": the boot sector is not 512 bytes";
    return false;
}

// ---- the drives' disks, written and read by fat_image ----

// One drive's volume: what the runner put on it, and its shape.
struct Volume {
    char letter = 0;
    runner::DriveContents staged;  // from the drive's folder: what copy-back compares with
    runner::DriveContents own;     // the runner's, in the root before the staged entries
    fat::Layout layout;
    uint32_t unusable_clusters = 0;  // marked bad: the free space asked for is what is left
    std::vector<uint8_t> boot_sector;
    uint32_t start = 0;                    // its first sector on its disk
    std::vector<uint32_t> folder_sectors;  // those of its folders below the root, from start
    bool read_only = false;

    runner::DriveContents all() const {
        runner::DriveContents both = own;
        both.insert(both.end(), staged.begin(), staged.end());
        return both;
    }
};

std::string root_of(char letter) {
    return std::string(1, letter) + ":\\";
}

// The root-folder entries the volume's contents need, checked against its
// root folder; false with error naming the drive when there are more.
bool root_fits(const Volume& volume, std::string* error) {
    uint32_t entries = fat::root_entries_taken(volume.all());
    if (entries <= volume.layout.root_entries) return true;
    *error = root_of(volume.letter) + " would hold " + std::to_string(entries) +
             " entries; its root folder holds " + std::to_string(volume.layout.root_entries);
    return false;
}

// A hard disk volume for what it holds, with exactly free_kb KB free when that was asked
// for (the rest marked bad), else with kDefaultFreeKb KB free at least, in clusters
// as large as the host's model of that amount has them.
bool size_hard_volume(Volume* volume, std::optional<uint32_t> free_kb, std::string* error) {
    uint32_t kb = free_kb ? *free_kb : kDefaultFreeKb;
    uint32_t cluster_kb = host::fat16_cluster_kb(kb);
    runner::DriveContents contents = volume->all();
    for (;;) {
        uint64_t used = fat::clusters_taken(contents, cluster_kb * 1024);
        uint64_t least = used + kb / cluster_kb;
        // Without an amount asked for, a folder that large is given larger clusters.
        if (!free_kb && least > fat::kFat16MaxClusters - 16 &&
            cluster_kb < host::kFat16MaxClusterKb) {
            cluster_kb *= 2;
            continue;
        }
        if (least > fat::kFat16MaxClusters - 16) {
            *error = root_of(volume->letter) + " holds too much for one FAT16 disk";
            return false;
        }
        if (!fat::hard_disk_layout(static_cast<uint32_t>(least),
                                   static_cast<uint8_t>(cluster_kb * 2), &volume->layout, error))
            return false;
        uint64_t spare = volume->layout.clusters() - least;
        if (free_kb) volume->unusable_clusters = static_cast<uint32_t>(spare);
        return root_fits(*volume, error);
    }
}

// A 1.44 MB floppy volume, with exactly free_kb KB free when that was asked for.
bool size_floppy_volume(Volume* volume, std::optional<uint32_t> free_kb, std::string* error) {
    volume->layout = fat::floppy_layout();
    uint64_t used = fat::clusters_taken(volume->all(), volume->layout.cluster_bytes());
    uint64_t wanted = free_kb ? uint64_t{*free_kb} * 2 : 0;
    uint64_t clusters = volume->layout.clusters();
    if (used + wanted > clusters) {
        *error = free_kb ? "the floppy has less than " + std::to_string(*free_kb) + " KB free"
                         : root_of(volume->letter) + " holds more than a 1.44 MB floppy";
        return false;
    }
    if (free_kb) volume->unusable_clusters = static_cast<uint32_t>(clusters - used - wanted);
    return root_fits(*volume, error);
}

// Writes a disk image: a floppy's one volume from sector 0, or a hard disk's volumes
// behind their partition tables.
bool write_disk(const std::string& image, std::vector<Volume*> volumes, bool hard,
                std::string* error) {
    unlink(image.c_str());
    int descriptor = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = image + ": cannot be written";
        return false;
    }
    bool good = true;
    if (hard) {
        std::vector<fat::Layout> layouts;
        for (const Volume* volume : volumes)
            layouts.push_back(volume->layout);
        fat::DiskPlan plan = fat::plan_disk(layouts);
        for (size_t index = 0; index < volumes.size(); ++index)
            volumes[index]->start = plan.volume_starts[index];
        good = fat::write_partition_tables(descriptor, layouts, plan, error);
    }
    for (size_t index = 0; good && index < volumes.size(); ++index) {
        Volume& volume = *volumes[index];
        good = fat::write_volume(descriptor, uint64_t{volume.start} * fat::kSectorBytes,
                                 volume.layout, volume.all(), error, volume.unusable_clusters,
                                 volume.boot_sector, &volume.folder_sectors);
        if (!good) *error = root_of(volume.letter) + ": " + *error;
    }
    close(descriptor);
    return good;
}

// What the volume holds now, without the runner's own entries.
bool read_back(const std::string& image, const Volume& volume, runner::DriveContents* left,
               std::string* error) {
    int descriptor = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
        if (descriptor >= 0) close(descriptor);
        *error = image + ": cannot be read";
        return false;
    }
    uint64_t offset = uint64_t{volume.start} * fat::kSectorBytes;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    bool good = offset < size && fat::read_volume(descriptor, offset, size - offset, left, error);
    close(descriptor);
    if (!good) {
        *error = root_of(volume.letter) + " cannot be read back: " + *error;
        return false;
    }
    auto runners = [&](const runner::DriveEntry& entry) {
        if (entry.path.find('\\') != std::string::npos) return false;
        return std::any_of(volume.own.begin(), volume.own.end(),
                           [&](const runner::DriveEntry& own) { return own.path == entry.path; });
    };
    left->erase(std::remove_if(left->begin(), left->end(), runners), left->end());
    return true;
}

// QEMU's IDE disks cannot be read-only: a read-only volume is one whose boot sector, FATs
// and folders refuse every write (EROFS, which the BIOS hands DOS as a write fault).
// Every change DOS makes to a disk's files passes through them. A disk whose volumes are
// all read-only refuses every write.
std::string write_fail_rules(const std::vector<Volume*>& volumes) {
    bool every = std::all_of(volumes.begin(), volumes.end(),
                             [](const Volume* volume) { return volume->read_only; });
    if (every) return kWriteFailRules;
    std::string rules;
    for (const Volume* volume : volumes) {
        if (!volume->read_only) continue;
        std::vector<uint32_t> sectors = volume->folder_sectors;
        for (uint32_t sector = 0; sector < volume->layout.data_start(); ++sector)
            sectors.push_back(sector);
        for (uint32_t sector : sectors)
            rules += std::string(kWriteFailRules) + "sector = \"" +
                     std::to_string(volume->start + sector) + "\"\n";
    }
    return rules;
}

// The real-time clock's start: the host's local time, or INSTUB_QEMU_RTC_BASE's
// (YYYY-MM-DDTHH:MM:SS, read by the guest as local time), with which a test sets the
// clock late in the day, where a PC BIOS's tick count goes wrong.
std::string rtc_base() {
    const char* base = std::getenv("INSTUB_QEMU_RTC_BASE");
    std::string text = base != nullptr ? base : "";
    // Nothing but a date and time reaches QEMU's option.
    bool date_time =
        text.size() == 19 && text.find_first_not_of("0123456789-T:") == std::string::npos;
    return date_time ? "base=" + text : "base=localtime";
}

// The file QEMU's debug console wrote, read with a bound.
bool read_channel(const std::string& path, std::string* stream, std::string* why) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!pack::read_regular_file(path, runner::kMaxChannelBytes, &bytes, &error)) {
        *why = "the harness's results channel: " + error;
        return false;
    }
    stream->assign(bytes.begin(), bytes.end());
    return true;
}

// ---- one boot ----

struct Boot {
    const runner::Case* each;
    runner::CaseResult* result;
    const DosKernel* kernel;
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
            result.error =
                std::string("drive ") + drive.letter +
                ": instub qemu gives hard disks C: to E:, and the harness's own behind them";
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
    std::string out = work + "/out";
    runner::PreparedCase prepared;
    mkdir(out.c_str(), 0755);
    // Every case starts on C:\, as under DOSBox; the harness names its files by absolute paths.
    // MS-DOS takes its time of day from the BIOS tick count, which SeaBIOS gets wrong late
    // in the day; RTCTIME.EXE sets the clock from the real-time clock first.
    bool msdos = boot.kernel->family == DosFamily::msdos;
    std::string out_drive = std::string(1, output_letter) + ":\\";
    std::string run_bat = "@echo off\r\n" + (msdos ? out_drive + "RTCTIME.EXE\r\n" : "") +
                          "c:\r\ncd \\\r\n" + std::string(1, output_letter) + ":\\HARNESS.EXE " +
                          std::string(1, output_letter) + ":\\C001\\ E\r\n" +
                          std::string(1, output_letter) + ":\\EXIT.COM\r\n";
    std::string harness, clock;
    std::string clock_program = runner::built_dos_program("RTCTIME.EXE");
    bool ready = runner::read_bytes(boot.harness, &harness) &&
                 (!msdos || runner::read_bytes(clock_program, &clock)) &&
                 (!msdos || runner::write_bytes(out + "/RTCTIME.EXE", clock)) &&
                 runner::write_bytes(out + "/COMMAND.COM", boot.kernel->shell) &&
                 runner::write_bytes(out + "/HARNESS.EXE", harness) &&
                 runner::write_bytes(out + "/EXIT.COM", std::string(kExitProgram, 8)) &&
                 runner::write_bytes(out + "/RUN.BAT", run_bat);
    if (!ready) {
        result.error = work + ": the harness and COMMAND.COM cannot be put there" +
                       (msdos && clock_program.empty() ? " (no RTCTIME.EXE built)" : "");
        runner::finish_work_folder(work);
        return;
    }
    std::string case_error = runner::prepare_case(each, 1, out, output_letter, &prepared);
    if (!case_error.empty()) {
        result.error = case_error;
        runner::finish_work_folder(work);
        return;
    }

    // The drives' volumes, staged from their folders. C: and D: are the primary
    // partitions of the two BIOS hard disks; E: onwards are logical drives behind C:, which
    // DOS letters after the primaries.
    std::map<char, std::string> folders;
    for (const runner::DriveMapping& drive : drives)
        folders[drive.letter] = real_path(drive.directory);
    auto read_only = [&](char letter) {
        return upper(each.read_only_drives).find(letter) != std::string::npos;
    };
    std::map<char, Volume> volumes;
    auto fail = [&](const std::string& why) {
        result.error = why;
        runner::finish_work_folder(work);
    };
    for (char letter = 'A'; letter <= output_letter; ++letter) {
        bool mapped = folders.count(letter) != 0;
        if (is_floppy(letter) && !mapped) continue;
        Volume& volume = volumes[letter];
        volume.letter = letter;
        // The harness's own disk is read-only to DOS: its results leave by the debug port.
        volume.read_only = letter == output_letter || (mapped && read_only(letter));
        std::string folder = letter == output_letter ? out : mapped ? folders[letter] : "";
        if (!folder.empty() && !runner::read_host_folder(folder, &volume.staged, &error))
            return fail(error);
    }
    // A: is the boot floppy: with a folder mapped there, its tree goes behind the
    // kernel's files; without, the guest finds it write-protected, as no disk there is
    // anything a program may change.
    std::string floppy_a = work + "/a.img";
    bool a_mapped = volumes.count('A') != 0;
    Volume& a = volumes['A'];
    a.letter = 'A';
    a.boot_sector.assign(boot.kernel->boot_sector.begin(), boot.kernel->boot_sector.end());
    if (!boot_floppy_files(*boot.kernel, output_letter, &a.own, &error)) return fail(error);
    // A name of the runner's own on the floppy is not the folder's to have.
    auto taken = [&](const runner::DriveEntry& entry) {
        std::string top = entry.path.substr(0, entry.path.find('\\'));
        return std::any_of(a.own.begin(), a.own.end(),
                           [&](const runner::DriveEntry& own) { return own.path == top; });
    };
    a.staged.erase(std::remove_if(a.staged.begin(), a.staged.end(), taken), a.staged.end());
    if (!size_floppy_volume(&a, a_mapped ? each.free_kb : std::nullopt, &error) ||
        !write_disk(floppy_a, {&a}, false, &error))
        return fail(error);
    if (volumes.count('B') && (!size_floppy_volume(&volumes['B'], each.free_kb, &error) ||
                               !write_disk(work + "/b.img", {&volumes['B']}, false, &error)))
        return fail(error);
    std::vector<Volume*> disks[2];
    for (char letter = 'C'; letter <= output_letter; ++letter) {
        Volume& volume = volumes[letter];
        bool mapped = folders.count(letter) != 0 && letter != output_letter;
        if (!size_hard_volume(&volume, mapped ? each.free_kb : std::nullopt, &error))
            return fail(error);
        disks[letter == 'D' ? 1 : 0].push_back(&volume);
    }
    for (int disk = 0; disk < 2; ++disk)
        if (!disks[disk].empty() &&
            !write_disk(work + "/hd" + std::to_string(disk) + ".img", disks[disk], true, &error))
            return fail(error);

    std::vector<std::string> arguments = {
        "qemu-system-i386", "-m", "4", "-no-reboot", "-rtc", rtc_base(), "-boot", "a", "-device",
        "isa-debug-exit,iobase=0xf4,iosize=4",
        // The harness's results: the debug console port
        // to a host file, which no guest path names.
        "-chardev", "file,id=results,path=" + work + "/results.bin", "-device",
        "isa-debugcon,iobase=0xe9,chardev=results", "-serial", "none", "-parallel", "none",
        "-monitor", "none", "-nodefaults", "-vga", "std"};
    if (each.headless) arguments.insert(arguments.end(), {"-display", "none"});
    bool protect_a = !a_mapped || a.read_only;
    arguments.insert(arguments.end(),
                     {"-drive", "file=" + floppy_a + ",format=raw,if=floppy,index=0" +
                                    (protect_a ? ",readonly=on" : "")});
    if (volumes.count('B'))
        arguments.insert(arguments.end(),
                         {"-drive", "file=" + work + "/b.img,format=raw,if=floppy,index=1" +
                                        (volumes['B'].read_only ? ",readonly=on" : "")});
    for (int disk = 0; disk < 2; ++disk) {
        if (disks[disk].empty()) continue;
        std::string image = work + "/hd" + std::to_string(disk) + ".img";
        std::string where = "if=ide,index=" + std::to_string(disk);
        std::string rules = write_fail_rules(disks[disk]);
        if (rules.empty()) {
            arguments.insert(arguments.end(), {"-drive", "file=" + image + ",format=raw," + where});
            continue;
        }
        std::string rules_file = work + "/read-only-" + std::to_string(disk) + ".conf";
        if (!runner::write_bytes(rules_file, rules))
            return fail(rules_file + ": cannot be written");
        arguments.insert(
            arguments.end(),
            {"-drive", "driver=raw," + where + ",werror=report,file.driver=blkdebug,file.config=" +
                           rules_file + ",file.image.filename=" + image});
    }

    emulator::Confinement confinement{work, !each.headless, {}};
    emulator::ProcessResult run = emulator::run(
        arguments, {}, work + "/qemu.log", each.headless ? boot.timeout_seconds : 0, &confinement);
    // What DOS left on the mapped disks goes back to their folders before the harness's
    // time stamps are applied to them; only after a boot that ended as planned, since a
    // guest stopped halfway may leave its disks with directories half written.
    bool guest_ended = run.started && !run.timed_out && run.status == kGuestEndedStatus;
    auto image_of = [&](char letter) {
        return is_floppy(letter) ? work + "/" + static_cast<char>(std::tolower(letter)) + ".img"
                                 : work + "/hd" + (letter == 'D' ? "1" : "0") + ".img";
    };
    for (const auto& [letter, folder] : folders) {
        if (read_only(letter) || !guest_ended) continue;
        const Volume& volume = volumes[letter];
        runner::DriveContents left;
        if (!read_back(image_of(letter), volume, &left, &error)) {
            result.copy_back_problems.push_back(error + "; nothing of it is copied back");
            continue;
        }
        runner::CopyBackReport report = runner::copy_back(volume.staged, left, folder, letter);
        result.copy_back_problems.insert(result.copy_back_problems.end(), report.problems.begin(),
                                         report.problems.end());
    }
    std::string stream;
    std::vector<std::string> channel_errors;
    std::string results_folder = work + "/results";
    mkdir(results_folder.c_str(), 0700);
    std::string why;
    if (!read_channel(work + "/results.bin", &stream, &why))
        channel_errors = {why};
    else
        runner::unpack_channel(stream, 1, results_folder, &channel_errors);
    runner::collect_case(prepared, results_folder + "/C001", &result);
    if (!channel_errors.front().empty()) {
        result.completed = false;
        result.error = channel_errors.front();
    }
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
    return !runner::program_on_path("qemu-system-i386").empty();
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
    DosKernel kernel;
    if (!default_dos_kernel(&kernel, error)) return false;
    return run_session(kernel, cases, results, error, limits, parallel);
}

bool run_session(const DosKernel& kernel, const std::vector<runner::Case>& cases,
                 std::vector<runner::CaseResult>* results, std::string* error,
                 const runner::SessionLimits& limits, int parallel) {
    results->assign(cases.size(), runner::CaseResult{});
    if (cases.empty()) return true;
    if (!qemu_available()) {
        *error = "qemu-system-i386 is not installed (apt-get install qemu-system-x86)";
        return false;
    }
    std::string harness = runner::harness_program();
    if (harness.empty()) {
        *error = "HARNESS.EXE not found (build the dos programs or set INSTUB_HARNESS)";
        return false;
    }
    std::string why;
    if (emulator::sandbox_required() && !emulator::sandbox_available(&why)) {
        *error = emulator::sandbox_refusal(why);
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
                run_boot({&cases[index], &(*results)[index], &kernel, harness, seconds});
        }));
    for (std::future<void>& each : running)
        each.get();
    return true;
}

std::string reported_version(const DosKernel& kernel, std::string* error) {
    std::string program = runner::built_dos_program("DOSVER.EXE");
    if (program.empty()) {
        *error = "DOSVER.EXE not found (build the dos programs)";
        return "";
    }
    std::string work = runner::make_work_folder("dosver", error);
    if (work.empty()) return "";
    runner::Case each;
    each.program = program;
    each.drives = {{'C', work}};
    std::vector<runner::CaseResult> results;
    bool ran = run_session(kernel, {each}, &results, error);
    runner::finish_work_folder(work);
    if (!ran) return "";
    const runner::CaseResult& result = results.front();
    std::string line =
        result.standard_output.substr(0, result.standard_output.find_first_of("\r\n"));
    if (!result.completed || result.status != 0 || line.empty()) {
        *error = result.error.empty() ? "the kernel did not run DOSVER.EXE" : result.error;
        return "";
    }
    return line;
}

}  // namespace qemu
