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

#include "lib/copy_back.hpp"
#include "lib/emulator_process.hpp"
#include "lib/host_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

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
using runner::kMaxChannelBytes;
using runner::make_work_folder;
using runner::prepare_case;
using runner::PreparedCase;
using runner::program_on_path;
using runner::unpack_channel;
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
    std::string why;
    if (emulator::sandbox_required() && !emulator::sandbox_available(&why)) {
        *error = emulator::sandbox_refusal(why);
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
    // Neither DOSBox nor the program it hosts is given a user's folder: each folder the
    // cases map is staged once in the work folder (cases of a session share the copy as
    // they would share the folder), and what DOS left there is brought back at the end
    // with instub run's rules (copy_back.hpp).
    struct Staged {
        std::string folder;
        char letter;
        runner::DriveContents contents;
        size_t last_case;
    };
    std::map<std::string, Staged> staged;
    std::string drives_folder = work + "/drives";
    set_up = set_up && mkdir(drives_folder.c_str(), 0755) == 0;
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
        for (DriveMapping& drive : prepared[index].drives) {
            if (!case_error.empty()) break;
            std::string user_folder = real_path(drive.directory);
            auto found = staged.find(user_folder);
            if (found == staged.end()) {
                Staged stage{drives_folder + "/" + std::to_string(staged.size() + 1),
                             drive.letter,
                             {},
                             index};
                if (mkdir(stage.folder.c_str(), 0700) != 0 ||
                    !runner::read_host_folder(user_folder, &stage.contents, &case_error) ||
                    !runner::write_staging_folder(stage.contents, stage.folder, &case_error)) {
                    if (case_error.empty()) case_error = stage.folder + ": cannot be made";
                    break;
                }
                found = staged.emplace(user_folder, std::move(stage)).first;
            }
            found->second.last_case = index;
            drive.directory = found->second.folder;
        }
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
                 << output_letter << ":\\HARNESS.EXE " << prepared[index].dos_folder << " S\r\n"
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
                               "[serial]\r\nserial1=nullmodem inhsocket:1\r\n"
                               "serial2=disabled\r\nserial3=disabled\r\nserial4=disabled\r\n"
                               "[autoexec]\r\n@echo off\r\n") +
                           mount_line(output_letter, out, "-t cdrom") + "\r\n" + output_letter +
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
        // The harness's results come through the first serial port, which DOSBox joins
        // to one end of a socket pair it inherits: a channel no path names, inside the
        // guest or on the host. The output drive itself is a CD-ROM to DOS and read-only
        // in the sandbox, so neither its batch file nor its cases can be rewritten.
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
            *error = "no socket for the harness's results";
            finish_work_folder(work);
            return false;
        }
        std::string stream;
        std::thread reader([&stream, descriptor = channel[0]] {
            char buffer[65536];
            for (;;) {
                ssize_t got = read(descriptor, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                if (stream.size() < kMaxChannelBytes)
                    stream.append(buffer, static_cast<size_t>(got));
            }
        });
        arguments = {dosbox,       "-conf",   work + "/dosbox.conf",
                     "-noconsole", "-socket", std::to_string(channel[1])};
        emulator::Confinement confinement{work, interactive, {out, work + "/dosbox.conf"}};
        emulator::ProcessResult run =
            emulator::run(arguments, environment, work + "/dosbox.log", interactive ? 0 : seconds,
                          &confinement, {channel[1]});
        close(channel[1]);
        reader.join();
        close(channel[0]);
        std::string results_folder = work + "/results";
        mkdir(results_folder.c_str(), 0700);
        std::vector<std::string> channel_errors;
        unpack_channel(stream, cases.size(), results_folder, &channel_errors);
        for (size_t index = 0; index < cases.size(); ++index) {
            if (!prepared[index].runnable) continue;
            CaseResult& result = (*results)[index];
            char case_folder[24];
            std::snprintf(case_folder, sizeof case_folder, "/C%03u",
                          static_cast<unsigned>(index + 1));
            collect_case(prepared[index], results_folder + case_folder, &result);
            if (!channel_errors[index].empty()) {
                result.completed = false;
                result.error = channel_errors[index];
            }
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
    // What DOS left goes back to the user's folders, after the harness's time stamps
    // reached the staged files; what could not be brought back fails the last case that
    // mapped the folder, with every line of it.
    for (const auto& [user_folder, stage] : staged) {
        runner::DriveContents left;
        std::string read_error;
        CaseResult& result = (*results)[stage.last_case];
        if (!runner::read_host_folder(stage.folder, &left, &read_error, runner::kMaxStagedBytes,
                                      runner::NameForm::raw)) {
            result.completed = false;
            result.error += (result.error.empty() ? "" : "\n") + read_error +
                            "; nothing is copied back to " + user_folder;
            continue;
        }
        runner::CopyBackReport report =
            runner::copy_back(stage.contents, left, user_folder, stage.letter);
        for (const std::string& line : report.problems) {
            result.completed = false;
            result.error += (result.error.empty() ? "" : "\n") + line;
        }
    }
    // The stamps name the user's files, now that they are back.
    for (size_t index = 0; index < cases.size(); ++index)
        for (runner::TimeStamp& stamp : (*results)[index].time_stamps)
            stamp.host_path =
                runner::host_path_of(stamp.dos_name, effective_drives(cases[index].drives));
    finish_work_folder(work);
    return set_up;
}

}  // namespace dosbox
