// dos_paths.cpp (host): the walk of a DOS path to a host folder, and the folder cache.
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
// the next walk takes one again when its own status time is still the one of our last look
// at it, as a folder renamed, moved or removed gets a new one, or else after an fstatat of
// its name, never through a link, finds that very folder there.) An existing file is
// replaced by a new one renamed over it, never written through, so a hard link to a file
// elsewhere keeps that file as it was.
//
// Folder listings are cached per folder (device and inode) with the folder's modification
// time: a lookup costs the walk's fstat of the folder while it is unchanged, our own
// creates and removals keep the cache true, and any change made behind our back changes
// the time and brings a fresh listing. Each change of our own is followed by one more fstat,
// whose times (the folder's, and its status time for the walk) are then taken as the ones
// our change gave it. What goes unseen: a change made by another program between the look
// before our change and the one right after it (a create's span), which is taken for ours
// (a rename of the folder itself in that span too); a file system mounted over a folder of
// the walk, which leaves the folder's own times as they were; and where the file system's
// times are coarse, a change in the very clock tick of a look.
// (A single look per change could not tell ours from another's at all: the one after it is
// what keeps the span short.) A create that finds its new name taken lists the folder
// again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "dos_kernels.hpp"
#include "dos_names.hpp"
#include "dos_state.hpp"
#include "host.hpp"
#include "host_internal.hpp"

