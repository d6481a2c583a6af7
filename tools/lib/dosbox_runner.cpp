// dosbox_runner.cpp: DOSBox sessions around the DOS harness, and what they leave behind.
//
// A session lives in a private folder: the output drive's folder (the harness, one folder
// per case with CASE.TXT and KEYS.BIN in, snapshots and results out), the emulator's
// configuration and its log. The autoexec section mounts each case's drives, starts the
// harness on C:\ and unmounts them again, so cases of one session see only their own
// folders. Nothing DOSBox reports is trusted: it exits 0 whatever happened, so a case
// that left no RESULT.TXT failed, and a session that hangs is killed at its time limit
// (emulator_process.hpp). The case preparation, the reading of what the harness left and
// the work folders are shared with the FreeDOS runner (qemu_runner.cpp).
//
// INSTUB_DOSBOX_KEEP set in the environment keeps the session's folder (DOSBox's or
// QEMU's) for a look at what the harness left; its path goes to standard error.
#include "lib/dosbox_runner.hpp"

#include "lib/dos_names.hpp"

#include "lib/emulator_process.hpp"
#include "lib/host_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace dosbox {
namespace {

constexpr uint8_t kKindTyped = 0;
constexpr uint8_t kKindTypedAhead = 1;
constexpr uint8_t kKindNoKey = 2;
constexpr uint8_t kKindBreakBit = 0x80;  // the token is a Ctrl+Break
constexpr size_t kScreenCells = 2000;
constexpr size_t kScreenColumns = 80;
constexpr uint8_t kCursorDisabledBit = 0x20;  // in the cursor's start scan line
// The harness keeps DOS paths in 96-byte buffers, NUL included.
constexpr size_t kHarnessMaxPath = 95;
// DOS's command tail holds 126 characters behind its length byte, before the CR.
constexpr size_t kMaxTailCharacters = 126;
// A session starts in under a second and a scripted case takes about as long again; the
// limit only has to stop a hang well inside a test's own time limit.
constexpr int kSessionBaseSeconds = 20;
constexpr int kSecondsPerCase = 3;
// The divisors DOSBox takes for a drive's size: bytes per sector up to 32768 and a byte
// for sectors per cluster; clusters are 16-bit.
constexpr uint32_t kMaxSectorsPerCluster = 255;
constexpr uint32_t kMaxClusters = 65535;

using host_files::is_directory;
using host_files::is_file;
using host_files::real_path;
using host_files::upper;

bool same_ignoring_case(const std::string& left, const std::string& right) {
    return upper(left) == upper(right);
}

std::string current_directory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

}  // namespace

bool read_bytes(const std::string& path, std::string* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream all;
    all << file.rdbuf();
    *bytes = all.str();
    return true;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

namespace {

bool copy_file(const std::string& from, const std::string& to) {
    std::string bytes;
    return read_bytes(from, &bytes) && write_bytes(to, bytes);
}

}  // namespace

void remove_tree(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory != nullptr) {
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(directory);
    }
    rmdir(path.c_str());
}

namespace {

// The characters DOS allows in a file name besides letters and digits.
bool dos_name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Whether a host name is a DOS 8.3 name: 1 to 8 characters, optionally a dot and 1 to 3.
bool is_dos_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string::npos && extension.empty()) return false;
    for (char c : base + extension)
        if (!dos_name_character(c)) return false;
    return true;
}

}  // namespace

std::vector<DriveMapping> effective_drives(const std::vector<DriveMapping>& drives) {
    std::vector<DriveMapping> result = drives;
    bool has_c = std::any_of(drives.begin(), drives.end(), [](const DriveMapping& each) {
        return std::toupper(static_cast<unsigned char>(each.letter)) == 'C';
    });
    if (!has_c) result.push_back({'C', current_directory()});
    for (DriveMapping& each : result)
        each.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(each.letter)));
    return result;
}

