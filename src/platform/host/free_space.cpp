// free_space.cpp (host): the clusters of a FAT drive under --free-kb, as DOS hands them out.
//
// The cluster size is the one DOS would use for a drive with that much free, and the one
// instub qemu formats its disks with: 512 bytes on a 1.44 MB floppy (A: and B:, up to what
// one can have free); on a hard disk FAT16's, the smallest power of two from 1 KB to 32 KB
// that leaves no more than 64,500 clusters free (room for the clusters of the files
// already there). An amount no such disk reports exactly keeps the split 36h has always
// given it, so that a drive still starts with exactly N KB free.
//
// What FreeDOS (kernel 2040) and MS-DOS 4.00 were seen to do, and so what is done here:
//   - 39h takes one cluster for the new folder; 3Ch and 39h take one more for the parent
//     folder when its entries ("." and ".." among them, 32 bytes each) outgrow its
//     clusters; the root folder has a fixed size. Removed entries are used again, so a
//     folder needs room for the entries it holds. When the cluster is not there, the call
//     fails and makes nothing.
//   - a file holds ceil(size / cluster) clusters. A write that needs more than are free
//     writes up to the end of the last cluster the file can have, returns that count
//     (with no error: 0 when nothing fits), and the file's size ends there. MS-DOS 4.00
//     writes nothing at all then and takes no cluster (dos_kernels.hpp).
//   - 3Ch over an existing file and 41h give all its clusters back, whenever it was made.
#include "free_space.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "dos_kernels.hpp"
#include "dos_names.hpp"
#include "host_internal.hpp"

namespace host {
namespace {

constexpr int kDrives = 26;
constexpr uint32_t kDirectoryEntryBytes = 32;
constexpr uint32_t kFolderOwnEntries = 2;  // "." and ".."
constexpr uint32_t kFloppyClusterBytes = 512;

struct Geometry {
    uint32_t cluster_bytes;
    uint16_t bytes_per_sector;
    uint64_t clusters;  // free at the start
};

// The drive's clusters when kb KB are free on it.
Geometry geometry_for(int drive, uint32_t kb) {
    if (drive < 2 && kb < kFloppyFreeKbLimit)
        return {kFloppyClusterBytes, kFloppyClusterBytes,
                uint64_t{kb} * 1024 / kFloppyClusterBytes};
    uint32_t cluster_kb = fat16_cluster_kb(kb);
    if (kb % cluster_kb == 0 && kb / cluster_kb <= kFat16MaxClusters - 16)
        return {cluster_kb * 1024, 1024, kb / cluster_kb};
    DiskFree split{};
    split_free_kb(kb, &split);
    return {static_cast<uint32_t>(split.sectors_per_cluster) * split.bytes_per_sector,
            split.bytes_per_sector, split.available_clusters};
}

struct DriveClusters {
    bool known = false;
    Geometry geometry{};
    uint64_t free = 0;
};

struct FolderClusters {
    uint64_t entries = 0;   // entries held, "." and ".." not counted
    uint64_t clusters = 0;  // what the folder itself takes
};

struct FreeSpace {
    DriveClusters drives[kDrives];
    // By drive, device and inode.
    std::map<std::tuple<int, dev_t, ino_t>, FolderClusters> folders;
    std::map<FileHandle, int> files;  // drive of each tracked handle
};

FreeSpace space;

// The counted drive, set up at its first use in the run; nullptr when not counted.
DriveClusters* counted(int drive) {
    if (!g_settings.free_kb || drive < 0 || drive >= kDrives) return nullptr;
    DriveClusters& each = space.drives[drive];
    if (!each.known) {
        each.known = true;
        each.geometry = geometry_for(drive, *g_settings.free_kb);
        each.free = each.geometry.clusters;
    }
    return &each;
}

uint64_t clusters_of(const DriveClusters& drive, uint64_t bytes) {
    return (bytes + drive.geometry.cluster_bytes - 1) / drive.geometry.cluster_bytes;
}

// The entries DOS sees in the folder (the names it can take, each once).
uint64_t dos_entries_in(int folder) {
    int listing_descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_descriptor < 0) return 0;
    DIR* listing = fdopendir(listing_descriptor);
    if (listing == nullptr) {
        close(listing_descriptor);
        return 0;
    }
    std::set<std::string> names;
    while (dirent* entry = readdir(listing)) {
        std::string each = entry->d_name;
        std::string dos_name;
        if (each != "." && each != ".." && dos_name_of_host(each, &dos_name))
            names.insert(dos_name);
    }
    closedir(listing);
    return names.size();
}

// The folder's entries and clusters, counted from what it holds at its first use; nullptr
// for a root folder, whose size is fixed, or one that cannot be looked at. extra: entries
// just removed from it, which it had room for.
FolderClusters* folder_of(int drive, const DriveClusters& clusters, int folder, bool root,
                          uint64_t extra = 0) {
    struct stat info;
    if (root || fstat(folder, &info) != 0) return nullptr;
    auto key = std::make_tuple(drive, info.st_dev, info.st_ino);
    auto found = space.folders.find(key);
    if (found != space.folders.end()) return &found->second;
    FolderClusters& each = space.folders[key];
    each.entries = dos_entries_in(folder);
    each.clusters =
        clusters_of(clusters, (kFolderOwnEntries + each.entries + extra) * kDirectoryEntryBytes);
    return &each;
}

// Whether the folder must take another cluster for one more entry.
bool must_grow(const DriveClusters& clusters, const FolderClusters* folder) {
    if (folder == nullptr) return false;
    uint64_t room = folder->clusters * clusters.geometry.cluster_bytes / kDirectoryEntryBytes;
    return kFolderOwnEntries + folder->entries + 1 > room;
}

void take(DriveClusters* drive, uint64_t clusters) {
    drive->free -= std::min(drive->free, clusters);
}

}  // namespace

