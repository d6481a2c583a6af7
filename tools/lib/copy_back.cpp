// copy_back.cpp: staging a user's folder for DOS and bringing back what DOS left.
//
// Every folder is reached from the user's root by openat(O_DIRECTORY | O_NOFOLLOW), and
// every name is looked up, made, replaced or removed relative to its folder's descriptor,
// so a link put anywhere below the root leads nowhere. A DOS name is matched to a host
// name as instub run matches it: the host name stands for the DOS name its code page 437
// reading upper-cases to, and of two such names the one already in DOS's own form wins.
#include "lib/copy_back.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "lib/host_files.hpp"
#include "platform/host/dos_names.hpp"
#include "platform/host/host.hpp"

namespace runner {
namespace {

// DOS keeps a path of at most 64 characters; a deeper tree is not DOS's to see.
constexpr int kMaxDepth = 32;

// A descriptor closed with its owner.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = other.descriptor_;
            other.descriptor_ = -1;
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return descriptor_; }
    void reset() {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
    }

  private:
    int descriptor_;
};

// The DOS names of a host folder, each with the host name that stands for it.
std::map<std::string, std::string> list_folder(int folder, NameForm form = NameForm::host) {
    std::map<std::string, std::string> names;
    host::list_dos_names(folder, &names, form == NameForm::raw);
    return names;
}

// The FAT time and date words of a host time, in local time as DOS keeps it; the earliest
// FAT time for one before 1980.
void fat_words_of(std::time_t seconds, std::uint16_t* dos_time, std::uint16_t* dos_date) {
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr || local.tm_year < 80) {
        *dos_time = 0;
        *dos_date = (0 << 9) | (1 << 5) | 1;
        return;
    }
    int year = std::min(local.tm_year - 80, 127);
    *dos_date = static_cast<std::uint16_t>(year << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    *dos_time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                           std::min(local.tm_sec, 59) / 2);
}

std::string text_of_errno(int error) {
    return std::strerror(error);
}

struct Reader {
    std::uint64_t max_bytes;
    std::uint64_t total = 0;
    std::string root;
    DriveContents* contents;
    std::string* error;
    NameForm form;

    bool fail(const std::string& host_path, const std::string& why) {
        *error = root + "/" + host_path + ": " + why;
        return false;
    }

    bool read_file(int folder, const std::string& name, const std::string& host_path,
                   const struct stat& seen, DriveEntry* entry) {
        Descriptor file(
            openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (file.get() < 0) return fail(host_path, text_of_errno(errno));
        if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != seen.st_ino ||
            info.st_dev != seen.st_dev)
            return fail(host_path, "changed while it was read");
        std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        if (size > max_bytes - total)
            return fail(host_path, "the drive would hold more than " + std::to_string(max_bytes) +
                                       " bytes, more than a staged drive takes");
        total += size;
        entry->data.resize(size);
        switch (host_files::read_at(file.get(), 0, entry->data.data(), size)) {
            case host_files::ReadAt::done:
                return true;
            case host_files::ReadAt::failed:
                return fail(host_path, text_of_errno(errno));
            case host_files::ReadAt::ended:
                return fail(host_path, "shrank while it was read");
        }
        return true;
    }