namespace host {
namespace {

bool same_time(const struct timespec& first, const struct timespec& second) {
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

}  // namespace

// Opens the folder name below folder; a link, a file or anything else fails.
Descriptor open_folder(int folder, const std::string& name) {
    return Descriptor(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                      true);
}

// The DOS names of the folder, listed again when it changed since the last listing.
FolderNames* folder_names(int folder) {
    struct stat info;
    if (dos.seen_folder == folder) {
        info = dos.seen_info;
        dos.seen_folder = -1;
    } else if (fstat(folder, &info) != 0) {
        return nullptr;
    }
    FolderNames& cached = dos.folders[{info.st_dev, info.st_ino}];
    if (cached.listed && same_time(cached.modified, info.st_mtim)) return &cached;
    cached.names.clear();
    cached.listed = false;
    cached.modified = info.st_mtim;
    if (!list_dos_names(folder, &cached.names)) return nullptr;
    cached.listed = true;
    return &cached;
}

// Keeps the folder's cached names true after our own change: name now stands for
// host_name, or for nothing when host_name is empty.
void note_change(int folder, const std::string& dos_name, const std::string& host_name) {
    struct stat info;
    if (fstat(folder, &info) != 0) return;
    // The look after our change serves the walks' check of the folder too.
    for (Drive& drive : dos.drives)
        for (OpenedFolder& held : drive.opened)
            if (held.device == info.st_dev && held.inode == info.st_ino)
                held.changed = info.st_ctim;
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

// Opens the folder of host components below the drive's root, one step at a time. The
// folders of the last such walk stay open, and a step is taken again only when its name may
// no longer stand for the same folder. An fstat of the folder held that finds the status
// time of our last look says it does (a folder renamed, moved or removed gets a new one);
// otherwise an fstatat of its name (never through a link) must find the device and inode it
// holds, which cannot be another folder's while the old one is held open. So the
// installer's many calls in one folder cost one fstat of a descriptor per step instead of
// an open and a close, and a folder swapped for a link still leads nowhere.
// The look at the last step (either of those, or the fstat of a folder just opened) is what
// a look at the folder itself would find, so it is kept for the folder's listing check
// (dos.seen_folder).
Descriptor open_components(int drive, const std::vector<std::string>& components) {
    dos.seen_folder = -1;
    Descriptor folder(dos.drives[drive].root_descriptor, false);
    std::vector<OpenedFolder>& opened = dos.drives[drive].opened;
    struct stat info;
    for (size_t level = 0; level < components.size(); ++level) {
        const std::string& name = components[level];
        if (level < opened.size() && opened[level].name == name) {
            OpenedFolder& held = opened[level];
            // The folder itself first: renamed, moved or removed, it has a new status time,
            // and while that is the one of our last look its name stands for it still.
            if (fstat(held.descriptor.get(), &info) == 0 && info.st_nlink > 0 &&
                same_time(info.st_ctim, held.changed)) {
                folder = held.descriptor;
                continue;
            }
            // Changed (mostly by a name made or removed in it): its name is looked at.
            if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode) && info.st_dev == held.device && info.st_ino == held.inode) {
                held.changed = info.st_ctim;
                folder = held.descriptor;
                continue;
            }
        }
        opened.resize(level);
        folder = open_folder(folder.get(), name);
        if (folder.get() < 0 || fstat(folder.get(), &info) != 0) return Descriptor();
        opened.push_back({name, folder, info.st_dev, info.st_ino, info.st_ctim});
    }
    if (!components.empty()) {
        dos.seen_folder = folder.get();
        dos.seen_info = info;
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
    bool names_drive = rest.size() >= 2 && rest[1] == ':';
    if (names_drive) {
        int letter = std::toupper(static_cast<unsigned char>(rest[0]));
        if (letter < 'A' || letter > 'Z') return failed(kDosPathNotFound, false);
        drive = letter - 'A';
        rest = rest.substr(2);
    }
    auto separator = [](char each) { return each == '\\' || each == '/'; };
    out->names_drive_only = names_drive && rest.empty();
    out->trailing_separator = !rest.empty() && separator(rest.back());
    if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
        out->network = true;
        if (uint16_t error = network_path_error(DosCall::open, names_drive))
            return failed(error, false);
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
    if (components.empty()) {
        // The root's look above serves its listing check as well.
        dos.seen_folder = folder.get();
        dos.seen_info = root_info;
    }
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
        uint16_t error = name[0] == ' ' && leading_blank_refused()
                             ? kDosFileNotFound
                             : dos_name_of_component(name, &dos_name);
        if (error != 0) {
            // A bad name inside the path leaves the path unfound.
            if (!last) return failed(kDosPathNotFound, false);
            out->name_error = error;
            return failed(error, false);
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

bool resolve_for(DosCall call, const std::string& dos_path, Resolved* out) {
    if (resolve(dos_path, out)) {
        // A name ends where a backslash follows it: only a folder can be entered so.
        if (call != DosCall::change_dir && out->trailing_separator && !out->is_root)
            return failed(kDosPathNotFound, false);
        return true;
    }
    if (out->name_error != 0) dos.last_error = refused_name_error(call, out->name_error);
    if (out->network && network_path_error(call, true) != 0)
        dos.last_error = network_path_error(call, true);
    return false;
}

bool root_has_room(const Resolved& resolved) {
    if (!resolved.parent.empty()) return true;
    FolderNames* names = folder_names(resolved.folder.get());
    return names == nullptr || names->names.size() < root_entries(resolved.drive);
}

size_t dos_path_length(const Resolved& resolved) {
    // "C:" and a backslash before each name; the root alone is "C:\".
    size_t length = 2;
    for (const std::string& each : resolved.parent) {
        std::string dos_name;
        length += 1 + (dos_name_of_host(each, &dos_name) ? dos_name.size() : each.size());
    }
    if (resolved.is_root) return length + 1;
    return length + 1 + resolved.dos_name.size();
}

size_t written_path_length(const std::string& dos_path) {
    std::string rest = dos_path;
    int drive = dos.current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
        rest = rest.substr(2);
    }
    std::vector<std::string> names;
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute && drive >= 0 && drive < kDriveCount)
        for (const std::string& each : dos.drives[drive].current_dir) {
            std::string dos_name;
            names.push_back(dos_name_of_host(each, &dos_name) ? dos_name : each);
        }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        std::string dos_name;
        names.push_back(dos_name_of_component(name, &dos_name) == 0 ? dos_name : name);
    }
    size_t length = 2;
    for (const std::string& each : names)
        length += 1 + each.size();
    return names.empty() ? length + 1 : length;
}

// What the last component is now, never through a link: false when it is missing.
bool stat_last(const Resolved& resolved, struct stat* info) {
    if (resolved.is_root) return fstat(dos.drives[resolved.drive].root_descriptor, info) == 0;
    return fstatat(resolved.folder.get(), resolved.last.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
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

}  // namespace host
