// harness_cases.cpp: the case folders of the DOS harness, both ways, for either emulator.
#include "lib/harness_cases.hpp"

#include "lib/dos_names.hpp"
#include "lib/host_files.hpp"
#include "platform/dos_layout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

namespace runner {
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

// "error exec N" with N a disk error DOS reports for a read (not ready, data error, seek,
// sector not found, read fault, general failure, or a fail of INT 24h).
bool is_read_error(const std::string& line) {
    for (const char* code : {"21", "23", "25", "27", "30", "31", "83"})
        if (line == std::string("error exec ") + code) return true;
    return false;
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
        } else if (is_read_error(line)) {
            result->error = "DOS cannot load it: a read of the program failed (exec error " +
                            line.substr(11) + ")";
        } else if (line.rfind("error ", 0) == 0) {
            result->error = "the harness reports: " + line.substr(6);
        }
    }
    result->completed = have_exit && result->error.empty();
    if (!have_exit && result->error.empty())
        result->error = "the harness left an unreadable result";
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
    if (tail.size() > psp::kMaxTailCharacters)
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

namespace {

constexpr size_t kScreenWords = kScreenRecordBytes / 2;

// A screen record from its change to the one before (the harness's encode_screen).
bool decode_screen(const std::string& change, std::string* record) {
    size_t word = 0;
    size_t at = 0;
    while (at < change.size()) {
        uint8_t code = static_cast<uint8_t>(change[at++]);
        size_t count = code < 0x80 ? code + 1u : (code & 0x3F) + 1u;
        if (word + count > kScreenWords) return false;
        if (code < 0x80) {
            word += count;
        } else if (code < 0xC0) {
            if (change.size() - at < 2 * count) return false;
            record->replace(2 * word, 2 * count, change, at, 2 * count);
            at += 2 * count;
            word += count;
        } else {
            if (change.size() - at < 2) return false;
            for (size_t each = 0; each < count; ++each, ++word)
                record->replace(2 * word, 2, change, at, 2);
            at += 2;
        }
    }
    return word == kScreenWords;
}

bool is_screen_name(const std::string& name) {
    if (name == "END.BIN") return true;
    return name.size() == 9 && name[0] == 'S' && name.compare(5, 4, ".BIN") == 0 &&
           name.find_first_not_of("0123456789", 1) == 5;
}

}  // namespace

void unpack_channel(const std::string& stream, size_t case_count, const std::string& folder,
                    std::vector<std::string>* errors) {
    errors->assign(case_count, "");
    size_t open_case = 0;  // from 1; 0: none
    size_t last_case = 0;  // the last case begun
    std::string screen;
    std::map<std::string, std::string> files;
    auto broken = [&](size_t number, const std::string& why) {
        if (number >= 1 && number <= case_count)
            (*errors)[number - 1] = "the harness's results channel " + why;
    };
    size_t at = 0;
    while (at < stream.size()) {
        size_t end = stream.find('\n', at);
        std::string header =
            stream.substr(at, end == std::string::npos ? std::string::npos : end - at);
        unsigned number = 0, length = 0;
        char name[16] = {};
        char separator = 0;
        int consumed = 0;
        bool parsed = end != std::string::npos && header.size() < 48 &&
                      std::sscanf(header.c_str(), "@C%3u%c%15s %5u%n", &number, &separator, name,
                                  &length, &consumed) == 4 &&
                      separator == '\\' && static_cast<size_t>(consumed) == header.size() &&
                      length <= 0xFFFF && number >= 1 && number <= case_count;
        size_t current = open_case != 0 ? open_case : last_case;
        if (!parsed) {
            // A cut at the very end is a harness that was stopped; else it is not its.
            if (end != std::string::npos || at + 48 <= stream.size())
                broken(current, "carried what the harness does not send");
            return;
        }
        std::string data_name = name;
        if (stream.size() - (end + 1) < length) return;  // cut short: no result
        std::string data = stream.substr(end + 1, length);
        at = end + 1 + length;
        if (data_name == "BEGIN") {
            if (open_case != 0 || number <= last_case) {
                broken(open_case != 0 ? open_case : number, "began a case twice or out of order");
                broken(number, "began a case twice or out of order");
                return;
            }
            open_case = last_case = number;
            screen.assign(kScreenRecordBytes, '\0');
            files.clear();
            continue;
        }
        if (number != open_case) {
            broken(number, "carried a record outside its case");
            broken(open_case, "carried a record outside its case");
            return;
        }
        char case_folder[24];
        std::snprintf(case_folder, sizeof case_folder, "/C%03u", number);
        std::string target = folder + case_folder;
        mkdir(target.c_str(), 0700);
        if (is_screen_name(data_name)) {
            if (!decode_screen(data, &screen)) {
                broken(number, "carried a screen that does not decode");
                return;
            }
            write_bytes(target + "/" + data_name, screen);
        } else if (data_name == "STAMPS.TXT" || data_name == "STDOUT.TXT") {
            files[data_name] += data;
            write_bytes(target + "/" + data_name, files[data_name]);
        } else if (data_name == "RESULT.TXT") {
            write_bytes(target + "/" + data_name, data);
            open_case = 0;
        } else {
            broken(number, "carried a record the harness does not send");
            return;
        }
    }
}

}  // namespace runner