namespace {

// DOSBox's own parser reads the folder of a mount command; quotes keep blanks in it.
std::string mount_line(char letter, const std::string& directory, const std::string& size) {
    std::string line =
        std::string("mount ") + static_cast<char>(std::tolower(letter)) + " \"" + directory + "\"";
    if (!size.empty()) line += " " + size;
    return line;
}

bool is_hex_word(const std::string& text) {
    return text.size() == 4 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Reads STAMPS.TXT: "NAME TIME DATE" per line.
std::vector<TimeStamp> parse_stamps(const std::string& text,
                                    const std::vector<DriveMapping>& drives) {
    std::vector<TimeStamp> stamps;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string name, time_text, date_text;
        if (!(fields >> name >> time_text >> date_text)) continue;
        if (!is_hex_word(time_text) || !is_hex_word(date_text)) continue;
        TimeStamp stamp;
        stamp.dos_name = name;
        stamp.host_path = host_path_of(name, drives);
        stamp.time = static_cast<uint16_t>(std::stoul(time_text, nullptr, 16));
        stamp.date = static_cast<uint16_t>(std::stoul(date_text, nullptr, 16));
        stamps.push_back(stamp);
    }
    return stamps;
}

// Reads RESULT.TXT into the result: completed only with an exit line and no error.
void parse_result(const std::string& text, CaseResult* result) {
    std::istringstream lines(text);
    std::string line;
    bool have_exit = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exit ", 0) == 0) {
            int type = 0, status = 0;
            if (std::sscanf(line.c_str(), "exit %d %d", &type, &status) == 2) {
                result->status = status;
                have_exit = true;
            }
        } else if (line == "exhausted") {
            result->keys_used_up = true;
        } else if (line == "snapshot-failed") {
            result->error = "the harness could not write every snapshot";
        } else if (line.rfind("error exec 8", 0) == 0) {
            result->error = "DOS cannot load it: not enough memory (exec error 8)";
        } else if (line.rfind("error ", 0) == 0) {
            result->error = "the harness reports: " + line.substr(6);
        }
    }
    result->completed = have_exit && result->error.empty();
    if (!have_exit && result->error.empty())
        result->error = "the harness left an unreadable result";
}

}  // namespace

std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string directory = all.substr(start, end - start);
        if (directory.empty()) directory = ".";
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 && is_file(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

std::string prepare_case(const Case& each, size_t number, const std::string& out_folder,
                         char output_letter, PreparedCase* prepared) {
    char name[24];
    std::snprintf(name, sizeof name, "C%03u", static_cast<unsigned>(number));
    prepared->folder = out_folder + "/" + name;
    prepared->dos_folder = std::string(1, output_letter) + ":\\" + name + "\\";
    if (mkdir(prepared->folder.c_str(), 0755) != 0) return prepared->folder + ": cannot be created";

    prepared->drives = effective_drives(each.drives);
    for (const DriveMapping& drive : prepared->drives) {
        if (drive.letter < 'A' || drive.letter > 'Y')
            return std::string("drive ") + drive.letter + ": cannot be mounted";
        if (!is_directory(drive.directory)) return drive.directory + ": no such folder";
    }
    if (!is_file(each.program)) return each.program + ": no such file";
    std::string error;
    // A path DOS cannot name (a component that is no 8.3 name) is run as one outside every
    // drive.
    std::string program = dos_path_of(each.program, prepared->drives, &error);
    if (program.empty()) {
        // Outside every drive: the program runs from the case folder, under its own name
        // when that is a DOS name, else under the 8.3 form DOS would make of it.
        std::string base = each.program.substr(each.program.find_last_of('/') + 1);
        std::string dos_name = dos_program_name(base);
        if (!copy_file(each.program, prepared->folder + "/" + dos_name))
            return each.program + ": cannot be copied for DOSBox";
        program = prepared->dos_folder + dos_name;
    }
    if (program.size() > kHarnessMaxPath) return program + ": the DOS path is too long";

    std::string tail;
    for (const std::string& argument : each.arguments)
        tail += " " + argument;
    if (tail.size() > kMaxTailCharacters)
        return "the arguments pass DOS's 126-character command tail";
    if (tail.find_first_of("\r\n") != std::string::npos) return "an argument holds a line end";

    std::string flags = each.headless ? "K" : "";
    if (each.real_time) flags += "R";
    if (each.conventional_kb) flags += "M" + std::to_string(*each.conventional_kb);
    if (!write_bytes(prepared->folder + "/CASE.TXT",
                     program + "\r\n" + tail + "\r\n" + flags + "\r\n"))
        return prepared->folder + ": cannot be written";
    if (each.headless) {
        std::string script;
        if (!encode_key_script(each.keys, &script, &error)) return error;
        if (!write_bytes(prepared->folder + "/KEYS.BIN", script))
            return prepared->folder + ": cannot be written";
    }
    prepared->runnable = true;
    return "";
}

void collect_case(const PreparedCase& prepared, const std::string& folder, CaseResult* result) {
    std::string text;
    if (!read_bytes(folder + "/RESULT.TXT", &text)) {
        result->error = "the harness left no result";
        return;
    }
    parse_result(text, result);
    for (unsigned number = 1;; ++number) {
        char name[24];
        std::snprintf(name, sizeof name, "/S%04u.BIN", number);
        std::string record;
        if (!read_bytes(folder + name, &record)) break;
        std::string dump = dump_of_screen_record(record);
        if (dump.empty()) {
            result->error = std::string(name + 1) + ": not a screen record";
            result->completed = false;
            break;
        }
        result->snapshots.push_back(dump);
    }
    std::string record;
    if (read_bytes(folder + "/END.BIN", &record))
        result->final_screen = dump_of_screen_record(record);
    read_bytes(folder + "/STDOUT.TXT", &result->standard_output);
    if (read_bytes(folder + "/STAMPS.TXT", &text)) {
        result->time_stamps = parse_stamps(text, prepared.drives);
        for (const TimeStamp& stamp : result->time_stamps)
            if (!stamp.host_path.empty()) apply_time_stamp(stamp.host_path, stamp.time, stamp.date);
    }
}

std::string make_work_folder(const std::string& tag, std::string* error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/instub-" +
        tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
        *error = pattern + ": no work folder";
        return "";
    }
    return name.data();
}

