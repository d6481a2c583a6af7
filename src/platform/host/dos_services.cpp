// dos_services.cpp (host): DOS file, drive and process services over POSIX.
//
// Each drive letter maps to a host directory. A DOS path (drive letter, '\' or '/'
// separators, "." and "..") is resolved component by component inside that directory:
// existing names match case-insensitively, new names are created as given, ".." at a
// drive's root fails, and symbolic links are never followed, so no path reaches anything
// outside the mapped directories.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_services.hpp"

namespace host {
namespace {

constexpr int kDriveCount = 26;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are the standard DOS handles

struct Drive {
    std::string root;                      // host directory, empty when not mapped
    std::vector<std::string> current_dir;  // host names of the components below the root
};

struct DosState {
    Drive drives[kDriveCount];
    uint8_t current_drive = 2;
    std::map<FileHandle, int> handles;  // DOS handle to host descriptor
    std::string program_argument;
    std::string program_host_path;
    std::string pending_stdout;  // held back while the terminal shows the console
};

DosState dos;

std::string upper(std::string text) {
    for (char& each : text) each = static_cast<char>(std::toupper(static_cast<unsigned char>(each)));
    return text;
}

std::string join(const std::string& root, const std::vector<std::string>& components) {
    std::string path = root;
    for (const std::string& each : components) path += "/" + each;
    return path;
}

// The host name in directory that matches name case-insensitively, or empty.
std::string find_entry(const std::string& directory, const std::string& name) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return {};
    std::string wanted = upper(name);
    std::string found;
    while (dirent* entry = readdir(listing)) {
        std::string each = entry->d_name;
        if (each == "." || each == "..") continue;
        if (each == name) {
            found = each;
            break;
        }
        if (found.empty() && upper(each) == wanted) found = each;
    }
    closedir(listing);
    return found;
}

enum class Kind { any, directory, file };

bool is_kind(const std::string& host_path, Kind kind) {
    struct stat info;
    if (lstat(host_path.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return false;
    if (kind == Kind::directory) return S_ISDIR(info.st_mode);
    if (kind == Kind::file) return S_ISREG(info.st_mode);
    return S_ISDIR(info.st_mode) || S_ISREG(info.st_mode);
}

struct Resolved {
    int drive = -1;
    std::vector<std::string> parent;  // host names of the directories above the last component
    std::string last;                 // host name of the last component (as given when new)
    bool last_exists = false;
    bool is_root = false;             // the path names the drive's root itself
    std::string host_path() const { return join(dos.drives[drive].root, parent) + (is_root ? "" : "/" + last); }
    std::vector<std::string> components() const {
        std::vector<std::string> all = parent;
        if (!is_root) all.push_back(last);
        return all;
    }
};

// Resolves a DOS path; false when a drive is not mapped, a directory on the way is
// missing, ".." passes a root, or a component is a link or not a directory.
bool resolve(const std::string& dos_path, Resolved* out) {
    std::string rest = dos_path;
    int drive = dos.current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        int letter = std::toupper(static_cast<unsigned char>(rest[0]));
        if (letter < 'A' || letter > 'Z') return false;
        drive = letter - 'A';
        rest = rest.substr(2);
    }
    if (dos.drives[drive].root.empty()) return false;
    std::vector<std::string> components;
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
        rest = rest.substr(1);
    } else {
        components = dos.drives[drive].current_dir;
    }
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    out->drive = drive;
    out->is_root = false;
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        bool last = index + 1 == names.size();
        if (name == ".") {
            if (last) {
                if (components.empty()) break;
                out->last = components.back();
                components.pop_back();
                out->parent = components;
                out->last_exists = true;
                return true;
            }
            continue;
        }
        if (name == "..") {
            if (components.empty()) return false;
            components.pop_back();
            if (last) {
                if (components.empty()) break;
                out->last = components.back();
                components.pop_back();
                out->parent = components;
                out->last_exists = true;
                return true;
            }
            continue;
        }
        std::string directory = join(dos.drives[drive].root, components);
        std::string found = find_entry(directory, name);
        if (last) {
            out->parent = components;
            out->last = found.empty() ? name : found;
            out->last_exists = !found.empty();
            if (out->last_exists && !is_kind(directory + "/" + found, Kind::any)) return false;
            return true;
        }
        if (found.empty() || !is_kind(directory + "/" + found, Kind::directory)) return false;
        components.push_back(found);
    }
    // The path ends at a directory already reached (root, "." or ".." at the end).
    out->parent = components;
    out->is_root = components.empty();
    if (!out->is_root) {
        out->last = components.back();
        out->parent.pop_back();
    }
    out->last_exists = true;
    return true;
}

FileHandle add_handle(int descriptor) {
    FileHandle handle = kFirstHandle;
    while (dos.handles.count(handle) != 0) ++handle;
    dos.handles[handle] = descriptor;
    return handle;
}

