// fat_image.hpp: FAT12 and FAT16 disk images written and read byte for byte, for the
// disks instub qemu gives DOS.
//
// The runner needs exact control of what DOS finds: the layout a kernel of the MS-DOS
// family trusts (a partition table, the volume at sector 63, whole 16-head 63-sector
// cylinders, an OEM name it knows), root folders of the size DOS gives such a disk, free
// space to the cluster, and every name, attribute and time stamp carried both ways as the
// directory entry holds it. So the images are made and read here, from and into
// DriveContents, rather than through a tool that has views of its own on names and dates.
//
// Images are written into a file at an offset with pwrite, so that the empty clusters of
// a large disk stay holes of a sparse file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/drive_contents.hpp"
#include "platform/host/free_space.hpp"

namespace fat {

constexpr std::uint32_t kSectorBytes = 512;
// The geometry every hard disk image has: a volume starts behind the first track of its
// partition, and a partition ends on a cylinder.
constexpr std::uint32_t kTrackSectors = 63;
constexpr std::uint32_t kHeads = 16;
constexpr std::uint32_t kCylinderSectors = kTrackSectors * kHeads;
constexpr std::uint32_t kVolumeLead = kTrackSectors;
// The root folders DOS's own FORMAT gives these disks, as the host counts them too.
constexpr std::uint16_t kHardDiskRootEntries = host::kHardDiskRootEntries;
constexpr std::uint16_t kFloppyRootEntries = host::kFloppyRootEntries;
// Below this many clusters a volume is FAT12, as DOS counts them.
constexpr std::uint32_t kFat12MaxClusters = 4084;
constexpr std::uint32_t kFat16MaxClusters = host::kFat16MaxClusters;
// The OEM name of the boot sector: under a name it does not trust, a kernel of the MS-DOS
// family works a layout out for itself instead of taking the boot sector's.
constexpr char kOemName[] = "MSDOS5.0";

// A volume's shape, as its boot sector's parameter block gives it.
struct Layout {
    std::uint32_t sectors = 0;  // the volume's, boot sector included
    std::uint8_t cluster_sectors = 1;
    std::uint16_t reserved_sectors = 1;
    std::uint8_t fat_count = 2;
    std::uint16_t root_entries = kHardDiskRootEntries;
    std::uint16_t fat_sectors = 0;
    std::uint8_t media = 0xF8;
    std::uint16_t track_sectors = kTrackSectors;
    std::uint16_t heads = kHeads;
    std::uint32_t hidden_sectors = kVolumeLead;
    std::uint8_t drive_number = 0x80;

    std::uint32_t root_sectors() const;
    std::uint32_t data_start() const;  // the first sector of cluster 2
    std::uint32_t clusters() const;    // as DOS counts them from the parameter block
    bool fat16() const;
    std::uint32_t cluster_bytes() const;
};

// The 1.44 MB floppy: 2,880 sectors, 512-byte clusters, 224 root entries.
Layout floppy_layout();

// The smallest hard disk volume with at least min_clusters clusters of cluster_sectors
// sectors whose partition (its lead track and the volume) is whole cylinders. Counts near
// the FAT12/FAT16 boundary, where DOS versions disagree, are moved above it. False with
// error when no FAT16 volume holds that many.
bool hard_disk_layout(std::uint32_t min_clusters, std::uint8_t cluster_sectors, Layout* layout,
                      std::string* error);

// What contents take of a volume: clusters (each folder below the root at least one, a
// file its data rounded up to clusters) and entries of the root folder.
std::uint32_t clusters_taken(const runner::DriveContents& contents, std::uint32_t cluster_bytes);
std::uint32_t root_entries_taken(const runner::DriveContents& contents);

// Writes the volume at offset of descriptor: boot sector, FATs, root folder, folders and
// files in the order of contents (a folder before what it holds), each on consecutive
// clusters from cluster 2, so the first file of the root is on cluster 2 onwards. The
// boot sector is boot_sector (512 bytes: its code is kept, its parameter block written
// over) or one that only says the disk cannot be booted. The last unusable_clusters
// clusters are marked bad: DOS neither counts them free nor hands them out, which brings a
// disk's free space down to what was asked for without a file in any folder. The file
// is extended to the
// volume's end. folder_sectors, when given, receives the sectors (from the volume's
// start) that hold the folders below the root. False with error (naming the entry) when
// something does not fit or a path's folder is not in contents.
bool write_volume(int descriptor, std::uint64_t offset, const Layout& layout,
                  const runner::DriveContents& contents, std::string* error,
                  std::uint32_t unusable_clusters = 0,
                  const std::vector<std::uint8_t>& boot_sector = {},
                  std::vector<std::uint32_t>* folder_sectors = nullptr);

// Reads every file and folder of the volume at offset (size bytes at most) as DOS stored
// it: names from the raw 8.3 fields (blanks inside a name kept, 05h read as E5h),
// attributes and time stamps as they are. The volume label is not an entry. False with
// error when the boot sector or a cluster chain does not hold together.
bool read_volume(int descriptor, std::uint64_t offset, std::uint64_t size,
                 runner::DriveContents* contents, std::string* error);

// The free clusters of the volume at offset, as DOS counts them from its FAT.
bool free_clusters(int descriptor, std::uint64_t offset, std::uint64_t size, std::uint32_t* count,
                   std::string* error);

// Lays a hard disk out: volume_sectors[0] as the primary partition from sector 63, each
// further one as a logical drive of one extended partition behind it, each behind a track
// of its own that holds its table. Returns the sector of each volume, and the disk's
// sectors in total; writes the tables (the file is not extended: write the volumes).
struct DiskPlan {
    std::vector<std::uint32_t> volume_starts;
    std::uint32_t sectors = 0;
};
DiskPlan plan_disk(const std::vector<Layout>& volumes);
bool write_partition_tables(int descriptor, const std::vector<Layout>& volumes,
                            const DiskPlan& plan, std::string* error);

// The sectors at which the volumes of a partitioned disk start, in the order DOS gives
// them letters on one disk: the primary partition, then the logical drives. False with
// error when the tables do not hold together.
bool volume_starts(int descriptor, std::vector<std::uint32_t>* starts, std::string* error);

}  // namespace fat
