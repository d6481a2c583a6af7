// folder_watch.cpp (host): the kernel's notices of changes to the folders the DOS services
// have listed or walked through, which keep the folder cache and the walks' open folders
// true without a look at each folder on every call.
//
// Every folder is watched (inotify) before it is listed or a folder is opened from it, so
// a change made after that, by anyone, is queued as a notice before the call that made it
// returns. Every walk of a DOS path first takes the notices queued: one read. Our own
// creates, removals and renames are expected back as notices of the same kind, folder and
// name, and are taken as known; any other notice drops the folder's listing (listed again
// at its next lookup) and any walk's open folder of that name in it (opened again). A lost
// queue (overflow) drops them all. So what a lookup finds is what the folder held when the
// lookup began, whatever the file system's clock; a change made between the lookup and
// the call that acts on it is the one thing unseen, as with any look before an act.
//
// Notices cover what this machine's kernel changes: a change made on a network file
// system's server by another machine is not noticed. Where no watch can be had (no
// inotify, no /proc, the watch limit reached), the run falls back to the folders'
// modification times (dos_paths.cpp) from then on.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "dos_state.hpp"
#include "host_internal.hpp"

namespace host {
namespace {

constexpr uint32_t kNamesChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

uint32_t mask_of(FolderEvent event) {
    switch (event) {
        case FolderEvent::created:
            return IN_CREATE;
        case FolderEvent::removed:
            return IN_DELETE;
        case FolderEvent::renamed_from:
            return IN_MOVED_FROM;
        case FolderEvent::renamed_to:
            return IN_MOVED_TO;
    }
    return 0;
}

void give_up_watching() {
    forget_all_folders();
    dos.watch_given_up = true;
}

// Drops the walks' open folders from the one named name in the watched folder on (every
// one below the watched folder when name is null).
void drop_opened(int watch, const char* name) {
    for (Drive& drive : dos.drives)
        for (size_t level = 0; level < drive.opened.size(); ++level)
            if (drive.opened[level].parent_watch == watch &&
                (name == nullptr || drive.opened[level].name == name)) {
                drive.opened.resize(level);
                break;
            }
}

void drop_listing(int watch) {
    auto found = dos.watched.find(watch);
    if (found == dos.watched.end()) return;
    auto folder = dos.folders.find(found->second);
    if (folder == dos.folders.end()) return;
    folder->second.listed = false;
    folder->second.names.clear();
}

// Whether the notice is one of our own changes, which it then takes off the list.
bool own_event(int watch, uint32_t mask, const char* name) {
    for (size_t index = 0; index < dos.own_events.size(); ++index) {
        const DosState::OwnEvent& own = dos.own_events[index];
        if (own.watch == watch && (mask & kNamesChanged) == mask_of(own.event) &&
            own.name == name) {
            dos.own_events.erase(dos.own_events.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        }
    }
    return false;
}

void take(const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        for (auto& each : dos.folders) {
            each.second.listed = false;
            each.second.names.clear();
        }
        for (Drive& drive : dos.drives)
            for (size_t level = 0; level < drive.opened.size(); ++level)
                if (drive.opened[level].parent_watch >= 0) {
                    drive.opened.resize(level);
                    break;
                }
        dos.own_events.clear();
        return;
    }
    if ((event.mask & IN_IGNORED) != 0) {
        // The folder is gone (or its file system): nothing more is noticed of it.
        drop_listing(event.wd);
        drop_opened(event.wd, nullptr);
        auto found = dos.watched.find(event.wd);
        if (found != dos.watched.end()) {
            auto folder = dos.folders.find(found->second);
            if (folder != dos.folders.end()) folder->second.watch = -1;
            dos.watched.erase(found);
        }
        return;
    }
    if ((event.mask & kNamesChanged) == 0 || event.len == 0) return;
    if (own_event(event.wd, event.mask, event.name)) return;
    drop_listing(event.wd);
    drop_opened(event.wd, event.name);
}

}  // namespace

bool watching() {
    return g_settings.watch_folders && !dos.watch_given_up;
}

int watch_folder(int folder, FolderKey key) {
    if (!watching()) return -1;
    FolderNames& names = dos.folders[key];
    if (names.watch >= 0) return names.watch;
    if (dos.watch_queue < 0) dos.watch_queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The descriptor's own folder: /proc's link to it names no path that could be swapped.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", folder);
    int watch = dos.watch_queue < 0
                    ? -1
                    : inotify_add_watch(dos.watch_queue, path, kNamesChanged | IN_ONLYDIR);
    if (watch < 0) {
        give_up_watching();
        return -1;
    }
    // The same folder reached again (another drive's name for it) has the same watch.
    names.watch = watch;
    dos.watched[watch] = key;
    return watch;
}

void take_folder_events() {
    if (dos.watch_queue < 0) return;
    alignas(struct inotify_event) char buffer[16384];
    constexpr size_t kLargestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
    for (;;) {
        ssize_t got = read(dos.watch_queue, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;  // none queued
        if (got <= 0) {
            // A queue that cannot be read tells nothing more: the times from here on.
            give_up_watching();
            return;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            take(*event);
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // A read that left room for one more notice emptied the queue.
        if (static_cast<size_t>(got) + kLargestEvent <= sizeof buffer) return;
    }
}

void expect_folder_event(const Resolved& resolved, FolderEvent event, const std::string& name) {
    if (!watching()) return;
    FolderKey key = resolved.folder_key;
    struct stat info;
    if (!resolved.folder_key_known) {
        if (fstat(resolved.folder.get(), &info) != 0) return;
        key = {info.st_dev, info.st_ino};
    }
    auto found = dos.folders.find(key);
    if (found == dos.folders.end() || found->second.watch < 0) return;
    dos.own_events.push_back({found->second.watch, event, name});
}

}  // namespace host
