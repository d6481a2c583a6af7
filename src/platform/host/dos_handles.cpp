// dos_handles.cpp (host): DOS file handles over host descriptors, with the read-ahead of
// files opened for reading, and the services that make, replace and remove files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "dos_names.hpp"
#include "dos_state.hpp"
#include "free_space.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_services.hpp"

namespace host {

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
        bool regular = dos.program_descriptor >= 0;
        descriptor = dos.program_descriptor;
        dos.program_descriptor = -1;
        if (descriptor < 0) {
            descriptor = open(dos.program_host_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) return failed(host::kDosFileNotFound, kInvalidHandle);
            struct stat info;
            regular = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        }
        FileHandle handle = host::add_handle(descriptor, false, regular);
        dos.handles[handle].read_ahead = true;
        return handle;
    }
    {
        host::Resolved resolved;
        if (!host::resolve_for(host::DosCall::open, path, &resolved)) return kInvalidHandle;
        if (resolved.is_root) return failed(host::dotted_root_error(), kInvalidHandle);
        if (!resolved.last_exists) return failed(host::kDosFileNotFound, kInvalidHandle);
        if (host::is_device_name(resolved.dos_name))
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
            if (file->ahead == nullptr) file->ahead.reset(new uint8_t[kReadAheadBytes]);
            ssize_t got =
                pread(file->descriptor, file->ahead.get(), kReadAheadBytes, file->position);
            file->ahead_length = got > 0 ? static_cast<size_t>(got) : 0;
            file->ahead_start = file->position;
            if (got <= 0) return got;
            offset = 0;
        }
        size_t taken = std::min(count, file->ahead_length - static_cast<size_t>(offset));
        memcpy(bytes, file->ahead.get() + offset, taken);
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
    if (!host::resolve_for(host::DosCall::create, path, &resolved)) return kInvalidHandle;
    if (resolved.is_root) return failed(host::dotted_root_error(), kInvalidHandle);
    if (host::is_device_name(resolved.dos_name))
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
    if (!resolved.last_exists && !host::root_has_room(resolved))
        return failed(host::root_full_error(), kInvalidHandle);
    if (!resolved.last_exists && !host::free_space_entry_fits(resolved.drive, folder, root, 0))
        return failed(host::no_cluster_error(), kInvalidHandle);
    if (resolved.last_exists) {
        std::string temporary;
        descriptor = create_temporary(folder, &temporary);
        if (descriptor < 0) return failed(host::kDosAccessDenied, kInvalidHandle);
        // The host's permission bits stay those of the file replaced, less any leave to
        // run it: what DOS writes is no host program.
        bool old_known = host::stat_last(resolved, &old_info);
        if (old_known) fchmod(descriptor, old_info.st_mode & 0666);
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
    if (!host::resolve_for(host::DosCall::remove, path, &resolved)) return -1;
    if (resolved.is_root) return failed(host::dotted_root_error(), int16_t{-1});
    if (host::is_device_name(resolved.dos_name))
        return failed(host::remove_device_error(), int16_t{-1});
    if (!resolved.last_exists) return failed(host::kDosFileNotFound, int16_t{-1});
    struct stat info;
    if (!host::stat_last(resolved, &info)) return failed(host::kDosAccessDenied, int16_t{-1});
    if (S_ISDIR(info.st_mode)) return failed(host::remove_folder_error(), int16_t{-1});
    if (!S_ISREG(info.st_mode)) return failed(host::kDosAccessDenied, int16_t{-1});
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

// The host's answer to 4400h: a descriptor on a character special file is a device. A
// handle known to be on a regular file (every one dos_create makes) needs no look.
bool dos_is_character_device(FileHandle handle) {
    const host::DosState::OpenFile* file = host::open_file_of(handle);
    if (file == nullptr) return false;
    if (file->positioned) return false;
    struct stat info;
    return fstat(file->descriptor, &info) == 0 && S_ISCHR(info.st_mode);
}
