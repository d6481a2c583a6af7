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
// link while the installer runs leads nowhere. (The folders of the last walk stay open;
// the next walk takes one only after an fstatat of its name, never through a link, finds
// that very folder there.) An existing file is replaced by a new one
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
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "dos_names.hpp"
#include "free_space.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_services.hpp"

namespace host {
namespace {

constexpr int kDriveCount = 26;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are the standard DOS handles

// A descriptor shared by its copies and closed with the last of them, unless it is not
// owned (a drive's held root).
class Descriptor {
  public:
    Descriptor() = default;
    Descriptor(int descriptor, bool owned)
        : descriptor_(descriptor),
          closer_(owned && descriptor >= 0 ? std::make_shared<Closer>(descriptor) : nullptr) {}
    int get() const { return descriptor_; }

  private:
    struct Closer {
        explicit Closer(int held) : descriptor(held) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        ~Closer() { close(descriptor); }
        int descriptor;
    };
    int descriptor_ = -1;
    std::shared_ptr<Closer> closer_;
};

// A folder below a drive's root kept open between calls (see open_components).
struct OpenedFolder {
    std::string name;  // its host name in the folder above
    Descriptor descriptor;
    dev_t device;
    ino_t inode;
};

struct Drive {
    std::string root;                      // host directory, empty when not mapped
    int root_descriptor = -1;              // that directory, held open
    std::vector<std::string> current_dir;  // host names of the components below the root
    std::vector<OpenedFolder> opened;      // the folders of the last open_components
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
        // A regular file is read and written at a position kept here (pread, pwrite), so
        // that a seek or a tell costs no system call; anything else (a pipe named as the
        // program) goes through the descriptor's own offset.
        bool positioned;
        int64_t position;
        // A file opened for reading only is read through a buffer of its own, so that the
        // installer's many small reads of its own file (a record, a packed block's 8 KB
        // window, mostly read again after a seek back) take few system calls. Nothing this
        // process writes reaches such a file: dos_create always makes a new one.
        bool read_ahead = false;
        std::vector<uint8_t> ahead;  // allocated at the first read
        int64_t ahead_start = 0;
        size_t ahead_length = 0;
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

// Opens the folder of host components below the drive's root, one step at a time. The
// folders of the last such walk stay open, and a step is taken again only when its name no
// longer stands for the same folder: an fstatat (never through a link) finds the device and
// inode it holds, which cannot be another folder's while the old one is held open. So the
// installer's many calls in one folder cost one look per step instead of an open and a
// close, and a folder swapped for a link still leads nowhere.
Descriptor open_components(int drive, const std::vector<std::string>& components) {
    Descriptor folder(dos.drives[drive].root_descriptor, false);
    std::vector<OpenedFolder>& opened = dos.drives[drive].opened;
    for (size_t level = 0; level < components.size(); ++level) {
        const std::string& name = components[level];
        struct stat info;
        if (level < opened.size() && opened[level].name == name &&
            fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && info.st_dev == opened[level].device &&
            info.st_ino == opened[level].inode) {
            folder = opened[level].descriptor;
            continue;
        }
        opened.resize(level);
        folder = open_folder(folder.get(), name);
        if (folder.get() < 0 || fstat(folder.get(), &info) != 0) return Descriptor();
        opened.push_back({name, folder, info.st_dev, info.st_ino});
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
    std::vector<std::string> components;
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
        rest = rest.substr(1);
    } else {
        components = dos.drives[drive].current_dir;
    }
    // A root folder removed since it was mapped holds nothing and takes nothing. (A walk
    // from it to the current folder shows as much: a removed folder is empty.)
    struct stat root_info;
    if (components.empty() &&
        (fstat(dos.drives[drive].root_descriptor, &root_info) != 0 || root_info.st_nlink == 0))
        return failed(kDosPathNotFound, false);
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

FileHandle add_handle(int descriptor, bool write_protected, bool regular) {
    FileHandle handle = kFirstHandle;
    while (dos.handles.count(handle) != 0)
        ++handle;
    DosState::OpenFile& file = dos.handles[handle];
    file = DosState::OpenFile{};
    file.descriptor = descriptor;
    file.write_protected = write_protected;
    file.positioned = regular;
    return handle;
}

// The host descriptor of a handle, or -1 (with error 6) when it is not open.
int descriptor_of(FileHandle handle) {
    auto found = dos.handles.find(handle);
    if (found == dos.handles.end()) return failed(kDosInvalidHandle, -1);
    return found->second.descriptor;
}

// The open file of a handle, or nullptr (with error 6) when it is not open.
DosState::OpenFile* open_file_of(FileHandle handle) {
    auto found = dos.handles.find(handle);
    if (found == dos.handles.end()) return failed(kDosInvalidHandle, nullptr);
    return &found->second;
}

bool is_write_protected_handle(FileHandle handle) {
    auto found = dos.handles.find(handle);
    return found != dos.handles.end() && found->second.write_protected;
}

// Whether n is prime, for n below 2^32: Miller-Rabin with the bases 2, 7 and 61, which
// no composite number below 2^32 passes.
bool is_prime(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t small :
         {2u, 3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u, 53u, 59u, 61u})
        if (n % small == 0) return n == small;
    uint64_t odd = n - 1;
    int twos = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++twos;
    }
    for (uint64_t base : {2u, 7u, 61u}) {
        uint64_t x = 1, power = base, exponent = odd;
        for (; exponent != 0; exponent /= 2, power = power * power % n)
            if (exponent % 2 != 0) x = x * power % n;
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int step = 1; step < twos && composite; ++step) {
            x = x * x % n;
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

// A divisor of the composite n (below 2^32) other than 1 and n, by Pollard's rho: below
// 2^32 every product of two residues fits in 64 bits.
uint64_t some_divisor(uint64_t n) {
    if (n % 2 == 0) return 2;
    for (uint64_t step = 1;; ++step) {
        uint64_t slow = 2, fast = 2, divisor = 1;
        while (divisor == 1) {
            slow = (slow * slow + step) % n;
            fast = (fast * fast + step) % n;
            fast = (fast * fast + step) % n;
            divisor = std::gcd(slow > fast ? slow - fast : fast - slow, n);
        }
        if (divisor != n) return divisor;
    }
}

// The prime factors of n (1 to 2^32 - 1), each as often as it divides n.
void add_prime_factors(uint64_t n, std::vector<uint64_t>* primes) {
    for (uint64_t small = 2; small < 256 && small * small <= n; ++small) {
        while (n % small == 0) {
            primes->push_back(small);
            n /= small;
        }
    }
    if (n == 1) return;
    if (is_prime(n)) {
        primes->push_back(n);
        return;
    }
    uint64_t divisor = some_divisor(n);
    add_prime_factors(divisor, primes);
    add_prime_factors(n / divisor, primes);
}

}  // namespace

// Splits kb into 16-bit cluster, sector and byte counts whose product is exactly kb * 1024
// where the fields allow it, else as close below as they allow: the fewest sectors per
// cluster that divide kb and leave at most 65535 clusters, else the fewest that leave at
// most 65535. Found from kb's divisors (at most 1,344 below 2^32), not by trying each
// count in turn, which took up to 65,535 divisions on a large disk.
void split_free_kb(uint64_t kb, DiskFree* result) {
    const uint64_t kMaxKb = 65535ull * 65535ull;  // 1024-byte sectors
    if (kb > kMaxKb) kb = kMaxKb;
    result->bytes_per_sector = 1024;
    uint64_t sectors_per_cluster = kb <= 65535 ? 1 : (kb + 65534) / 65535;
    if (kb > 65535) {
        std::vector<uint64_t> primes;
        add_prime_factors(kb, &primes);
        std::vector<uint64_t> divisors{1};
        std::sort(primes.begin(), primes.end());
        for (size_t first = 0; first < primes.size();) {
            size_t end = first;
            while (end < primes.size() && primes[end] == primes[first])
                ++end;
            size_t before = divisors.size();
            for (size_t index = 0; index < before; ++index) {
                uint64_t multiple = divisors[index];
                for (size_t power = first; power < end; ++power) {
                    multiple *= primes[first];
                    divisors.push_back(multiple);
                }
            }
            first = end;
        }
        uint64_t exact = 65536;
        for (uint64_t divisor : divisors)
            if (divisor >= sectors_per_cluster && divisor < exact) exact = divisor;
        if (exact <= 65535) sectors_per_cluster = exact;
    }
    result->sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    result->available_clusters = static_cast<uint16_t>(kb / sectors_per_cluster);
    result->total_clusters = result->available_clusters;
}

void reset_dos_services() {
    for (auto& entry : dos.handles)
        close(entry.second.descriptor);
    dos.handles.clear();
    for (Drive& drive : dos.drives) {
        drive.current_dir.clear();
        drive.opened.clear();
    }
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
    dos.drives[index] = Drive{real, descriptor, {}, {}};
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
    // The C library looks at the zone file again on every conversion (a file system call
    // per file installed, most of them with the same stamp): the last answer is kept for
    // the same words under the same TZ.
    static struct {
        bool known = false;
        uint16_t time, date;
        std::string zone;
        std::time_t seconds;
    } last;
    const char* zone = std::getenv("TZ");
    std::string zone_now = zone == nullptr ? std::string(1, '\0') : std::string(zone);
    if (last.known && last.time == time && last.date == date && last.zone == zone_now)
        return last.seconds;
    std::tm parts{};
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 63;
    parts.tm_sec = (time & 31) * 2;
    parts.tm_isdst = -1;
    std::time_t seconds = std::mktime(&parts);
    last.known = true;
    last.time = time;
    last.date = date;
    last.zone = zone_now;
    last.seconds = seconds;
    return seconds;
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
        struct stat info;
        bool regular = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        FileHandle handle = host::add_handle(descriptor, false, regular);
        dos.handles[handle].read_ahead = true;
        return handle;
    }
    {
        host::Resolved resolved;
        if (!host::resolve(path, &resolved)) return kInvalidHandle;
        if (!resolved.last_exists) return failed(host::kDosFileNotFound, kInvalidHandle);
        if (resolved.is_root || host::is_device_name(resolved.dos_name))
            return failed(host::kDosAccessDenied, kInvalidHandle);
        descriptor = open_file_for_reading(resolved);
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
        FileHandle handle =
            host::add_handle(descriptor, host::is_write_protected(resolved.drive), true);
        dos.handles[handle].read_ahead = true;
        return handle;
    }
}

namespace {
// One read, or one write, of the open file at its position, which it then moves on.
constexpr size_t kReadAheadBytes = 65536;
// Reads of this size or more go straight to the file: the stored data's 16 KB pieces would
// only be copied once more.
constexpr size_t kDirectReadBytes = 16384;

ssize_t read_once(host::DosState::OpenFile* file, void* bytes, size_t count) {
    if (file->read_ahead && file->positioned && count < kDirectReadBytes) {
        int64_t offset = file->position - file->ahead_start;
        if (offset < 0 || static_cast<uint64_t>(offset) >= file->ahead_length) {
            file->ahead.resize(kReadAheadBytes);
            ssize_t got =
                pread(file->descriptor, file->ahead.data(), kReadAheadBytes, file->position);
            file->ahead_length = got > 0 ? static_cast<size_t>(got) : 0;
            file->ahead_start = file->position;
            if (got <= 0) return got;
            offset = 0;
        }
        size_t taken = std::min(count, file->ahead_length - static_cast<size_t>(offset));
        memcpy(bytes, file->ahead.data() + offset, taken);
        file->position += static_cast<int64_t>(taken);
        return static_cast<ssize_t>(taken);
    }
    ssize_t done = file->positioned ? pread(file->descriptor, bytes, count, file->position)
                                    : read(file->descriptor, bytes, count);
    if (done > 0) file->position += done;
    return done;
}
ssize_t write_once(host::DosState::OpenFile* file, const void* bytes, size_t count) {
    ssize_t done = file->positioned ? pwrite(file->descriptor, bytes, count, file->position)
                                    : write(file->descriptor, bytes, count);
    if (done > 0) file->position += done;
    return done;
}
}  // namespace

int32_t dos_read(FileHandle handle, void* buffer, uint16_t count) {
    host::DosState::OpenFile* file = host::open_file_of(handle);
    if (file == nullptr) return -1;
    // A pipe reads as it will; a file's reads stop at the run's read limit.
    if (file->positioned) count = host::readable_bytes(file->position, count);
    size_t total = 0;
    while (total < count) {
        ssize_t got = read_once(file, static_cast<uint8_t*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? static_cast<int32_t>(total) : -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<int32_t>(total);
}

int32_t dos_write(FileHandle handle, const void* buffer, uint16_t count) {
    host::DosState::OpenFile* file = host::open_file_of(handle);
    if (file == nullptr) return -1;
    size_t total = 0;
    // A write-protected disk fails the write once the critical error is failed.
    if (file->write_protected) return failed(host::kDosAccessDenied, -1);
    // Under --free-kb a write past the drive's last free cluster falls short, as on FAT.
    host::WriteRoom room;
    int64_t start = file->position;
    count = host::free_space_fit_write(handle, file->descriptor, start, count, &room);
    while (total < count) {
        ssize_t put = write_once(file, static_cast<const uint8_t*>(buffer) + total, count - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        total += static_cast<size_t>(put);
    }
    host::free_space_written(room, start + static_cast<int64_t>(total));
    if (total == 0 && count > 0) return -1;
    return static_cast<int32_t>(total);
}

int16_t dos_close(FileHandle handle) {
    int descriptor = host::descriptor_of(handle);
    if (descriptor < 0) return -1;
    dos.handles.erase(handle);
    host::free_space_untrack(handle);
    return close(descriptor) == 0 ? 0 : -1;
}

namespace {
// A position as lseek gives it: one before the start fails and leaves the position; one
// past what 32 bits hold is taken but answered -1.
int32_t seek(FileHandle handle, int32_t offset, int whence) {
    host::DosState::OpenFile* file = host::open_file_of(handle);
    if (file == nullptr) return -1;
    int64_t position;
    if (file->positioned) {
        position = (whence == SEEK_SET ? 0 : file->position) + offset;
        if (position < 0) return -1;
        file->position = position;
    } else {
        position = lseek(file->descriptor, offset, whence);
        if (position < 0) return -1;
    }
    if (position > INT32_MAX) return -1;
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
    bool root = resolved.parent.empty();
    if (!resolved.last_exists && !host::free_space_entry_fits(resolved.drive, folder, root, 0))
        return failed(host::kDosDiskFull, kInvalidHandle);
    if (resolved.last_exists) {
        std::string temporary;
        descriptor = create_temporary(folder, &temporary);
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
        // The host's permission bits stay those of the file replaced (a program stays one).
        bool old_known = host::stat_last(resolved, &old_info);
        if (old_known) fchmod(descriptor, old_info.st_mode & 0777);
        if (renameat(folder, temporary.c_str(), folder, resolved.last.c_str()) != 0) {
            close(descriptor);
            unlinkat(folder, temporary.c_str(), 0);
            return failed(host::kDosAccessDenied, kInvalidHandle);
        }
        if (old_known)
            host::free_space_file_emptied(resolved.drive, static_cast<uint64_t>(old_info.st_size));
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
        host::free_space_entry_added(resolved.drive, folder, root, 0);
    }
    host::note_change(folder, resolved.dos_name, resolved.last);
    FileHandle handle = host::add_handle(descriptor, false, true);
    host::free_space_track(handle, resolved.drive);
    return handle;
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
    host::free_space_entry_removed(resolved.drive, resolved.folder.get(), resolved.parent.empty(),
                                   static_cast<uint64_t>(info.st_size));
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
    // The new folder's own cluster, and one more for its parent when that must grow.
    bool root = resolved.parent.empty();
    if (!host::free_space_entry_fits(resolved.drive, resolved.folder.get(), root, 1))
        return failed(host::kDosDiskFull, int16_t{-1});
    if (mkdirat(resolved.folder.get(), resolved.last.c_str(), 0755) != 0)
        return failed(host::kDosAccessDenied, int16_t{-1});
    host::free_space_entry_added(resolved.drive, resolved.folder.get(), root, 1);
    host::note_change(resolved.folder.get(), resolved.dos_name, resolved.last);
    return 0;
}

void dos_disk_free(uint8_t drive, DiskFree* result) {
    int index = drive == 0 ? dos.current_drive : drive - 1;
    *result = DiskFree{0, 0, 0, 0xFFFF};
    if (index < 0 || index >= host::kDriveCount || dos.drives[index].root.empty()) return;
    if (host::free_space_report(index, result)) return;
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

// The host's answer to 4400h: a descriptor on a character special file is a device. A
// handle known to be on a regular file (every one dos_create makes) needs no look.
bool dos_is_character_device(FileHandle handle) {
    const host::DosState::OpenFile* file = host::open_file_of(handle);
    if (file == nullptr) return false;
    if (file->positioned) return false;
    struct stat info;
    return fstat(file->descriptor, &info) == 0 && S_ISCHR(info.st_mode);
}
