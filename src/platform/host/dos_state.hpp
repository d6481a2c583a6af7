// dos_state.hpp (host): the state of the DOS services and the steps their files share: the
// drive map, the open handles, the folder cache and the walk of a DOS path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos_kernels.hpp"
#include "platform/dos_services.hpp"

namespace host {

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
    struct timespec changed;  // its status time at our last look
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
        // Allocated at the first read and never cleared first: only the bytes a read put
        // there are taken, and the pages of a file shorter than it are never touched.
        std::unique_ptr<uint8_t[]> ahead;
        int64_t ahead_start = 0;
        size_t ahead_length = 0;
    };
    std::map<FileHandle, OpenFile> handles;  // DOS handle to host descriptor
    std::string program_argument;
    std::string program_host_path;
    int program_descriptor = -1;  // the program's regular file, open before the run
    std::string pending_stdout;   // held back while the terminal shows the console
    std::map<std::pair<dev_t, ino_t>, FolderNames> folders;
    // What the walk's own look at the folder it ends in found (open_components), kept for
    // that folder's listing check right after it (folder_names), which then needs no
    // fstat of its own; taken once, and dropped by the next walk.
    int seen_folder = -1;
    struct stat seen_info;
    uint16_t last_error = 0;
    unsigned temporary_serial = 0;
};

extern DosState dos;

// Records the DOS error of a failing call; returns the failure value given.
template <typename Value>
Value failed(uint16_t error, Value result) {
    dos.last_error = error;
    return result;
}

std::string join(const std::string& root, const std::vector<std::string>& components);

struct Resolved {
    int drive = -1;
    std::vector<std::string> parent;  // host names of the directories above the last component
    Descriptor folder;                // the parent directory, opened from the root
    std::string last;                 // host name of the last component (DOS's form when new)
    std::string dos_name;             // DOS's name of the last component
    bool last_exists = false;
    bool is_root = false;  // the path names the drive's root itself
    // How the path was written, for the calls whose kernels answer it differently
    // (dos_kernels.hpp):
    uint16_t name_error = 0;  // the last component is no name DOS takes: its kind of error
    bool network = false;     // it begins with two backslashes
    bool trailing_separator = false;
    bool names_drive_only = false;  // "C:" and nothing more
    std::string host_path() const {
        return join(dos.drives[drive].root, parent) + (is_root ? "" : "/" + last);
    }
    std::vector<std::string> components() const {
        std::vector<std::string> all = parent;
        if (!is_root) all.push_back(last);
        return all;
    }
};

// Opens the folder name below folder; a link, a file or anything else fails.
Descriptor open_folder(int folder, const std::string& name);
// The DOS names of the folder, listed again when it changed since the last listing.
FolderNames* folder_names(int folder);
// Keeps the folder's cached names true after our own change: name now stands for
// host_name, or for nothing when host_name is empty.
void note_change(int folder, const std::string& dos_name, const std::string& host_name);
// Drops the folder's cached names, so that the next lookup lists it again.
void forget_folder(int folder);
// Opens the folder of host components below the drive's root, one step at a time. The
// folders of the last such walk stay open, and a step is taken again only when its name may
// no longer stand for the same folder. An fstat of the folder held that finds the status
// time of our last look says it does (a folder renamed, moved or removed gets a new one);
// otherwise an fstatat of its name (never through a link) must find the device and inode it
// holds, which cannot be another folder's while the old one is held open. So the
// installer's many calls in one folder cost one fstat of a descriptor per step instead of
// an open and a close, and a folder swapped for a link still leads nowhere.
Descriptor open_components(int drive, const std::vector<std::string>& components);
// Resolves a DOS path; false (with the DOS error recorded) when a drive is not mapped, a
// component is no name DOS takes, a directory on the way is missing or no directory, or
// ".." passes a root. A path that ends at a directory already reached (the root, "." or
// ".." at the end) names that directory.
bool resolve(const std::string& dos_path, Resolved* out);
// resolve for one call, with the error that call gives where the kernels' answers depend on
// the call (dos_kernels.hpp).
bool resolve_for(DosCall call, const std::string& dos_path, Resolved* out);
// The length of a DOS path as written, from the current folder when it is relative: its
// names cut to DOS's form, "." and ".." taken, whether its folders exist or not.
size_t written_path_length(const std::string& dos_path);
// Whether a new entry fits in the folder of what resolve found: always, below the root.
bool root_has_room(const Resolved& resolved);
// The length of the DOS path of what resolve found ("C:\GAME\SUB"), as DOS counts it
// against kLongestFolderPath.
size_t dos_path_length(const Resolved& resolved);
// What the last component is now, never through a link: false when it is missing.
bool stat_last(const Resolved& resolved, struct stat* info);
// Whether --read-only write-protected the drive.
bool is_write_protected(int drive);
// A new handle for descriptor: the lowest number free from kFirstHandle up.
FileHandle add_handle(int descriptor, bool write_protected, bool regular);
// The host descriptor of a handle, or -1 (with error 6) when it is not open.
int descriptor_of(FileHandle handle);
// The open file of a handle, or nullptr (with error 6) when it is not open.
DosState::OpenFile* open_file_of(FileHandle handle);
// Whether the handle is open on a --read-only drive.
bool is_write_protected_handle(FileHandle handle);

}  // namespace host
