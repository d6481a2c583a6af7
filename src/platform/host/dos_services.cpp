// dos_services.cpp (host): DOS file, drive and process services over POSIX.
//
// Each drive letter maps to a host directory, held open from the moment it is mapped. A
// DOS path (drive letter, '\\' or '/' separators, "." and "..") is taken as DOS takes it:
// every component becomes the 8.3 name DOS would make of it (dos_names.cpp), ".." at a
// drive's root fails, and the name is then looked up case-insensitively among the host
// names of its folder. Every folder on the way is opened from the one before it with
// openat(O_DIRECTORY | O_NOFOLLOW), starting at the held root, and every file is opened,
// created, replaced or removed relative to its folder's descriptor: no symbolic link is
// ever followed and no path checked earlier is trusted later, so a folder swapped for a
// link while the installer runs leads nowhere. An existing file is replaced by a new one
// renamed over it, never written through, so a hard link to a file elsewhere keeps that
// file as it was.
//
// Folder listings are cached per folder (device and inode) with the folder's modification
// time: a lookup costs one fstat while the folder is unchanged, our own creates and
// removals keep the cache true, and any change made behind our back changes the time and
// brings a fresh listing. (A change in the very clock tick of our last look could go unseen
// where the file system's times are coarse; a create that then finds its new name taken
// lists the folder again.)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>

#include "dos_names.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_services.hpp"

namespace host {
namespace {

constexpr int kDriveCount = 26;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are the standard DOS handles

struct Drive {
    std::string root;                      // host directory, empty when not mapped
    int root_descriptor = -1;              // that directory, held open
    std::vector<std::string> current_dir;  // host names of the components below the root
};

struct FolderNames {
    bool listed = false;
    struct timespec modified;
    std::unordered_map<std::string, std::string> names;  // DOS name to host name
};

struct DosState {
    Drive drives[kDriveCount];
    uint8_t current_drive = 2;
    struct OpenFile {
        int descriptor;
        bool write_protected;  // on a --read-only drive
    };
    std::map<FileHandle, OpenFile> handles;  // DOS handle to host descriptor
    std::string program_argument;
    std::string program_host_path;
    std::string pending_stdout;  // held back while the terminal shows the console
    std::map<std::pair<dev_t, ino_t>, FolderNames> folders;
    uint16_t last_error = 0;
    unsigned temporary_serial = 0;
};

DosState dos;

// Records the DOS error of a failing call; returns the failure value given.
template <typename Value>
Value failed(uint16_t error, Value result) {
    dos.last_error = error;
    return result;
}

// A descriptor closed when it goes out of scope, unless it is a drive's held root.
class Descriptor {
  public:
    Descriptor() = default;
    Descriptor(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
    Descriptor(Descriptor&& other) noexcept { *this = static_cast<Descriptor&&>(other); }
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset();
        descriptor_ = other.descriptor_;
        owned_ = other.owned_;
        other.descriptor_ = -1;
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return descriptor_; }