void finish_work_folder(const std::string& work) {
    const char* keep = std::getenv("INSTUB_DOSBOX_KEEP");
    if (keep != nullptr && *keep != 0)
        std::fprintf(stderr, "instub: emulator session kept in %s\n", work.c_str());
    else
        remove_tree(work);
}

bool encode_key_script(const std::vector<host::KeyToken>& tokens, std::string* bytes,
                       std::string* error) {
    bytes->clear();
    size_t keys = 0;
    for (const host::KeyToken& token : tokens) {
        uint8_t kind = token.kind == host::TokenKind::typed         ? kKindTyped
                       : token.kind == host::TokenKind::typed_ahead ? kKindTypedAhead
                                                                    : kKindNoKey;
        size_t count = token.kind == host::TokenKind::nokey ? 0 : token.keys.size();
        keys += count;
        if (token.ctrl_break) kind = static_cast<uint8_t>(kind | kKindBreakBit);
        bytes->push_back(static_cast<char>(kind));
        bytes->push_back(static_cast<char>(count & 0xFF));
        bytes->push_back(static_cast<char>(count >> 8 & 0xFF));
        for (size_t index = 0; index < count; ++index) {
            bytes->push_back(static_cast<char>(token.keys[index].code));
            bytes->push_back(static_cast<char>(token.keys[index].scan));
        }
        if (keys > kHarnessMaxKeys || bytes->size() > kHarnessMaxScriptBytes) {
            *error = "the key script is too long for the DOS harness (at most " +
                     std::to_string(kHarnessMaxKeys) + " keys in " +
                     std::to_string(kHarnessMaxScriptBytes) + " bytes)";
            bytes->clear();
            return false;
        }
    }
    return true;
}

std::string dump_of_screen_record(const std::string& record) {
    if (record.size() != kScreenRecordBytes) return "";
    auto byte = [&](size_t index) { return static_cast<uint8_t>(record[index]); };
    std::string out;
    out.reserve(25 * 81 * 3 + 25 * 161 + 32);
    for (size_t cell = 0; cell < kScreenCells; ++cell) {
        host::append_utf8(&out, host::cp437_to_unicode(byte(2 * cell)));
        if (cell % kScreenColumns == kScreenColumns - 1) out.push_back('\n');
    }
    out.push_back('\n');
    static const char kHex[] = "0123456789abcdef";
    for (size_t cell = 0; cell < kScreenCells; ++cell) {
        uint8_t attribute = byte(2 * cell + 1);
        out.push_back(kHex[attribute >> 4]);
        out.push_back(kHex[attribute & 15]);
        if (cell % kScreenColumns == kScreenColumns - 1) out.push_back('\n');
    }
    bool shown = (byte(4002) & kCursorDisabledBit) == 0;
    out += "cursor " + std::to_string(byte(4000) + 1) + " " + std::to_string(byte(4001) + 1) +
           (shown ? " shown\n" : " hidden\n");
    return out;
}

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

