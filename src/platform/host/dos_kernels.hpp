// dos_kernels.hpp (host): where MS-DOS and FreeDOS answer the same call differently, and
// what the host answers for the DOS of the run (RunSettings::like).
//
// Each rule was read off the two kernels, MS-DOS 4.00 and FreeDOS (kernel 2040), with
// NAMEPROBE.EXE (dos/tests) on a FAT16 hard disk and a 1.44 MB floppy. What both kernels do
// alike is simply what the host does, and is not here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// The calls whose answers differ.
enum class DosCall : uint8_t { open, create, remove, make_dir, change_dir };

bool like_freedos();

// MS-DOS refuses a name whose base begins with a blank (a name of blanks only among them);
// FreeDOS keeps it, a name of blanks only as eight blanks.
bool leading_blank_refused();

// The error of a call whose last path component is no name DOS takes: kind is
// kDosFileNotFound for a character or a shape DOS refuses ("A.B.C", ".X", "A,B") and
// kDosPathNotFound for a wildcard.
uint16_t refused_name_error(DosCall call, uint16_t kind);

// A path that begins with two backslashes (after the drive, if any) is a network path:
// MS-DOS fails it (3Bh with error 3, the others with 5); FreeDOS takes "C:\\A" as "C:\A"
// and fails "\\A" with error 1. 0: the host walks the path as FreeDOS does.
uint16_t network_path_error(DosCall call, bool names_drive);

// Every call but 3Bh fails a path that ends in a backslash with error 3, on both kernels
// (resolve_for). MS-DOS's 3Bh fails a path that ends in a backslash unless it is a root ("C:\E\"
// gives error 3, "C:\" and "C:\E\..\" do not), and one that names a drive and no folder ("C:");
// FreeDOS takes both.
bool change_dir_refuses_trailing_backslash();

// A call that names the root through dots ("C:\.", "C:\E\..") where it needs a name:
// MS-DOS answers 5, FreeDOS 3.
uint16_t dotted_root_error();

// 41h on a folder: MS-DOS 2 (no such file), FreeDOS 5; on a device: MS-DOS 5, FreeDOS 2.
uint16_t remove_folder_error();
uint16_t remove_device_error();

// A root folder has room for a fixed number of entries: 224 on a 1.44 MB floppy (A: and
// B:), 512 on a hard disk. A new file or folder in a full root fails: MS-DOS 5, FreeDOS 4.
uint32_t root_entries(int drive);
uint16_t root_full_error();

// A folder's path, "C:\" and its names, holds at most 66 characters: 39h fails to make a
// folder past that (MS-DOS 5, FreeDOS 3) and 3Bh to enter one (3 on both). Files below
// such a folder are opened and made as any other.
constexpr size_t kLongestFolderPath = 66;
uint16_t folder_path_too_long_error();

// 39h with no cluster free for the new folder, or 39h and 3Ch with none for the folder
// that must grow to hold the new entry: MS-DOS 5, FreeDOS 28.
uint16_t no_cluster_error();

// A write that needs more clusters than are free: MS-DOS writes nothing and takes no
// cluster; FreeDOS writes up to the end of the last cluster the file can have.
bool short_write_writes_nothing();

// Ctrl+Break typed ahead while the installer is in DOS's file services: FreeDOS looks at
// the keyboard inside them and takes the 0000h keystroke there; MS-DOS leaves it in the
// buffer, where the installer reads it at its next look.
bool file_services_take_break_keystroke();

}  // namespace host
