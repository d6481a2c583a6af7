// free_space.hpp (host): the clusters of a FAT drive under --free-kb, as DOS hands them out.
//
// With --free-kb N every mapped drive starts the run with N KB of free clusters, whatever
// the files already on it take. From then on it behaves as a FAT drive does: a new folder
// takes a cluster, a folder takes another when its entries outgrow its clusters, a file's
// data takes whole clusters as it grows, and a file emptied by 3Ch or deleted gives its
// clusters back. A write that needs more clusters than are free writes nothing (MS-DOS)
// or up to the end of the last cluster it can have (FreeDOS) and returns that short count;
// 36h reports what is left.
// Without --free-kb none of this applies: every call below then changes nothing.
#pragma once

#include <cstdint>

#include "platform/dos_services.hpp"

namespace host {

// FreeDOS's error when a new folder, or the entry of a new file, needs a cluster and none
// is free (MS-DOS answers 5: no_cluster_error()).
constexpr uint16_t kDosDiskFull = 28;

// The disks instub qemu makes for --free-kb, whose clusters these counts follow. A: and B:
// are 1.44 MB floppies (512-byte clusters) below kFloppyFreeKbLimit KB free; a hard disk
// is FAT16 with clusters of fat16_cluster_kb(kb) KB: doubled from 1 KB while kb KB would
// take more than kFat16MaxClusters less 1,024 (kept for what is already on the disk). Such a
// disk reports exactly kb KB free when kb is a whole number of its clusters and at most
// kFat16MaxClusters - 16 of them.
//
// A floppy's 2,880 sectors less the boot sector, the FATs and the root folder.
constexpr uint32_t kFloppyFreeKbLimit = (2880 - 40) / 2;
constexpr uint32_t kFat16MaxClusters = 65524;  // FAT16's cluster numbers stop there
constexpr uint32_t kFat16MaxClusterKb = 32;
// The root folders DOS's own FORMAT gives these disks: what a root holds before its
// entries run out, on the host (dos_kernels.cpp) as on the disks.
constexpr uint16_t kFloppyRootEntries = 224;
constexpr uint16_t kHardDiskRootEntries = 512;
uint32_t fat16_cluster_kb(uint32_t kb);

// Forgets every drive's clusters: the next use starts again from --free-kb.
void reset_free_space();

// Whether a new entry in folder (a descriptor; the drive's root when root) and clusters
// more for what it names fit in the free clusters.
bool free_space_entry_fits(int drive, int folder, bool root, uint32_t clusters);
// A new entry was made in folder, and clusters were taken for what it names.
void free_space_entry_added(int drive, int folder, bool root, uint32_t clusters);
// An entry of folder was removed, and with it a file of size bytes.
void free_space_entry_removed(int drive, int folder, bool root, uint64_t size);
// A file of size bytes was emptied: its clusters are free again.
void free_space_file_emptied(int drive, uint64_t size);

// The files 3Ch made on a counted drive, by handle, for their writes.
void free_space_track(FileHandle handle, int drive);
void free_space_untrack(FileHandle handle);

// One write of a tracked file, between what fits and what was written.
struct WriteRoom {
    int drive = -1;  // -1: not counted, the write is not limited
    uint64_t size_before = 0;
};
// How many of count bytes written at position fit in the file's clusters and the drive's
// free ones; the file's size is read from descriptor.
uint16_t free_space_fit_write(FileHandle handle, int descriptor, int64_t position, uint16_t count,
                              WriteRoom* room);
// The write ended at end (position plus what was written): the file's new clusters are
// taken.
void free_space_written(const WriteRoom& room, int64_t end);

// 36h for a counted drive: false when the drive is not counted.
bool free_space_report(int drive, DiskFree* result);

}  // namespace host