  private:
    void reset() {
        if (owned_ && descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
    }
    int descriptor_ = -1;
    bool owned_ = false;
};

// Opens the folder name below folder; a link, a file or anything else fails.
Descriptor open_folder(int folder, const std::string& name) {
    return Descriptor(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                      true);
}

bool same_time(const struct timespec& first, const struct timespec& second) {
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// The DOS names of the folder, listed again when it changed since the last listing.
FolderNames* folder_names(int folder) {
    struct stat info;
    if (fstat(folder, &info) != 0) return nullptr;
    FolderNames& cached = dos.folders[{info.st_dev, info.st_ino}];
    if (cached.listed && same_time(cached.modified, info.st_mtim)) return &cached;
    cached.names.clear();
    cached.listed = false;
    cached.modified = info.st_mtim;
    int listing_descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_descriptor < 0) return nullptr;
    DIR* listing = fdopendir(listing_descriptor);
    if (listing == nullptr) {
        close(listing_descriptor);
        return nullptr;
    }
    while (dirent* entry = readdir(listing)) {
        std::string each = entry->d_name;
        std::string dos_name;
        if (each == "." || each == ".." || !dos_name_of_host(each, &dos_name)) continue;
        // Of two host names for one DOS name, the one in DOS's own case wins, else the first.
        auto found = cached.names.find(dos_name);
        if (found == cached.names.end() || each == host_name_of(dos_name))
            cached.names[dos_name] = each;
    }
    closedir(listing);
    cached.listed = true;
    return &cached;
}

// Keeps the folder's cached names true after our own change: name now stands for
// host_name, or for nothing when host_name is empty.
void note_change(int folder, const std::string& dos_name, const std::string& host_name) {
    struct stat info;
    if (fstat(folder, &info) != 0) return;
    auto found = dos.folders.find({info.st_dev, info.st_ino});
    if (found == dos.folders.end() || !found->second.listed) return;
    if (host_name.empty()) {
        found->second.names.erase(dos_name);
    } else {
        found->second.names[dos_name] = host_name;
    }
    found->second.modified = info.st_mtim;
}

// Drops the folder's cached names, so that the next lookup lists it again.
void forget_folder(int folder) {
    struct stat info;
    if (fstat(folder, &info) == 0) dos.folders.erase({info.st_dev, info.st_ino});
}

std::string join(const std::string& root, const std::vector<std::string>& components) {
    std::string path = root;
    for (const std::string& each : components)
        path += "/" + each;
    return path;
}

struct Resolved {
    int drive = -1;
    std::vector<std::string> parent;  // host names of the directories above the last component
    Descriptor folder;                // the parent directory, opened from the root
    std::string last;                 // host name of the last component (DOS's form when new)
    std::string dos_name;             // DOS's name of the last component
    bool last_exists = false;
    bool is_root = false;  // the path names the drive's root itself
    std::string host_path() const {
        return join(dos.drives[drive].root, parent) + (is_root ? "" : "/" + last);
    }
    std::vector<std::string> components() const {
        std::vector<std::string> all = parent;
        if (!is_root) all.push_back(last);
        return all;
    }
};

// Opens the folder of host components below the drive's root, one step at a time.
Descriptor open_components(int drive, const std::vector<std::string>& components) {
    Descriptor folder(dos.drives[drive].root_descriptor, false);
    for (const std::string& each : components) {
        folder = open_folder(folder.get(), each);
        if (folder.get() < 0) break;
    }
    return folder;
}

// Resolves a DOS path; false (with the DOS error recorded) when a drive is not mapped, a
// component is no name DOS takes, a directory on the way is missing or no directory, or
// ".." passes a root. A path that ends at a directory already reached (the root, "." or
// ".." at the end) names that directory.
bool resolve(const std::string& dos_path, Resolved* out) {
    std::string rest = dos_path;
    int drive = dos.current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        int letter = std::toupper(static_cast<unsigned char>(rest[0]));
        if (letter < 'A' || letter > 'Z') return failed(kDosPathNotFound, false);
        drive = letter - 'A';
        rest = rest.substr(2);
    }
    if (dos.drives[drive].root.empty()) return failed(kDosPathNotFound, false);
    struct stat root_info;
    // A root folder removed since it was mapped holds nothing and takes nothing.
    if (fstat(dos.drives[drive].root_descriptor, &root_info) != 0 || root_info.st_nlink == 0)
        return failed(kDosPathNotFound, false);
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
    Descriptor folder = open_components(drive, components);
    if (folder.get() < 0) return failed(kDosPathNotFound, false);
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        bool last = index + 1 == names.size();
        if (name == ".") continue;
        if (name == "..") {
            if (components.empty()) return failed(kDosPathNotFound, false);
            components.pop_back();
            folder = open_components(drive, components);
            if (folder.get() < 0) return failed(kDosPathNotFound, false);
            continue;
        }
        std::string dos_name;
        if (uint16_t error = dos_name_of_component(name, &dos_name)) {
            // A bad name inside the path leaves the path unfound.
            return failed(last ? error : kDosPathNotFound, false);
        }
        FolderNames* names_here = folder_names(folder.get());
        if (names_here == nullptr) return failed(kDosPathNotFound, false);
        auto found = names_here->names.find(dos_name);
        if (last) {
            out->parent = components;
            out->dos_name = dos_name;
            out->last_exists = found != names_here->names.end();
            out->last = out->last_exists ? found->second : host_name_of(dos_name);
            out->folder = static_cast<Descriptor&&>(folder);
            return true;
        }
        // A device is no folder, whatever the host holds under its name.
        if (found == names_here->names.end() || is_device_name(dos_name))
            return failed(kDosPathNotFound, false);
        folder = open_folder(folder.get(), found->second);
        if (folder.get() < 0) return failed(kDosPathNotFound, false);
        components.push_back(found->second);
    }
    out->parent = components;
    out->is_root = components.empty();
    out->last_exists = true;
    if (!out->is_root) {
        out->last = components.back();
        out->parent.pop_back();
        dos_name_of_host(out->last, &out->dos_name);
        out->folder = open_components(drive, out->parent);
        if (out->folder.get() < 0) return failed(kDosPathNotFound, false);
    }
    return true;
}

// What the last component is now, never through a link: false when it is missing.
bool stat_last(const Resolved& resolved, struct stat* info) {
    if (resolved.is_root) return fstat(dos.drives[resolved.drive].root_descriptor, info) == 0;
    return fstatat(resolved.folder.get(), resolved.last.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether --read-only write-protected the drive.
bool is_write_protected(int drive) {
    for (char letter : g_settings.read_only_drives)
        if (std::toupper(static_cast<unsigned char>(letter)) - 'A' == drive) return true;
    return false;
}

FileHandle add_handle(int descriptor, bool write_protected) {
    FileHandle handle = kFirstHandle;
    while (dos.handles.count(handle) != 0)
        ++handle;
    dos.handles[handle] = DosState::OpenFile{descriptor, write_protected};
    return handle;
}

// The host descriptor of a handle, or -1 (with error 6) when it is not open.
int descriptor_of(FileHandle handle) {
    auto found = dos.handles.find(handle);
    if (found == dos.handles.end()) return failed(kDosInvalidHandle, -1);
    return found->second.descriptor;
}

bool is_write_protected_handle(FileHandle handle) {
    auto found = dos.handles.find(handle);
    return found != dos.handles.end() && found->second.write_protected;
}

// Splits kb into 16-bit cluster, sector and byte counts whose product is exactly kb * 1024
// where the fields allow it, else as close below as they allow.
void split_free_kb(uint64_t kb, DiskFree* result) {
    const uint64_t kMaxKb = 65535ull * 65535ull;  // 1024-byte sectors
    if (kb > kMaxKb) kb = kMaxKb;
    result->bytes_per_sector = 1024;
    uint64_t sectors_per_cluster = kb <= 65535 ? 1 : (kb + 65534) / 65535;
    uint64_t exact = sectors_per_cluster;
    while (exact <= 65535 && kb % exact != 0)
        ++exact;
    if (exact <= 65535) sectors_per_cluster = exact;
    result->sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    result->available_clusters = static_cast<uint16_t>(kb / sectors_per_cluster);
    result->total_clusters = result->available_clusters;
}

}  // namespace

void reset_dos_services() {
    for (auto& entry : dos.handles)
        close(entry.second.descriptor);
    dos.handles.clear();
    for (Drive& drive : dos.drives)
        drive.current_dir.clear();
    dos.current_drive = 2;
    dos.pending_stdout.clear();
    dos.folders.clear();
    dos.last_error = 0;
}

void clear_drives() {
    for (Drive& drive : dos.drives) {
        if (drive.root_descriptor >= 0) close(drive.root_descriptor);
        drive = Drive{};
    }
    dos.folders.clear();
}

bool map_drive(char letter, const std::string& directory, std::string* error) {
    int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (index < 0 || index >= kDriveCount) {
        *error = std::string("'") + letter + "' is not a drive letter";
        return false;
    }
    // The folder the user named is theirs to give through a link; below it nothing is.
    char real[PATH_MAX];
    int descriptor = realpath(directory.c_str(), real) == nullptr
                         ? -1
                         : open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = directory + ": not a directory";
        return false;
    }
    if (dos.drives[index].root_descriptor >= 0) close(dos.drives[index].root_descriptor);
    dos.drives[index] = Drive{real, descriptor, {}};
    dos.folders.clear();
    return true;
}

std::string resolve_dos_path(const std::string& dos_path, bool must_exist) {
    Resolved resolved;
    if (!resolve(dos_path, &resolved)) return {};
    if (must_exist && !resolved.last_exists) return {};
    return resolved.host_path();
}

uint16_t last_dos_error() {
    return dos.last_error;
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
using host::failed;

namespace {

// Opens the regular file of a resolved path for reading; the check is made on what was
// opened, so nothing swapped in between is read.
int open_file_for_reading(const host::Resolved& resolved) {
    int descriptor = openat(resolved.folder.get(), resolved.last.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(descriptor, F_SETFL, 0) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A new, empty file in folder under a name no DOS name can take, for renaming over an
// existing one.
int create_temporary(int folder, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name =
            ".instub-" + std::to_string(getpid()) + "-" + std::to_string(++dos.temporary_serial);
        int descriptor =
            openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

}  // namespace

FileHandle dos_open_read(const char* path) {
    int descriptor;
    if (!dos.program_argument.empty() && dos.program_argument == path) {
        // The program the user named, through a link if they named one.
        descriptor = open(dos.program_host_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return failed(host::kDosFileNotFound, kInvalidHandle);
        return host::add_handle(descriptor, false);
    }
    {
        host::Resolved resolved;
        if (!host::resolve(path, &resolved)) return kInvalidHandle;
        if (!resolved.last_exists) return failed(host::kDosFileNotFound, kInvalidHandle);
        if (resolved.is_root || host::is_device_name(resolved.dos_name))
            return failed(host::kDosAccessDenied, kInvalidHandle);
        descriptor = open_file_for_reading(resolved);
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
        return host::add_handle(descriptor, host::is_write_protected(resolved.drive));
    }
}

int32_t dos_read(FileHandle handle, void* buffer, uint16_t count) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    count = host::readable_bytes(descriptor, count);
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
    // A write-protected disk fails the write once the critical error is failed.
    if (host::is_write_protected_handle(handle)) return failed(host::kDosAccessDenied, -1);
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

int32_t dos_seek_start(FileHandle handle, int32_t offset) {
    return seek(handle, offset, SEEK_SET);
}
int32_t dos_seek_current(FileHandle handle, int32_t offset) {
    return seek(handle, offset, SEEK_CUR);
}
int32_t dos_tell(FileHandle handle) {
    return seek(handle, 0, SEEK_CUR);
}

int32_t dos_file_length(FileHandle handle) {
    int descriptor = host::descriptor_of(handle);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || info.st_size > INT32_MAX) return -1;
    return static_cast<int32_t>(info.st_size);
}

// 3Ch as DOS does it: an existing name is emptied, keeping the name. Here a new file takes
// the old one's place by rename, so the old file's data is never written (it may be a hard
// link to a file elsewhere) and the name never stands for nothing in between.
namespace {
FileHandle create(const char* path, bool retried);
}

FileHandle dos_create(const char* path, uint8_t /*attribute*/) {
    return create(path, false);
}

namespace {
FileHandle create(const char* path, bool retried) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved)) return kInvalidHandle;
    if (resolved.is_root || host::is_device_name(resolved.dos_name))
        return failed(host::kDosAccessDenied, kInvalidHandle);
    int folder = resolved.folder.get();
    if (resolved.last_exists) {
        // A file without its owner's write permission stands for a read-only DOS file,
        // which 3Ch refuses to truncate (even when the host user could write it).
        struct stat info;
        if (!host::stat_last(resolved, &info) || !S_ISREG(info.st_mode) ||
            (info.st_mode & S_IWUSR) == 0)
            return failed(host::kDosAccessDenied, kInvalidHandle);
    }
    if (host::is_write_protected(resolved.drive))
        return failed(host::kDosAccessDenied, kInvalidHandle);
    int descriptor;
    struct stat old_info;
    if (resolved.last_exists) {
        std::string temporary;
        descriptor = create_temporary(folder, &temporary);
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
        // The host's permission bits stay those of the file replaced (a program stays one).
        if (host::stat_last(resolved, &old_info)) fchmod(descriptor, old_info.st_mode & 0777);
        if (renameat(folder, temporary.c_str(), folder, resolved.last.c_str()) != 0) {
            close(descriptor);
            unlinkat(folder, temporary.c_str(), 0);
            return failed(host::kDosAccessDenied, kInvalidHandle);
        }
    } else {
        // O_EXCL: whatever appeared under the name since the lookup is not written to.
        descriptor = openat(folder, resolved.last.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor < 0 && errno == EEXIST && !retried) {
            // Made behind our back since the folder was last listed: list it again.
            host::forget_folder(folder);
            return create(path, true);
        }
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
    }
    host::note_change(folder, resolved.dos_name, resolved.last);
    return host::add_handle(descriptor, false);
}
}  // namespace

int16_t dos_delete(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved)) return -1;
    if (!resolved.last_exists) return failed(host::kDosFileNotFound, int16_t{-1});
    struct stat info;
    if (resolved.is_root || !host::stat_last(resolved, &info) || !S_ISREG(info.st_mode))
        return failed(host::kDosAccessDenied, int16_t{-1});
    if (host::is_write_protected(resolved.drive))
        return failed(host::kDosAccessDenied, int16_t{-1});
    // unlinkat removes the name only: a link's target, or another name of the file, stays.
    if (unlinkat(resolved.folder.get(), resolved.last.c_str(), 0) != 0)
        return failed(host::kDosAccessDenied, int16_t{-1});
    host::note_change(resolved.folder.get(), resolved.dos_name, "");
    return 0;
}