    bool walk(int folder, const std::string& dos_prefix, const std::string& host_prefix,
              int depth) {
        for (const auto& [dos_name, host_name] : list_folder(folder, form)) {
            // A file named like a device is not what DOS opens under that name; but what
            // an emulator's DOS kept is taken as it is, for the copy-back to judge.
            if (form == NameForm::host && host::is_device_name(dos_name)) continue;
            std::string host_path = host_prefix + host_name;
            struct stat info;
            if (fstatat(folder, host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            DriveEntry entry;
            entry.path = dos_prefix + dos_name;
            fat_words_of(info.st_mtime, &entry.dos_time, &entry.dos_date);
            if (S_ISDIR(info.st_mode)) {
                if (depth >= kMaxDepth) continue;
                Descriptor below(openat(folder, host_name.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (below.get() < 0) return fail(host_path, text_of_errno(errno));
                entry.directory = true;
                entry.attributes = kAttributeDirectory;
                contents->push_back(entry);
                if (!walk(below.get(), entry.path + "\\", host_path + "/", depth + 1)) return false;
                continue;
            }
            if (S_ISREG(info.st_mode)) {
                entry.attributes = kAttributeArchive;
                if ((info.st_mode & S_IWUSR) == 0) entry.attributes |= kAttributeReadOnly;
                if (!read_file(folder, host_name, host_path, info, &entry)) return false;
            } else {
                // A link, FIFO or device: the name is taken and DOS can neither read nor
                // change what is behind it.
                entry.attributes = kAttributeReadOnly;
            }
            contents->push_back(std::move(entry));
        }
        return true;
    }
};

// DOS's own form of a path for the report: "C:\GAME\README.TXT", as UTF-8.
std::string shown_path(char drive_letter, const std::string& path) {
    std::string dos = std::string(1, drive_letter) + ":\\" + path;
    std::string shown;
    for (char each : dos) {
        auto code = static_cast<std::uint8_t>(each);
        if (code < 0x80)
            shown += each;
        else
            host::append_utf8(&shown, host::cp437_to_unicode(code));
    }
    return shown;
}

// The folder of a path and its last component.
void split_path(const std::string& path, std::string* parent, std::string* last) {
    std::size_t separator = path.rfind('\\');
    *parent = separator == std::string::npos ? "" : path.substr(0, separator);
    *last = separator == std::string::npos ? path : path.substr(separator + 1);
}

// True when the host can keep a file of this DOS name under its host form, and read it
// back as the same DOS name.
bool host_can_hold(const std::string& dos_name) {
    if (dos_name.empty() || dos_name == "." || dos_name == ".." || host::is_device_name(dos_name))
        return false;
    for (char each : dos_name)
        if (each == '/' || each == 0) return false;
    std::string again;
    return host::dos_name_of_host(host::host_name_of(dos_name), &again) && again == dos_name;
}

bool same_file(const DriveEntry& left, const DriveEntry& right) {
    // DOS sets the archive bit on every write; it tells nothing the host keeps.
    constexpr std::uint8_t kKept = static_cast<std::uint8_t>(~kAttributeArchive);
    return left.directory == right.directory &&
           (left.attributes & kKept) == (right.attributes & kKept) &&
           left.dos_date == right.dos_date && left.dos_time == right.dos_time &&
           left.data == right.data;
}

// The user's folders as the copy-back reaches them, each opened once.
class Tree {
  public:
    Tree(int root, char drive_letter, CopyBackReport* report)
        : drive_letter_(drive_letter), report_(report) {
        folders_[""].descriptor = Descriptor(root);
        folders_[""].names = list_folder(root);
    }

    void problem(const std::string& path, const std::string& what) {
        report_->problems.push_back(shown_path(drive_letter_, path) + ": " + what);
        report_->status = 2;
    }

    // The opened folder of a DOS path, or nullptr when there is none (made when make is
    // set). A folder that could not be had is remembered, so its contents are reported
    // under one reason.
    struct Folder {
        Descriptor descriptor;
        std::map<std::string, std::string> names;
        bool missing = false;
        std::string why;
    };
    Folder* folder(const std::string& path, bool make) {
        auto found = folders_.find(path);
        if (found != folders_.end())
            return found->second.descriptor.get() >= 0 ? &found->second : nullptr;
        std::string parent_path, name;
        split_path(path, &parent_path, &name);
        Folder* parent = folder(parent_path, make);
        Folder& made = folders_[path];
        if (parent == nullptr) {
            made.missing = true;
            return nullptr;
        }
        int parent_descriptor = parent->descriptor.get();
        auto host_name = parent->names.find(name);
        if (host_name == parent->names.end()) {
            made.missing = true;
            if (!make) return nullptr;
            if (!host_can_hold(name)) {
                made.why =
                    "DOS kept this folder, but the host cannot hold its name; nothing in it is "
                    "copied back";
                return nullptr;
            }
            std::string host_form = host::host_name_of(name);
            if (mkdirat(parent_descriptor, host_form.c_str(), 0755) != 0) {
                made.why = "the folder cannot be made (" + text_of_errno(errno) +
                           "); nothing in it is copied back";
                return nullptr;
            }
            ++report_->written;
            parent->names[name] = host_form;
            host_name = parent->names.find(name);
        }
        made.descriptor = Descriptor(openat(parent_descriptor, host_name->second.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.descriptor.get() < 0) {
            made.missing = errno == ENOENT;
            made.why = errno == ENOTDIR || errno == ELOOP
                           ? "the host holds a file or link under this folder's name; nothing in "
                             "it is copied back"
                           : "the folder cannot be opened (" + text_of_errno(errno) + ")";
            return nullptr;
        }
        made.missing = false;
        made.names = list_folder(made.descriptor.get());
        return &made;
    }

    // Why the folder of path (or the nearest folder above it) could not be had, reported
    // once for that folder.
    void folder_problem(const std::string& path) {
        for (std::string at = path;;) {
            auto found = folders_.find(at);
            if (found != folders_.end() && !found->second.why.empty()) {
                if (reported_.insert(at).second) problem(at, found->second.why);
                return;
            }
            if (at.empty()) return;
            std::string parent, name;
            split_path(at, &parent, &name);
            at = parent;
        }
    }

  private:
    char drive_letter_;
    CopyBackReport* report_;
    std::map<std::string, Folder> folders_;
    std::set<std::string> reported_;
};

// A fresh file in folder under a name no DOS program sees (it starts with a dot).
int create_temporary(int folder, std::string* name) {
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, ".instub-%08x", static_cast<unsigned>(random()));
        int descriptor =
            openat(folder, buffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor >= 0 || errno != EEXIST) {
            *name = buffer;
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int descriptor, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(descriptor, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void bring_file(Tree& tree, Tree::Folder& folder, const std::string& name, const DriveEntry& entry,
                CopyBackReport* report) {
    int descriptor = folder.descriptor.get();
    auto existing = folder.names.find(name);
    mode_t mode = 0644;
    if (existing != folder.names.end()) {
        struct stat info;
        if (fstatat(descriptor, existing->second.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) {
                tree.problem(entry.path,
                             "the host holds a folder under this file's name; not copied back");
                return;
            }
            if (!S_ISREG(info.st_mode)) {
                tree.problem(entry.path,
                             "Access denied (a link or special file on the host, kept as it was)");
                return;
            }
            if ((info.st_mode & S_IWUSR) == 0) {
                tree.problem(entry.path, "Access denied (read-only on the host, kept as it was)");
                return;
            }
            // The permission bits stay those of the file replaced, less any leave to run
            // it: what DOS wrote is no host program.
            mode = info.st_mode & 0666;
        }
    }
    if ((entry.attributes & kAttributeReadOnly) != 0) mode &= ~static_cast<mode_t>(0222);
    std::string temporary;
    int file = create_temporary(descriptor, &temporary);
    if (file < 0) {
        tree.problem(entry.path, "not copied back (" + text_of_errno(errno) + ")");
        return;
    }
    std::time_t seconds = host::fat_to_time(entry.dos_time, entry.dos_date);
    bool good = write_all(file, entry.data) && fchmod(file, mode) == 0;
    if (good && seconds != static_cast<std::time_t>(-1)) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        good = futimens(file, times) == 0;
    }
    int saved = errno;
    good = close(file) == 0 && good;
    if (good) {
        if (existing != folder.names.end()) {
            // rename replaces the name alone: another hard link keeps the old data.
            good =
                renameat(descriptor, temporary.c_str(), descriptor, existing->second.c_str()) == 0;
        } else {
            std::string host_form = host::host_name_of(name);
            good = renameat2(descriptor, temporary.c_str(), descriptor, host_form.c_str(),
                             RENAME_NOREPLACE) == 0;
            if (good) folder.names[name] = host_form;
        }
        saved = errno;
    }
    if (!good) {
        unlinkat(descriptor, temporary.c_str(), 0);
        tree.problem(entry.path, "not copied back (" + text_of_errno(saved) + ")");
        return;
    }
    ++report->written;
}

void remove_entry(Tree& tree, const DriveEntry& entry, CopyBackReport* report) {
    std::string parent_path, name;
    split_path(entry.path, &parent_path, &name);
    Tree::Folder* folder = tree.folder(parent_path, false);
    if (folder == nullptr) return;  // its folder is gone, and it with it
    auto existing = folder->names.find(name);
    if (existing == folder->names.end()) return;
    int descriptor = folder->descriptor.get();
    struct stat info;
    if (fstatat(descriptor, existing->second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (entry.directory != S_ISDIR(info.st_mode) || (!entry.directory && !S_ISREG(info.st_mode))) {
        tree.problem(entry.path,
                     "DOS removed it, but the host holds something else there now; kept");
        return;
    }
    if (!entry.directory && (info.st_mode & S_IWUSR) == 0) {
        tree.problem(entry.path, "Access denied (read-only on the host, kept as it was)");
        return;
    }
    // unlinkat removes the name only: a link's target, or another name of the file, stays.
    if (unlinkat(descriptor, existing->second.c_str(), entry.directory ? AT_REMOVEDIR : 0) != 0) {
        tree.problem(entry.path,
                     "DOS removed it, but it stays on the host (" + text_of_errno(errno) + ")");
        return;
    }
    folder->names.erase(existing);
    ++report->removed;
}

}  // namespace

bool read_host_folder(const std::string& root, DriveContents* contents, std::string* error,
                      std::uint64_t max_bytes, NameForm form) {
    contents->clear();
    // The folder the user named is theirs to give through a link; below it nothing is.
    Descriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        *error = root + ": " + text_of_errno(errno);
        return false;
    }
    Reader reader{max_bytes, 0, root, contents, error, form};
    return reader.walk(folder.get(), "", "", 0);
}

bool write_staging_folder(const DriveContents& contents, const std::string& root,
                          std::string* error, NameForm form) {
    Descriptor root_descriptor(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_descriptor.get() < 0) {
        *error = root + ": " + text_of_errno(errno);
        return false;
    }
    // Parents come before their contents in a reading, and in a sorted list.
    DriveContents sorted = contents;
    std::sort(sorted.begin(), sorted.end(), [](const DriveEntry& left, const DriveEntry& right) {
        return left.path < right.path;
    });
    std::map<std::string, Descriptor> folders;
    auto folder_of = [&](const std::string& path) -> int {
        if (path.empty()) return root_descriptor.get();
        auto found = folders.find(path);
        return found == folders.end() ? -1 : found->second.get();
    };
    for (const DriveEntry& entry : sorted) {
        std::string parent, name;
        split_path(entry.path, &parent, &name);
        int folder = folder_of(parent);
        std::string host_path = root + "/" + entry.path;
        if (folder < 0 || !host_can_hold(name)) {
            *error = host_path + ": cannot be staged";
            return false;
        }
        std::string host_name = form == NameForm::host ? host::host_name_of(name) : name;
        if (entry.directory) {
            if (mkdirat(folder, host_name.c_str(), 0755) != 0) {
                *error = host_path + ": " + text_of_errno(errno);
                return false;
            }
            folders[entry.path] = Descriptor(
                openat(folder, host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        Descriptor file(openat(folder, host_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        bool good = file.get() >= 0 && write_all(file.get(), entry.data);
        if (good && (entry.attributes & kAttributeReadOnly) != 0)
            good = fchmod(file.get(), 0444) == 0;
        std::time_t seconds = host::fat_to_time(entry.dos_time, entry.dos_date);
        if (good && seconds != static_cast<std::time_t>(-1)) {
            struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
            good = futimens(file.get(), times) == 0;
        }
        if (!good) {
            *error = host_path + ": " + text_of_errno(errno);
            return false;
        }
    }
    return true;
}

CopyBackReport copy_back(const DriveContents& staged, const DriveContents& left,
                         const std::string& root, char drive_letter) {
    CopyBackReport report;
    int root_descriptor = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_descriptor < 0) {
        report.problems.push_back(root + ": " + text_of_errno(errno) + "; nothing is copied back");
        report.status = 2;
        return report;
    }
    Tree tree(root_descriptor, drive_letter, &report);

    std::map<std::string, const DriveEntry*> before;
    for (const DriveEntry& entry : staged)
        before[entry.path] = &entry;
    std::map<std::string, const DriveEntry*> after;
    for (const DriveEntry& entry : left)
        after[entry.path] = &entry;

    // A folder sorts before everything in it (its path is their prefix).
    for (const auto& [path, entry] : after) {
        auto was = before.find(path);
        bool unchanged = was != before.end() && same_file(*was->second, *entry);
        if (unchanged && !entry->directory) continue;
        std::string parent_path, name;
        split_path(path, &parent_path, &name);
        Tree::Folder* folder = tree.folder(parent_path, true);
        if (folder == nullptr) {
            tree.folder_problem(parent_path);
            tree.problem(path, "not copied back (its folder is not on the host)");
            continue;
        }
        if (entry->directory) {
            if (tree.folder(path, true) == nullptr) tree.folder_problem(path);
            continue;
        }
        if (!host_can_hold(name)) {
            tree.problem(path,
                         "DOS kept this file, but the host cannot hold its name; not copied back");
            continue;
        }
        bring_file(tree, *folder, name, *entry, &report);
    }
    // What DOS removed goes last, the contents of a folder before the folder.
    for (auto each = before.rbegin(); each != before.rend(); ++each)
        if (after.count(each->first) == 0) remove_entry(tree, *each->second, &report);
    return report;
}

}  // namespace runner
