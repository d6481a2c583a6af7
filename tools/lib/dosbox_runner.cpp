// dosbox_runner.cpp: DOSBox sessions around the DOS harness, and what they leave behind.
//
// A session lives in a private folder: the output drive's folder (the harness, one folder
// per case with CASE.TXT and KEYS.BIN in, snapshots and results out), the emulator's
// configuration and its log. The autoexec section mounts each case's drives, starts the
// harness on C:\ and unmounts them again, so cases of one session see only their own
// folders. Nothing DOSBox reports is trusted: it exits 0 whatever happened, so a case
// that left no RESULT.TXT failed, and a session that hangs is killed at its time limit
// (emulator_process.hpp). The case preparation, the reading of what the harness left and
// the work folders are shared with the FreeDOS runner (harness_cases.cpp, runner_model.cpp).
#include "lib/dosbox_runner.hpp"

#include "lib/emulator_process.hpp"
#include "lib/host_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace dosbox {

using runner::Case;
using runner::CaseResult;
using runner::DriveMapping;
using runner::SessionLimits;

namespace {

// A session starts in under a second and a scripted case takes about as long again; the
// limit only has to stop a hang well inside a test's own time limit.
constexpr int kSessionBaseSeconds = 20;
constexpr int kSecondsPerCase = 3;
// The divisors DOSBox takes for a drive's size: bytes per sector up to 32768 and a byte
// for sectors per cluster; clusters are 16-bit.
constexpr uint32_t kMaxSectorsPerCluster = 255;
constexpr uint32_t kMaxClusters = 65535;

using host_files::real_path;
using runner::collect_case;
using runner::copy_file;
using runner::effective_drives;
using runner::finish_work_folder;
using runner::harness_program;
using runner::make_work_folder;
using runner::prepare_case;
using runner::PreparedCase;
using runner::program_on_path;
using runner::write_bytes;

// DOSBox's own parser reads the folder of a mount command; quotes keep blanks in it.
std::string mount_line(char letter, const std::string& directory, const std::string& size) {
    std::string line =
        std::string("mount ") + static_cast<char>(std::tolower(letter)) + " \"" + directory + "\"";
    if (!size.empty()) line += " " + size;
    return line;
}

}  // namespace

std::string free_size_option(uint32_t kb, std::string* error) {
    // kb KB = free clusters x sectors per cluster x bytes per sector; the same count of
    // 1024-byte sectors as the host reports is tried first.
    for (uint32_t sector_bytes = 1024; sector_bytes <= 32768; sector_bytes *= 2) {
        uint32_t sector_kb = sector_bytes / 1024;
        if (kb % sector_kb != 0) continue;
        uint32_t sectors = kb / sector_kb;
        for (uint32_t per_cluster = 1; per_cluster <= kMaxSectorsPerCluster; ++per_cluster) {
            if (sectors % per_cluster != 0 || sectors / per_cluster > kMaxClusters) continue;
            uint32_t clusters = sectors / per_cluster;
            // A drive of no clusters at all is not a drive; a full one still has one.
            uint32_t total = std::max<uint32_t>(clusters, 1);
            return "-size " + std::to_string(sector_bytes) + "," + std::to_string(per_cluster) +
                   "," + std::to_string(total) + "," + std::to_string(clusters);
        }
    }
    *error = "DOSBox cannot report exactly " + std::to_string(kb) + " KB free";
    return "";
}

bool dosbox_available() {
    return !program_on_path("dosbox").empty();
}

