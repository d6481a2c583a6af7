// dos_services.cpp (host): DOS file, drive and process services over POSIX.
//
// The services live in rooms of their own: the walk of a DOS path and the folder cache
// (dos_paths.cpp), handles and read-ahead (dos_handles.cpp), the replacement of the
// program (dos_execute.cpp) and the free-space arithmetic (free_kb_split.cpp,
// free_space.cpp). Here are the state they share, the current drive and folder, and what
// is left of DOS's answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dos_names.hpp"
#include "dos_state.hpp"
#include "free_space.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_services.hpp"

namespace host {

DosState dos;

namespace {
// The last stamp converted, kept for the same words (most files of an installer share one
// stamp): the C library looks at the zone file again on every conversion, a file system
// call per file installed. TZ is not looked at again for each stamp (its getenv took as much
// as the rest of a cached answer): nothing here changes it while it works, and the stamp is
// forgotten at the start of each run, so that a run takes the TZ it was started under.
struct LastStamp {
    bool known = false;
    uint16_t time, date;
    std::time_t seconds;
};
LastStamp last_stamp;
}  // namespace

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
    last_stamp = LastStamp{};
}

uint16_t last_dos_error() {
    return dos.last_error;
}

void set_program(const std::string& zeroth_argument, const std::string& host_path, int descriptor) {
    dos.program_argument = zeroth_argument;
    dos.program_host_path = host_path;
    if (dos.program_descriptor >= 0) close(dos.program_descriptor);
    dos.program_descriptor = descriptor;
}

std::time_t fat_to_time(uint16_t time, uint16_t date) {
    if (last_stamp.known && last_stamp.time == time && last_stamp.date == date)
        return last_stamp.seconds;
    std::tm parts{};
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 63;
    parts.tm_sec = (time & 31) * 2;
    parts.tm_isdst = -1;
    std::time_t seconds = std::mktime(&parts);
    last_stamp = {true, time, date, seconds};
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

uint8_t dos_get_drive() {
    return dos.current_drive;
}

void dos_select_drive(uint8_t drive) {
    if (drive < host::kDriveCount && !dos.drives[drive].root.empty()) dos.current_drive = drive;
}

int16_t dos_change_dir(const char* path) {
    host::Resolved resolved;
    if (!host::resolve_for(host::DosCall::change_dir, path, &resolved)) return -1;
    if (!resolved.last_exists || host::is_device_name(resolved.dos_name))
        return failed(host::kDosPathNotFound, int16_t{-1});
    if (host::change_dir_refuses_trailing_backslash() &&
        (resolved.names_drive_only || (resolved.trailing_separator && !resolved.is_root)))
        return failed(host::kDosPathNotFound, int16_t{-1});
    if (host::dos_path_length(resolved) > host::kLongestFolderPath)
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
    if (!host::resolve_for(host::DosCall::make_dir, path, &resolved)) {
        // MS-DOS measures the path as written before it looks for its folders.
        if (host::last_dos_error() == host::kDosPathNotFound && resolved.name_error == 0 &&
            host::written_path_length(path) > host::kLongestFolderPath)
            return failed(host::folder_path_too_long_error(), int16_t{-1});
        return -1;
    }
    if (resolved.is_root) return failed(host::dotted_root_error(), int16_t{-1});
    if (resolved.last_exists || host::is_device_name(resolved.dos_name) ||
        host::is_write_protected(resolved.drive))
        return failed(host::kDosAccessDenied, int16_t{-1});
    if (host::dos_path_length(resolved) > host::kLongestFolderPath)
        return failed(host::folder_path_too_long_error(), int16_t{-1});
    if (!host::root_has_room(resolved)) return failed(host::root_full_error(), int16_t{-1});
    // The new folder's own cluster, and one more for its parent when that must grow.
    bool root = resolved.parent.empty();
    if (!host::free_space_entry_fits(resolved.drive, resolved.folder.get(), root, 1))
        return failed(host::no_cluster_error(), int16_t{-1});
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

// Line ends go out as CR LF, as the DOS build writes them.
void dos_write_stdout(const char* text) {
    std::string lines;
    for (const char* each = text; *each != 0; ++each) {
        if (*each == '\n') lines += '\r';
        lines += *each;
    }
    if (host::g_settings.front_end == host::FrontEnd::terminal) {
        dos.pending_stdout += lines;
        return;
    }
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
}