std::string dos_path_of(const std::string& host_file, const std::vector<DriveMapping>& drives,
                        std::string* error) {
    std::string file = real_path(host_file);
    if (file.empty()) return "";
    const DriveMapping* best = nullptr;
    std::string best_root;
    for (const DriveMapping& drive : drives) {
        std::string root = real_path(drive.directory);
        if (root.empty()) continue;
        if (root != "/") root += "/";
        if (file.compare(0, root.size(), root) != 0) continue;
        if (best == nullptr || root.size() > best_root.size()) {
            best = &drive;
            best_root = root;
        }
    }
    if (best == nullptr) return "";
    std::string path =
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(best->letter)))) +
        ":";
    std::string rest = file.substr(best_root.size());
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        if (!is_dos_name(name)) {
            *error = host_file + ": '" + name + "' is not a DOS 8.3 name";
            return "";
        }
        path += "\\" + upper(name);
        start = end + 1;
    }
    return path;
}

std::string dos_program_name(const std::string& host_name) {
    if (is_dos_name(host_name)) return upper(host_name);
    std::string folded = pack::dos_folded_component(host_name);
    return !folded.empty() && is_dos_name(folded) ? folded : "PROGRAM.EXE";
}

std::string host_path_of(const std::string& dos_name, const std::vector<DriveMapping>& drives) {
    if (dos_name.size() < 3 || dos_name[1] != ':' || dos_name[2] != '\\') return "";
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_name[0])));
    const DriveMapping* drive = nullptr;
    for (const DriveMapping& each : drives)
        if (std::toupper(static_cast<unsigned char>(each.letter)) == letter) drive = &each;
    if (drive == nullptr) return "";
    std::string path = drive->directory;
    size_t start = 3;
    while (start < dos_name.size()) {
        size_t end = dos_name.find('\\', start);
        if (end == std::string::npos) end = dos_name.size();
        std::string name = dos_name.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return "";
        DIR* directory = opendir(path.c_str());
        if (directory == nullptr) return "";
        std::string found;
        while (dirent* entry = readdir(directory)) {
            if (same_ignoring_case(entry->d_name, name)) {
                found = entry->d_name;
                break;
            }
        }
        closedir(directory);
        if (found.empty()) return "";
        path += "/" + found;
    }
    return path;
}

bool apply_time_stamp(const std::string& host_path, uint16_t time, uint16_t date) {
    // The host platform's own reading of the FAT words, which its 5701h uses too, so that
    // a file stamped under the emulator gets the time instub run would give it.
    std::time_t seconds = host::fat_to_time(time, date);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, host_path.c_str(), times, 0) == 0;
}

bool dosbox_available() {
    return !program_on_path("dosbox").empty();
}

std::string built_dos_program(const std::string& file_name) {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    std::string directory(buffer, static_cast<size_t>(length));
    directory = directory.substr(0, directory.find_last_of('/'));
    if (is_file(directory + "/" + file_name)) return directory + "/" + file_name;
    // An installed instub: <prefix>/bin/instub beside <prefix>/share/instub/.
    std::string installed = directory + "/../share/instub/" + file_name;
    if (is_file(installed)) return installed;
    // The build tree: instub in tools/, the tests in tests/, the harness in dos/harness/.
    for (int level = 0; level < 4 && !directory.empty(); ++level) {
        std::string candidate = directory + "/dos/harness/" + file_name;
        if (is_file(candidate)) return candidate;
        directory = directory.substr(0, directory.find_last_of('/'));
    }
    return "";
}

std::string harness_program() {
    const char* set = std::getenv("INSTUB_HARNESS");
    if (set != nullptr && *set != 0) return is_file(set) ? std::string(set) : std::string();
    return built_dos_program("HARNESS.EXE");
}

std::string cfgtest_program() {
    const char* set = std::getenv("INSTUB_CFGTEST");
    if (set != nullptr && *set != 0) return is_file(set) ? std::string(set) : std::string();
    return built_dos_program("CFGTEST.EXE");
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
