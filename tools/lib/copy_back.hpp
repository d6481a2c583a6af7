// copy_back.hpp: a user's folder staged for a DOS drive, and what DOS left there brought
// back, with the rules instub run keeps on the host.
//
// An emulator is never given the user's folder: the runner reads it into DriveContents,
// stages that (a disk image, a private folder), lets DOS work on the copy, reads the copy
// back and hands both readings here. Only the difference is applied, and always as run
// applies it: every folder is opened from the one before it without following a link; a
// file is replaced by a new one renamed over it, so a hard link to a file elsewhere keeps
// that file as it was and a symbolic link is never written through; a host file without
// its owner's write permission is DOS's read-only file and is kept; only what was staged
// and DOS removed is removed. What could not be brought back is reported, never dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/drive_contents.hpp"

namespace runner {

// DOS attribute bits.
constexpr std::uint8_t kAttributeReadOnly = 0x01;
constexpr std::uint8_t kAttributeHidden = 0x02;
constexpr std::uint8_t kAttributeSystem = 0x04;
constexpr std::uint8_t kAttributeDirectory = 0x10;
constexpr std::uint8_t kAttributeArchive = 0x20;

// The most a staged drive may take in all (the largest FAT16 drive a runner makes).
constexpr std::uint64_t kMaxStagedBytes = 2ull * 1024 * 1024 * 1024;

// How a folder's file names stand for DOS names: in the host form run uses (code page 437
// as UTF-8), or as the raw code page 437 bytes an emulator that mounts host folders
// (DOSBox) reads and writes.
enum class NameForm { host, raw };

// Reads the folder root into contents, as instub run's DOS would see it: names in their
// DOS form (upper case, code page 437), a file without its owner's write permission as
// read-only, modification times as FAT words (local time). Links are not followed: a
// symbolic link, FIFO or device is staged as an empty read-only file of its name, so
// that DOS finds the name taken, as it does under run, and it is never touched on the way
// back. Names DOS cannot see are left out (run does not show them either). False with
// error (one line naming the file) when root cannot be read or holds more than max_bytes.
// With NameForm::raw every name is taken as DOS kept it, whatever its bytes.
bool read_host_folder(const std::string& root, DriveContents* contents, std::string* error,
                      std::uint64_t max_bytes = kMaxStagedBytes, NameForm form = NameForm::host);

// Writes contents into the empty folder root as a DOS drive for an emulator that mounts
// host folders: each name in the given form, a read-only file without write permission,
// the FAT time as the modification time. False with error (naming the file) otherwise.
bool write_staging_folder(const DriveContents& contents, const std::string& root,
                          std::string* error, NameForm form = NameForm::raw);

// What one copy-back did not do, and in all.
struct CopyBackReport {
    std::vector<std::string> problems;  // one line each, naming the DOS path
    int status = 0;                     // 0, or 2 when anything DOS left is not on the host
    std::size_t written = 0;            // files and folders made or replaced
    std::size_t removed = 0;            // files and folders removed
};

// Applies to the folder root the difference between staged (what the runner put on the
// drive, read by read_host_folder) and left (what the drive held when DOS was done).
// drive_letter names the drive in the report's lines ("C:\GAME\README.TXT: ...").
// A name DOS kept that the host cannot hold (a device name, a byte the host form cannot
// carry), a file the host holds read-only or as a link, a folder whose name is taken by
// something else: each is reported with status 2 and the rest goes on.
CopyBackReport copy_back(const DriveContents& staged, const DriveContents& left,
                         const std::string& root, char drive_letter);

}  // namespace runner