int16_t dos_set_time_stamp(FileHandle handle, uint16_t time, uint16_t date) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    if (host::is_write_protected_handle(handle)) return failed(host::kDosAccessDenied, int16_t{-1});
    std::time_t seconds = host::fat_to_time(time, date);
    if (seconds == static_cast<std::time_t>(-1)) return -1;
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return futimens(descriptor, times) == 0 ? 0 : -1;
}

uint8_t dos_get_drive() {
    return dos.current_drive;
}

void dos_select_drive(uint8_t drive) {
    if (drive < host::kDriveCount && !dos.drives[drive].root.empty()) dos.current_drive = drive;
}

int16_t dos_change_dir(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved)) return -1;
    if (!resolved.last_exists || host::is_device_name(resolved.dos_name))
        return failed(host::kDosPathNotFound, int16_t{-1});
    if (!resolved.is_root) {
        host::Descriptor entered = host::open_folder(resolved.folder.get(), resolved.last);
        if (entered.get() < 0) return failed(host::kDosPathNotFound, int16_t{-1});
    }
    dos.drives[resolved.drive].current_dir = resolved.components();
    return 0;
}

int16_t dos_make_dir(const char* path) {
    host::Resolved resolved;
    if (!host::resolve(path, &resolved)) return -1;
    if (resolved.last_exists || resolved.is_root || host::is_device_name(resolved.dos_name) ||
        host::is_write_protected(resolved.drive))
        return failed(host::kDosAccessDenied, int16_t{-1});
    if (mkdirat(resolved.folder.get(), resolved.last.c_str(), 0755) != 0)
        return failed(host::kDosAccessDenied, int16_t{-1});
    host::note_change(resolved.folder.get(), resolved.dos_name, resolved.last);
    return 0;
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
    if (fstatvfs(dos.drives[index].root_descriptor, &info) != 0) return;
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
    // It is opened from its folder without following a link, and started from that
    // descriptor, so what runs is the file that was found.
    std::string program;
    host::Descriptor program_file;
    for (const std::string& candidate : candidates) {
        host::Resolved resolved;
        if (!host::resolve(candidate, &resolved) || !resolved.last_exists) continue;
        struct stat info;
        if (host::stat_last(resolved, &info) && S_ISREG(info.st_mode)) {
            program = resolved.host_path();
            // Not closed on exec: a script's interpreter reads it through /dev/fd.
            program_file = host::Descriptor(
                openat(resolved.folder.get(), resolved.last.c_str(), O_PATH | O_NOFOLLOW), true);
            if (faccessat(resolved.folder.get(), resolved.last.c_str(), X_OK, 0) != 0) return -1;
            break;
        }
    }
    struct stat opened;
    if (program.empty() || program_file.get() < 0 || fstat(program_file.get(), &opened) != 0 ||
        !S_ISREG(opened.st_mode))
        return -1;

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
    for (std::string& each : host_arguments)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    // The run ends (screen dump, terminal, held-back output) while the host's own directory
    // is still current, since the dump's path may be relative to it. The new program then
    // starts in the current DOS directory; the host's directory comes back when it cannot
    // be started.
    host::Resolved current;
    if (!host::resolve(".", &current)) return -1;
    host::Descriptor current_folder = host::open_components(current.drive, current.components());
    if (current_folder.get() < 0) return -1;
    int own_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_directory < 0) return -1;
    host::end_run();
    std::string pending = host::take_pending_stdout();
    std::fputs(pending.c_str(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    if (fchdir(current_folder.get()) == 0)
        execveat(program_file.get(), "", argv.data(), environ, AT_EMPTY_PATH);
    // execveat returns only while this process is still intact (a file the host cannot run,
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