uint32_t fat16_cluster_kb(uint32_t kb) {
    uint32_t cluster_kb = 1;
    while (cluster_kb < kFat16MaxClusterKb && kb / cluster_kb > kFat16MaxClusters - 1024)
        cluster_kb *= 2;
    return cluster_kb;
}

void reset_free_space() {
    space = FreeSpace{};
}

bool free_space_entry_fits(int drive, int folder, bool root, uint32_t clusters) {
    DriveClusters* each = counted(drive);
    if (each == nullptr) return true;
    uint64_t needed = clusters + (must_grow(*each, folder_of(drive, *each, folder, root)) ? 1 : 0);
    return needed <= each->free;
}

void free_space_entry_added(int drive, int folder, bool root, uint32_t clusters) {
    DriveClusters* each = counted(drive);
    if (each == nullptr) return;
    FolderClusters* parent = folder_of(drive, *each, folder, root);
    if (must_grow(*each, parent)) {
        ++parent->clusters;
        take(each, 1);
    }
    if (parent != nullptr) ++parent->entries;
    take(each, clusters);
}

void free_space_entry_removed(int drive, int folder, bool root, uint64_t size) {
    DriveClusters* each = counted(drive);
    if (each == nullptr) return;
    // Counted now, after the removal, a folder first seen here still had room for it.
    struct stat info;
    bool seen = !root && fstat(folder, &info) == 0 &&
                space.folders.count(std::make_tuple(drive, info.st_dev, info.st_ino)) != 0;
    FolderClusters* parent = folder_of(drive, *each, folder, root, 1);
    if (seen && parent != nullptr && parent->entries > 0) --parent->entries;
    each->free += clusters_of(*each, size);
}

void free_space_file_emptied(int drive, uint64_t size) {
    DriveClusters* each = counted(drive);
    if (each != nullptr) each->free += clusters_of(*each, size);
}

void free_space_track(FileHandle handle, int drive) {
    if (counted(drive) != nullptr) space.files[handle] = drive;
}

void free_space_untrack(FileHandle handle) {
    space.files.erase(handle);
}

uint16_t free_space_fit_write(FileHandle handle, int descriptor, int64_t position, uint16_t count,
                              WriteRoom* room) {
    *room = WriteRoom{};
    auto found = space.files.find(handle);
    struct stat info;
    if (found == space.files.end() || position < 0 || fstat(descriptor, &info) != 0) return count;
    DriveClusters* each = counted(found->second);
    if (each == nullptr) return count;
    room->drive = found->second;
    room->size_before = static_cast<uint64_t>(info.st_size);
    uint64_t held = clusters_of(*each, room->size_before);
    uint64_t end = static_cast<uint64_t>(position) + count;
    if (clusters_of(*each, end) <= held + each->free) return count;
    if (short_write_writes_nothing()) return 0;
    uint64_t limit = (held + each->free) * each->geometry.cluster_bytes;
    uint64_t start = static_cast<uint64_t>(position);
    return start >= limit ? 0 : static_cast<uint16_t>(std::min<uint64_t>(count, limit - start));
}

void free_space_written(const WriteRoom& room, int64_t end) {
    DriveClusters* each = counted(room.drive);
    if (each == nullptr || end < 0) return;
    uint64_t size = std::max(room.size_before, static_cast<uint64_t>(end));
    uint64_t before = clusters_of(*each, room.size_before);
    take(each, clusters_of(*each, size) - before);
}

bool free_space_report(int drive, DiskFree* result) {
    DriveClusters* each = counted(drive);
    if (each == nullptr) return false;
    const Geometry& geometry = each->geometry;
    result->bytes_per_sector = geometry.bytes_per_sector;
    result->sectors_per_cluster =
        static_cast<uint16_t>(geometry.cluster_bytes / geometry.bytes_per_sector);
    result->available_clusters = static_cast<uint16_t>(std::min<uint64_t>(each->free, 65535));
    result->total_clusters =
        static_cast<uint16_t>(std::min<uint64_t>(std::max(each->free, geometry.clusters), 65535));
    return true;
}

}  // namespace host