int descriptor_of(FileHandle handle) {
    auto found = dos.handles.find(handle);
    return found == dos.handles.end() ? -1 : found->second;
}

// Splits kb into 16-bit cluster, sector and byte counts whose product is exactly kb * 1024
// where the fields allow it, else as close below as they allow.
void split_free_kb(uint64_t kb, DiskFree* result) {
    const uint64_t kMaxKb = 65535ull * 65535ull;  // 1024-byte sectors
    if (kb > kMaxKb) kb = kMaxKb;
    result->bytes_per_sector = 1024;
    uint64_t sectors_per_cluster = kb <= 65535 ? 1 : (kb + 65534) / 65535;
    uint64_t exact = sectors_per_cluster;
    while (exact <= 65535 && kb % exact != 0) ++exact;
    if (exact <= 65535) sectors_per_cluster = exact;
    result->sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    result->available_clusters = static_cast<uint16_t>(kb / sectors_per_cluster);
    result->total_clusters = result->available_clusters;
}

}  // namespace

void reset_dos_services() {
    for (auto& entry : dos.handles) close(entry.second);
    dos.handles.clear();
    for (Drive& drive : dos.drives) drive.current_dir.clear();
    dos.current_drive = 2;
    dos.pending_stdout.clear();
}

void clear_drives() {
    for (Drive& drive : dos.drives) drive = Drive{};
}

bool map_drive(char letter, const std::string& directory, std::string* error) {
    int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (index < 0 || index >= kDriveCount) {
        *error = std::string("'") + letter + "' is not a drive letter";
        return false;
    }
    char real[PATH_MAX];
    if (realpath(directory.c_str(), real) == nullptr || !is_kind(real, Kind::directory)) {
        *error = directory + ": not a directory";
        return false;
    }
    dos.drives[index] = Drive{real, {}};
    return true;
}

std::string resolve_dos_path(const std::string& dos_path, bool must_exist) {
    Resolved resolved;
    if (!resolve(dos_path, &resolved)) return {};
    if (must_exist && !resolved.last_exists) return {};
    return resolved.host_path();
}

void set_program(const std::string& zeroth_argument, const std::string& host_path) {
    dos.program_argument = zeroth_argument;
    dos.program_host_path = host_path;
}

std::time_t fat_to_time(uint16_t time, uint16_t date) {
    std::tm parts{};
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 63;
    parts.tm_sec = (time & 31) * 2;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

std::string take_pending_stdout() {
    std::string text;
    text.swap(dos.pending_stdout);
    return text;
}

}  // namespace host

using host::dos;

FileHandle dos_open_read(const char* path) {
    std::string host_path;
    if (!dos.program_argument.empty() && dos.program_argument == path) {
        host_path = dos.program_host_path;
    } else {
        host::Resolved resolved;
        if (!host::resolve(path, &resolved) || !resolved.last_exists) return kInvalidHandle;
        host_path = resolved.host_path();
        if (!host::is_kind(host_path, host::Kind::file)) return kInvalidHandle;
    }
    int descriptor = open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return kInvalidHandle;
    return host::add_handle(descriptor);
}

int32_t dos_read(FileHandle handle, void* buffer, uint16_t count) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(descriptor, static_cast<uint8_t*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? static_cast<int32_t>(total) : -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<int32_t>(total);
}

int32_t dos_write(FileHandle handle, const void* buffer, uint16_t count) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    size_t total = 0;
    while (total < count) {
        ssize_t put = write(descriptor, static_cast<const uint8_t*>(buffer) + total, count - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return total > 0 ? static_cast<int32_t>(total) : -1;
        total += static_cast<size_t>(put);
    }
    return static_cast<int32_t>(total);
}

int16_t dos_close(FileHandle handle) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    dos.handles.erase(handle);
    return close(descriptor) == 0 ? 0 : -1;
}

namespace {
int32_t seek(FileHandle handle, int32_t offset, int whence) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    off_t position = lseek(descriptor, offset, whence);
    if (position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}
}  // namespace

int32_t dos_seek_start(FileHandle handle, int32_t offset) { return seek(handle, offset, SEEK_SET); }
int32_t dos_seek_current(FileHandle handle, int32_t offset) { return seek(handle, offset, SEEK_CUR); }
int32_t dos_tell(FileHandle handle) { return seek(handle, 0, SEEK_CUR); }

int32_t dos_file_length(FileHandle handle) {
    int descriptor = host::descriptor_of(handle);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || info.st_size > INT32_MAX) return -1;
    return static_cast<int32_t>(info.st_size);
}

FileHandle dos_create(const char* path, uint8_t /*attribute*/) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved) || resolved.is_root) return kInvalidHandle;
    std::string host_path = resolved.host_path();
    if (resolved.last_exists) {
        // A file without its owner's write permission stands for a read-only DOS file,
        // which 3Ch refuses to truncate (even when the host user could write it).
        struct stat info;
        if (lstat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (info.st_mode & S_IWUSR) == 0)
            return kInvalidHandle;
    }
    int descriptor =
        open(host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) return kInvalidHandle;
    return host::add_handle(descriptor);
}