bool run_session(const std::vector<Case>& cases, std::vector<CaseResult>* results,
                 std::string* error, const SessionLimits& limits) {
    results->assign(cases.size(), CaseResult{});
    if (cases.empty()) return true;
    std::string dosbox = program_on_path("dosbox");
    if (dosbox.empty()) {
        *error = "dosbox is not installed (no dosbox on the PATH)";
        return false;
    }
    std::string harness = harness_program();
    if (harness.empty()) {
        *error = "HARNESS.EXE not found (build the dos programs or set INSTUB_HARNESS)";
        return false;
    }

    // The output drive: the last letter from Y: down that no case mounts.
    bool used[26] = {};
    for (const Case& each : cases)
        for (const DriveMapping& drive : effective_drives(each.drives))
            if (drive.letter >= 'A' && drive.letter <= 'Z') used[drive.letter - 'A'] = true;
    char output_letter = 0;
    for (char letter = 'Y'; letter >= 'D' && output_letter == 0; --letter)
        if (!used[letter - 'A']) output_letter = letter;
    if (output_letter == 0) {
        *error = "no drive letter is left for the harness's output";
        return false;
    }

    std::string work = make_work_folder("dosbox", error);
    if (work.empty()) return false;
    std::string out = work + "/out";
    bool interactive = false;
    bool set_up = mkdir(out.c_str(), 0755) == 0 && copy_file(harness, out + "/HARNESS.EXE");
    if (!set_up) *error = work + ": the harness cannot be put there";

    std::vector<PreparedCase> prepared(cases.size());
    // The cases run from a batch file on the output drive: DOSBox 0.74 takes no more than
    // about 4 KB of [autoexec], which twenty cases with their mount lines outgrow.
    std::ostringstream autoexec;
    autoexec << "@echo off\r\n";
    for (size_t index = 0; set_up && index < cases.size(); ++index) {
        std::string case_error =
            prepare_case(cases[index], index + 1, out, output_letter, &prepared[index]);
        std::string size_option;
        if (case_error.empty() && cases[index].free_kb)
            size_option = free_size_option(*cases[index].free_kb, &case_error);
        if (case_error.empty() && !cases[index].read_only_drives.empty())
            case_error = "DOSBox cannot write-protect a mounted folder (--read-only)";
        if (!case_error.empty()) {
            prepared[index].runnable = false;
            (*results)[index].error = case_error;
            continue;
        }
        interactive = interactive || !cases[index].headless;
        for (const DriveMapping& drive : prepared[index].drives)
            autoexec << mount_line(drive.letter, real_path(drive.directory), size_option) << "\r\n";
        // Every case starts on C:\; the harness names its files by absolute paths.
        autoexec << "c:\r\ncd \\\r\n"
                 << output_letter << ":\\HARNESS.EXE " << prepared[index].dos_folder << "\r\n"
                 << output_letter << ":\r\n";
        for (const DriveMapping& drive : prepared[index].drives)
            autoexec << "mount -u " << static_cast<char>(std::tolower(drive.letter)) << "\r\n";
    }
    autoexec << "exit\r\n";

    if (set_up) {
        set_up = write_bytes(out + "/CASES.BAT", autoexec.str());
        if (!set_up) *error = out + "/CASES.BAT: cannot be written";
    }
    if (set_up) {
        std::string conf = std::string(
                               "[sdl]\r\noutput=surface\r\n"
                               "[cpu]\r\ncycles=fixed 50000\r\n"
                               "[mixer]\r\nnosound=true\r\n"
                               "[speaker]\r\npcspeaker=false\r\n"
                               "[autoexec]\r\n@echo off\r\n") +
                           mount_line(output_letter, out, "") + "\r\n" + output_letter +
                           ":\\CASES.BAT\r\n";
        set_up = write_bytes(work + "/dosbox.conf", conf);
        if (!set_up) *error = work + "/dosbox.conf: cannot be written";
    }
    if (set_up) {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int seconds = limits.timeout_seconds > 0
                          ? limits.timeout_seconds
                          : kSessionBaseSeconds + kSecondsPerCase * static_cast<int>(cases.size());
        if (!interactive) environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        arguments = {dosbox, "-conf", work + "/dosbox.conf", "-noconsole"};
        emulator::ProcessResult run =
            emulator::run(arguments, environment, work + "/dosbox.log", interactive ? 0 : seconds);
        for (size_t index = 0; index < cases.size(); ++index) {
            if (!prepared[index].runnable) continue;
            CaseResult& result = (*results)[index];
            collect_case(prepared[index], prepared[index].folder, &result);
            if (result.completed) continue;
            // A case that left no result in a stopped session is the one that hung.
            if (run.timed_out) {
                result.timed_out = true;
                result.error = emulator::timeout_message(seconds);
            } else if (!run.started) {
                result.error += " (DOSBox could not be started)";
            }
        }
    }
    finish_work_folder(work);
    return set_up;
}

}  // namespace dosbox