int16_t dos_delete(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved) || !resolved.last_exists || resolved.is_root) return -1;
    std::string host_path = resolved.host_path();
    if (!host::is_kind(host_path, host::Kind::file)) return -1;
    return unlink(host_path.c_str()) == 0 ? 0 : -1;
}

int16_t dos_set_time_stamp(FileHandle handle, uint16_t time, uint16_t date) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    std::time_t seconds = host::fat_to_time(time, date);
    if (seconds == static_cast<std::time_t>(-1)) return -1;
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return futimens(descriptor, times) == 0 ? 0 : -1;
}

uint8_t dos_get_drive() { return dos.current_drive; }

void dos_select_drive(uint8_t drive) {
    if (drive < host::kDriveCount && !dos.drives[drive].root.empty()) dos.current_drive = drive;
}

int16_t dos_change_dir(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved) || !resolved.last_exists) return -1;
    if (!host::is_kind(resolved.host_path(), host::Kind::directory)) return -1;
    dos.drives[resolved.drive].current_dir = resolved.components();
    return 0;
}

int16_t dos_make_dir(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved) || resolved.last_exists || resolved.is_root) return -1;
    return mkdir(resolved.host_path().c_str(), 0755) == 0 ? 0 : -1;
}

void dos_disk_free(uint8_t drive, DiskFree* result) {
    int index = drive == 0 ? dos.current_drive : drive - 1;
    *result = DiskFree{0, 0, 0, 0xFFFF};
    if (index < 0 || index >= host::kDriveCount || dos.drives[index].root.empty()) return;
    if (host::g_settings.free_kb) {
        host::split_free_kb(*host::g_settings.free_kb, result);
        return;
    }
    struct statvfs info;
    if (statvfs(dos.drives[index].root.c_str(), &info) != 0) return;
    uint64_t free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    host::split_free_kb(free_bytes / 1024, result);
}

void dos_write_stdout(const char* text) {
    if (host::g_settings.front_end == host::FrontEnd::terminal) {
        dos.pending_stdout += text;
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int16_t dos_replace_program(const char* path, int16_t argument_count,
                            const char* const* arguments) {
    std::string name = path;
    std::vector<std::string> candidates{name};
    size_t last_separator = name.find_last_of("\\/:");
    if (name.find('.', last_separator == std::string::npos ? 0 : last_separator) ==
        std::string::npos) {
        candidates.push_back(name + ".COM");
        candidates.push_back(name + ".EXE");
    }
    // The first name that names a file is the program, as on DOS: a file found that the
    // host cannot run is not passed over for the next suffix.
    std::string program;
    for (const std::string& candidate : candidates) {
        host::Resolved resolved;
        if (!host::resolve(candidate, &resolved) || !resolved.last_exists) continue;
        std::string host_path = resolved.host_path();
        if (host::is_kind(host_path, host::Kind::file)) {
            program = host_path;
            break;
        }
    }
    if (program.empty() || access(program.c_str(), X_OK) != 0) return -1;

    // The command tail takes the arguments after the zeroth, each after one blank, up to
    // 126 characters; an argument that would pass that is left out with all that follow.
    std::vector<std::string> host_arguments{argument_count > 0 ? arguments[0] : program};
    size_t tail_length = 0;
    for (int16_t index = 1; index < argument_count; ++index) {
        size_t length = 1 + std::string(arguments[index]).size();
        if (tail_length + length > 126) break;
        tail_length += length;
        host_arguments.push_back(arguments[index]);
    }
    std::vector<char*> argv;
    for (std::string& each : host_arguments) argv.push_back(each.data());
    argv.push_back(nullptr);

    // The run ends (screen dump, terminal, held-back output) while the host's own directory
    // is still current, since the dump's path may be relative to it. The new program then
    // starts in the current DOS directory; the host's directory comes back when it cannot
    // be started.
    host::Resolved current;
    if (!host::resolve(".", &current)) return -1;
    int own_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_directory < 0) return -1;
    host::end_run();
    std::string pending = host::take_pending_stdout();
    std::fputs(pending.c_str(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    if (chdir(current.host_path().c_str()) == 0) execv(program.c_str(), argv.data());
    // execv returns only while this process is still intact (a file the host cannot run,
    // too little memory): a failure found before loading, which the caller goes on from.
    // A load that fails later is ended by the kernel, so status 2 never arises here.
    int restored = fchdir(own_directory);
    static_cast<void>(restored);
    close(own_directory);
    return -1;
}

// The host's answer to 4400h: a descriptor on a character special file is a device.
bool dos_is_character_device(FileHandle handle) {
    struct stat info;
    int descriptor = host::descriptor_of(handle);
    return descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISCHR(info.st_mode);
}
