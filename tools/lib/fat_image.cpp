// fat_image.cpp: FAT12/FAT16 volumes and partition tables, written and read by explicit
// little-endian fields.
#include "lib/fat_image.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "lib/host_files.hpp"
#include "platform/dos_layout.hpp"

namespace fat {
namespace {

constexpr std::size_t kEntryBytes = 32;
constexpr std::uint8_t kAttributeVolume = 0x08;
constexpr std::uint8_t kAttributeDirectory = 0x10;
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint8_t kPartitionExtended = 0x05;
// Deeper than DOS's 64-character paths can reach; a loop of folders stops here.
constexpr int kMaxDepth = 40;
constexpr std::uint64_t kMaxFolderBytes = 65536 * kEntryBytes;
// DOS versions disagree on which side of the FAT12/FAT16 boundary a count close to it
// falls; no volume is made with a count in this band.
constexpr std::uint32_t kBoundaryLow = 4070;
constexpr std::uint32_t kBoundaryHigh = 4100;

// The little-endian fields of boot sectors, FATs and entries, through DOS's own loaders;
// values come and go as 32 bits, the width the layout arithmetic uses.
void put16(std::uint8_t* at, std::uint32_t value) {
    store_u16le(at, static_cast<std::uint16_t>(value));
}
void put32(std::uint8_t* at, std::uint32_t value) {
    store_u32le(at, value);
}
std::uint32_t get16(const std::uint8_t* at) {
    return load_u16le(at);
}
std::uint32_t get32(const std::uint8_t* at) {
    return load_u32le(at);
}

bool read_at(int descriptor, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    return host_files::read_at(descriptor, offset, data, size) == host_files::ReadAt::done;
}
using host_files::write_at;

std::string parent_of(const std::string& path) {
    std::size_t at = path.rfind('\\');
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string last_of(const std::string& path) {
    std::size_t at = path.rfind('\\');
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The 11 bytes of a directory entry's name, or false when the name is not 8.3.
bool name_field(const std::string& name, std::uint8_t field[11]) {
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string::npos)
        return false;
    std::memset(field, ' ', 11);
    std::memcpy(field, base.data(), base.size());
    std::memcpy(field + 8, extension.data(), extension.size());
    // E5h first marks a deleted entry; DOS keeps such a name as 05h.
    if (field[0] == 0xE5) field[0] = 0x05;
    return true;
}

std::string name_of_field(const std::uint8_t* field) {
    std::string base(reinterpret_cast<const char*>(field), 8);
    std::string extension(reinterpret_cast<const char*>(field + 8), 3);
    if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = '\xE5';
    // A name of blanks only is eight blanks, as DOS keeps it: trimmed, it would be none.
    if (base.find_first_not_of(' ') != std::string::npos)
        base.erase(base.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? base : base + "." + extension;
}

std::uint32_t fat_sectors_for(std::uint32_t clusters, bool fat16) {
    std::uint64_t entries = static_cast<std::uint64_t>(clusters) + 2;
    std::uint64_t bytes = fat16 ? entries * 2 : (entries * 3 + 1) / 2;
    return static_cast<std::uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
}

// One directory entry as it is written.
void put_entry(std::uint8_t* at, const std::uint8_t name[11], std::uint8_t attributes,
               std::uint16_t time, std::uint16_t date, std::uint32_t cluster, std::uint32_t size) {
    std::memset(at, 0, kEntryBytes);
    std::memcpy(at, name, 11);
    at[11] = attributes;
    put16(at + 22, time);
    put16(at + 24, date);
    put16(at + 26, cluster);
    put32(at + 28, size);
}

class FatTable {
  public:
    FatTable(bool fat16, std::uint32_t clusters) : fat16_(fat16), entries_(clusters + 2, 0) {}
    void set(std::uint32_t cluster, std::uint32_t value) { entries_[cluster] = value; }
    std::vector<std::uint8_t> bytes(std::uint32_t sectors, std::uint8_t media) {
        entries_[0] = (fat16_ ? 0xFF00u : 0xF00u) | media;
        entries_[1] = fat16_ ? 0xFFFFu : 0xFFFu;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(sectors) * kSectorBytes, 0);
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            std::uint32_t value = entries_[index];
            if (fat16_) {
                put16(&out[index * 2], value);
                continue;
            }
            std::size_t at = index * 3 / 2;
            if (index % 2 == 0) {
                out[at] = static_cast<std::uint8_t>(value);
                out[at + 1] = static_cast<std::uint8_t>((out[at + 1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                out[at] = static_cast<std::uint8_t>((out[at] & 0x0F) | (value << 4 & 0xF0));
                out[at + 1] = static_cast<std::uint8_t>(value >> 4);
            }
        }
        return out;
    }
    std::uint32_t end_mark() const { return fat16_ ? 0xFFFF : 0xFFF; }
    std::uint32_t bad_mark() const { return fat16_ ? 0xFFF7 : 0xFF7; }

  private:
    bool fat16_;
    std::vector<std::uint32_t> entries_;
};

struct Node {
    const runner::DriveEntry* entry = nullptr;  // null for the root
    std::vector<std::size_t> children;
    std::uint32_t first_cluster = 0;
    std::uint32_t cluster_count = 0;
};

std::uint32_t clusters_for_bytes(std::uint64_t bytes, std::uint32_t cluster_bytes) {
    return static_cast<std::uint32_t>((bytes + cluster_bytes - 1) / cluster_bytes);
}

std::uint32_t folder_clusters(std::size_t children, std::uint32_t cluster_bytes) {
    return std::max<std::uint32_t>(1,
                                   clusters_for_bytes((children + 2) * kEntryBytes, cluster_bytes));
}

void put_chs(std::uint8_t* at, std::uint32_t sector) {
    std::uint32_t cylinder = std::min<std::uint32_t>(sector / kCylinderSectors, 1023);
    std::uint32_t head = sector / kTrackSectors % kHeads;
    std::uint32_t in_track = sector % kTrackSectors + 1;
    if (sector / kCylinderSectors > 1023) head = kHeads - 1, in_track = kTrackSectors;
    at[0] = static_cast<std::uint8_t>(head);
    at[1] = static_cast<std::uint8_t>((cylinder >> 2 & 0xC0) | in_track);
    at[2] = static_cast<std::uint8_t>(cylinder);
}

void put_partition(std::uint8_t* at, bool active, std::uint8_t type, std::uint32_t first_sector,
                   std::uint32_t sectors, std::uint32_t relative_start) {
    at[0] = active ? 0x80 : 0x00;
    put_chs(at + 1, first_sector);
    at[4] = type;
    put_chs(at + 5, first_sector + sectors - 1);
    put32(at + 8, relative_start);
    put32(at + 12, sectors);
}

std::uint8_t partition_type(const Layout& layout) {
    if (!layout.fat16()) return 0x01;
    return layout.sectors < 65536 ? 0x04 : 0x06;
}

// Everything about a volume's boot sector but its code.
void put_parameter_block(std::uint8_t* sector, const Layout& layout) {
    std::memcpy(sector + 3, kOemName, 8);
    put16(sector + 11, kSectorBytes);
    sector[13] = layout.cluster_sectors;
    put16(sector + 14, layout.reserved_sectors);
    sector[16] = layout.fat_count;
    put16(sector + 17, layout.root_entries);
    put16(sector + 19, layout.sectors < 65536 ? layout.sectors : 0);
    sector[21] = layout.media;
    put16(sector + 22, layout.fat_sectors);
    put16(sector + 24, layout.track_sectors);
    put16(sector + 26, layout.heads);
    put32(sector + 28, layout.hidden_sectors);
    put32(sector + 32, layout.sectors < 65536 ? 0 : layout.sectors);
    sector[36] = layout.drive_number;
    sector[37] = 0;
    sector[38] = 0x29;
    put32(sector + 39, 0x12345678u ^ layout.sectors);
    std::memcpy(sector + 43, "NO NAME    ", 11);
    std::memcpy(sector + 54, layout.fat16() ? "FAT16   " : "FAT12   ", 8);
}

// A boot sector for a disk that is not booted: its code hands the BIOS back with INT 18h.
std::vector<std::uint8_t> plain_boot_sector() {
    std::vector<std::uint8_t> sector(kSectorBytes, 0);
    sector[0] = 0xEB;
    sector[1] = 0x3C;
    sector[2] = 0x90;
    sector[0x3E] = 0xCD;
    sector[0x3F] = 0x18;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

}  // namespace

std::uint32_t Layout::root_sectors() const {
    return static_cast<std::uint32_t>((root_entries * kEntryBytes + kSectorBytes - 1) /
                                      kSectorBytes);
}
std::uint32_t Layout::data_start() const {
    return reserved_sectors + static_cast<std::uint32_t>(fat_count) * fat_sectors + root_sectors();
}
std::uint32_t Layout::clusters() const {
    return sectors > data_start() ? (sectors - data_start()) / cluster_sectors : 0;
}
bool Layout::fat16() const {
    return clusters() > kFat12MaxClusters;
}
std::uint32_t Layout::cluster_bytes() const {
    return static_cast<std::uint32_t>(cluster_sectors) * kSectorBytes;
}

Layout floppy_layout() {
    Layout layout;
    layout.sectors = 2880;
    layout.cluster_sectors = 1;
    layout.root_entries = kFloppyRootEntries;
    layout.fat_sectors = 9;
    layout.media = 0xF0;
    layout.track_sectors = 18;
    layout.heads = 2;
    layout.hidden_sectors = 0;
    layout.drive_number = 0x00;
    return layout;
}

bool hard_disk_layout(std::uint32_t min_clusters, std::uint8_t cluster_sectors, Layout* layout,
                      std::string* error) {
    if (cluster_sectors == 0) cluster_sectors = 1;
    std::uint32_t wanted = std::max<std::uint32_t>(min_clusters, 16);
    if (wanted >= kBoundaryLow && wanted <= kBoundaryHigh) wanted = kBoundaryHigh + 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        Layout candidate;
        candidate.cluster_sectors = cluster_sectors;
        bool fat16 = wanted > kFat12MaxClusters;
        candidate.fat_sectors = static_cast<std::uint16_t>(fat_sectors_for(wanted, fat16));
        std::uint64_t least = static_cast<std::uint64_t>(candidate.data_start()) +
                              static_cast<std::uint64_t>(wanted) * cluster_sectors;
        std::uint64_t whole =
            (least + kVolumeLead + kCylinderSectors - 1) / kCylinderSectors * kCylinderSectors;
        if (whole - kVolumeLead > 0xFFFFFFFFull) break;
        candidate.sectors = static_cast<std::uint32_t>(whole - kVolumeLead);
        // The rounding gives clusters more; the FAT must still reach them all.
        std::uint32_t clusters = candidate.clusters();
        while (fat_sectors_for(clusters, clusters > kFat12MaxClusters) > candidate.fat_sectors) {
            candidate.fat_sectors =
                static_cast<std::uint16_t>(fat_sectors_for(clusters, clusters > kFat12MaxClusters));
            clusters = candidate.clusters();
        }
        if (clusters > kFat16MaxClusters) break;
        if (clusters >= kBoundaryLow && clusters <= kBoundaryHigh) {
            wanted = kBoundaryHigh + 1;
            continue;
        }
        if (clusters < wanted) {
            wanted += wanted - clusters;
            continue;
        }
        *layout = candidate;
        return true;
    }
    *error = "no FAT16 volume has " + std::to_string(min_clusters) + " clusters of " +
             std::to_string(cluster_sectors * kSectorBytes / 1024) + " KB";
    return false;
}

std::uint32_t clusters_taken(const runner::DriveContents& contents, std::uint32_t cluster_bytes) {
    std::map<std::string, std::size_t> children;
    std::uint64_t clusters = 0;
    for (const runner::DriveEntry& entry : contents) {
        ++children[parent_of(entry.path)];
        if (!entry.directory) clusters += clusters_for_bytes(entry.data.size(), cluster_bytes);
    }
    for (const runner::DriveEntry& entry : contents)
        if (entry.directory) {
            auto found = children.find(entry.path);
            clusters += folder_clusters(found == children.end() ? 0 : found->second, cluster_bytes);
        }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, 0xFFFFFFFFu));
}

std::uint32_t root_entries_taken(const runner::DriveContents& contents) {
    return static_cast<std::uint32_t>(
        std::count_if(contents.begin(), contents.end(), [](const runner::DriveEntry& entry) {
            return entry.path.find('\\') == std::string::npos;
        }));
}

bool write_volume(int descriptor, std::uint64_t offset, const Layout& layout,
                  const runner::DriveContents& contents, std::string* error,
                  std::uint32_t unusable_clusters, const std::vector<std::uint8_t>& boot_sector,
                  std::vector<std::uint32_t>* folder_sectors) {
    std::uint32_t cluster_bytes = layout.cluster_bytes();
    std::uint32_t clusters = layout.clusters();
    // The tree: node 0 is the root.
    std::vector<Node> nodes(1);
    std::map<std::string, std::size_t> folders{{"", 0}};
    for (const runner::DriveEntry& entry : contents) {
        auto parent = folders.find(parent_of(entry.path));
        std::uint8_t name[11];
        if (parent == folders.end()) {
            *error = entry.path + ": its folder is not on the disk";
            return false;
        }
        if (!name_field(last_of(entry.path), name)) {
            *error = entry.path + ": not an 8.3 name";
            return false;
        }
        Node node;
        node.entry = &entry;
        nodes.push_back(node);
        nodes[parent->second].children.push_back(nodes.size() - 1);
        if (entry.directory) folders[entry.path] = nodes.size() - 1;
    }
    if (unusable_clusters > clusters) {
        *error = "more clusters to mark bad than the disk has";
        return false;
    }
    if (nodes[0].children.size() > layout.root_entries) {
        *error = "the root folder holds " + std::to_string(nodes[0].children.size()) +
                 " entries, more than its " + std::to_string(layout.root_entries);
        return false;
    }
    // Clusters in the order of a walk: a folder, then what it holds.
    std::uint32_t next = 2;
    std::vector<std::size_t> stack(nodes[0].children.rbegin(), nodes[0].children.rend());
    while (!stack.empty()) {
        Node& node = nodes[stack.back()];
        stack.pop_back();
        std::uint32_t count = 0;
        if (node.entry->directory)
            count = folder_clusters(node.children.size(), cluster_bytes);
        else
            count = clusters_for_bytes(node.entry->data.size(), cluster_bytes);
        if (count > clusters - unusable_clusters + 2 - next) {
            *error = node.entry->path + ": the disk is full (" +
                     std::to_string(clusters - unusable_clusters) + " clusters)";
            return false;
        }
        node.first_cluster = count == 0 ? 0 : next;
        node.cluster_count = count;
        next += count;
        stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
    }

    FatTable table(layout.fat16(), clusters);
    for (std::uint32_t index = 0; index < unusable_clusters; ++index)
        table.set(clusters + 1 - index, table.bad_mark());
    for (const Node& node : nodes)
        for (std::uint32_t index = 0; index < node.cluster_count; ++index) {
            std::uint32_t cluster = node.first_cluster + index;
            table.set(cluster, index + 1 == node.cluster_count ? table.end_mark() : cluster + 1);
        }

    std::uint64_t sector_bytes = kSectorBytes;
    auto cluster_offset = [&](std::uint32_t cluster) {
        return offset + (layout.data_start() +
                         static_cast<std::uint64_t>(cluster - 2) * layout.cluster_sectors) *
                            sector_bytes;
    };
    auto fail_write = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    // The file first reaches its full size, so that every write below lands inside it.
    std::uint64_t end = offset + static_cast<std::uint64_t>(layout.sectors) * sector_bytes;
    off_t size_now = lseek(descriptor, 0, SEEK_END);
    if (size_now < 0 || (static_cast<std::uint64_t>(size_now) < end &&
                         ftruncate(descriptor, static_cast<off_t>(end)) != 0))
        return fail_write("the disk image");

    std::vector<std::uint8_t> boot =
        boot_sector.size() == kSectorBytes ? boot_sector : plain_boot_sector();
    put_parameter_block(boot.data(), layout);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    if (!write_at(descriptor, offset, boot.data(), boot.size()))
        return fail_write("the boot sector");
    std::vector<std::uint8_t> fat_bytes = table.bytes(layout.fat_sectors, layout.media);
    for (std::uint32_t copy = 0; copy < layout.fat_count; ++copy)
        if (!write_at(descriptor,
                      offset + (layout.reserved_sectors +
                                static_cast<std::uint64_t>(copy) * layout.fat_sectors) *
                                   sector_bytes,
                      fat_bytes.data(), fat_bytes.size()))
            return fail_write("the FAT");

    // Each folder's entries, the root's in its own region.
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const Node& folder = nodes[index];
        bool root = index == 0;
        if (!root && (folder.entry == nullptr || !folder.entry->directory)) continue;
        std::vector<std::uint8_t> bytes(
            root ? static_cast<std::size_t>(layout.root_sectors()) * kSectorBytes
                 : static_cast<std::size_t>(folder.cluster_count) * cluster_bytes,
            0);
        std::size_t at = 0;
        if (!root && folder_sectors != nullptr)
            for (std::uint32_t sector = 0; sector < folder.cluster_count * layout.cluster_sectors;
                 ++sector)
                folder_sectors->push_back(layout.data_start() +
                                          (folder.first_cluster - 2) * layout.cluster_sectors +
                                          sector);
        if (!root) {
            std::uint8_t dot[11], dotdot[11];
            std::memset(dot, ' ', 11);
            std::memset(dotdot, ' ', 11);
            dot[0] = dotdot[0] = dotdot[1] = '.';
            std::string parent_path = parent_of(folder.entry->path);
            std::uint32_t parent_cluster =
                parent_path.empty() ? 0 : nodes[folders[parent_path]].first_cluster;
            put_entry(&bytes[0], dot, kAttributeDirectory, folder.entry->dos_time,
                      folder.entry->dos_date, folder.first_cluster, 0);
            put_entry(&bytes[kEntryBytes], dotdot, kAttributeDirectory, folder.entry->dos_time,
                      folder.entry->dos_date, parent_cluster, 0);
            at = 2 * kEntryBytes;
        }
        for (std::size_t child_index : folder.children) {
            const Node& child = nodes[child_index];
            const runner::DriveEntry& entry = *child.entry;
            std::uint8_t name[11];
            name_field(last_of(entry.path), name);
            std::uint8_t attributes =
                static_cast<std::uint8_t>((entry.attributes & ~kAttributeDirectory) |
                                          (entry.directory ? kAttributeDirectory : 0));
            put_entry(&bytes[at], name, attributes, entry.dos_time, entry.dos_date,
                      child.first_cluster,
                      entry.directory ? 0 : static_cast<std::uint32_t>(entry.data.size()));
            at += kEntryBytes;
        }
        std::uint64_t where =
            root ? offset + (static_cast<std::uint64_t>(layout.reserved_sectors) +
                             static_cast<std::uint64_t>(layout.fat_count) * layout.fat_sectors) *
                                sector_bytes
                 : cluster_offset(folder.first_cluster);
        if (!write_at(descriptor, where, bytes.data(), bytes.size()))
            return fail_write(root ? std::string("the root folder") : folder.entry->path);
    }
    for (const Node& node : nodes) {
        if (node.entry == nullptr || node.entry->directory || node.entry->data.empty()) continue;
        if (!write_at(descriptor, cluster_offset(node.first_cluster), node.entry->data.data(),
                      node.entry->data.size()))
            return fail_write(node.entry->path);
    }
    return true;
}

namespace {

class VolumeReader {
  public:
    VolumeReader(int descriptor, std::uint64_t offset, std::uint64_t size,
                 runner::DriveContents* contents, std::string* error)
        : descriptor_(descriptor),
          offset_(offset),
          size_(size),
          contents_(contents),
          error_(error) {}

    bool read(std::uint32_t* free_count = nullptr) {
        std::uint8_t boot[kSectorBytes];
        if (size_ < kSectorBytes || !read_at(descriptor_, offset_, boot, kSectorBytes))
            return fail("the boot sector cannot be read");
        if (get16(boot + 11) != kSectorBytes || boot[13] == 0 || get16(boot + 14) == 0 ||
            boot[16] == 0 || get16(boot + 22) == 0)
            return fail("the boot sector holds no FAT parameter block");
        layout_.cluster_sectors = boot[13];
        layout_.reserved_sectors = static_cast<std::uint16_t>(get16(boot + 14));
        layout_.fat_count = boot[16];
        layout_.root_entries = static_cast<std::uint16_t>(get16(boot + 17));
        layout_.sectors = get16(boot + 19) != 0 ? get16(boot + 19) : get32(boot + 32);
        layout_.fat_sectors = static_cast<std::uint16_t>(get16(boot + 22));
        if (static_cast<std::uint64_t>(layout_.sectors) * kSectorBytes > size_ ||
            layout_.sectors <= layout_.data_start())
            return fail("the parameter block gives more sectors than the disk holds");
        fat16_ = layout_.fat16();
        fat_.resize(static_cast<std::size_t>(layout_.fat_sectors) * kSectorBytes);
        if (!read_at(descriptor_,
                     offset_ + static_cast<std::uint64_t>(layout_.reserved_sectors) * kSectorBytes,
                     fat_.data(), fat_.size()))
            return fail("the FAT cannot be read");
        if (free_count != nullptr) {
            *free_count = 0;
            for (std::uint32_t cluster = 2; cluster < layout_.clusters() + 2; ++cluster)
                if (in_fat(cluster) && next_cluster(cluster) == 0) ++*free_count;
            return true;
        }
        std::vector<std::uint8_t> root(static_cast<std::size_t>(layout_.root_sectors()) *
                                       kSectorBytes);
        std::uint64_t root_at =
            offset_ + (layout_.reserved_sectors +
                       static_cast<std::uint64_t>(layout_.fat_count) * layout_.fat_sectors) *
                          kSectorBytes;
        if (!read_at(descriptor_, root_at, root.data(), root.size()))
            return fail("the root folder cannot be read");
        return read_folder(root, "", 0);
    }

  private:
    bool fail(const std::string& why) {
        *error_ = why;
        return false;
    }

    bool in_fat(std::uint32_t cluster) const {
        std::size_t at = fat16_ ? static_cast<std::size_t>(cluster) * 2
                                : static_cast<std::size_t>(cluster) * 3 / 2;
        return at + 2 <= fat_.size();
    }

    std::uint32_t next_cluster(std::uint32_t cluster) const {
        if (fat16_) return get16(&fat_[static_cast<std::size_t>(cluster) * 2]);
        std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
        std::uint32_t pair = get16(&fat_[at]);
        return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }

    // The clusters of a chain, or false when it leaves the disk, meets a free cluster or
    // one already taken.
    bool chain(std::uint32_t first, const std::string& path, std::vector<std::uint32_t>* out) {
        std::uint32_t end = fat16_ ? 0xFFF8 : 0xFF8;
        std::uint32_t last = layout_.clusters() + 1;
        for (std::uint32_t cluster = first; cluster < end; cluster = next_cluster(cluster)) {
            if (cluster < 2 || cluster > last || !in_fat(cluster) || !seen_.insert(cluster).second)
                return fail(path + ": its cluster chain is broken");
            out->push_back(cluster);
        }
        return true;
    }

    bool read_clusters(const std::vector<std::uint32_t>& clusters, std::uint64_t bytes,
                       std::vector<std::uint8_t>* data, const std::string& path) {
        std::uint64_t cluster_bytes = layout_.cluster_bytes();
        data->resize(static_cast<std::size_t>(bytes));
        std::uint64_t done = 0;
        for (std::uint32_t cluster : clusters) {
            if (done >= bytes) break;
            std::uint64_t part = std::min(cluster_bytes, bytes - done);
            std::uint64_t at =
                offset_ + (layout_.data_start() +
                           static_cast<std::uint64_t>(cluster - 2) * layout_.cluster_sectors) *
                              kSectorBytes;
            if (!read_at(descriptor_, at, data->data() + done, static_cast<std::size_t>(part)))
                return fail(path + ": cannot be read");
            done += part;
        }
        return true;
    }

    bool read_folder(const std::vector<std::uint8_t>& bytes, const std::string& prefix, int depth) {
        if (depth > kMaxDepth) return fail(prefix + ": folders nested too deep");
        for (std::size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
            const std::uint8_t* raw = &bytes[at];
            if (raw[0] == 0x00) break;
            if (raw[0] == 0xE5 || raw[0] == '.') continue;
            std::uint8_t attributes = raw[11];
            if ((attributes & kLongNameAttributes) == kLongNameAttributes ||
                (attributes & kAttributeVolume) != 0)
                continue;
            runner::DriveEntry entry;
            entry.path = prefix + name_of_field(raw);
            entry.attributes = attributes;
            entry.dos_time = static_cast<std::uint16_t>(get16(raw + 22));
            entry.dos_date = static_cast<std::uint16_t>(get16(raw + 24));
            entry.directory = (attributes & kAttributeDirectory) != 0;
            std::uint32_t first = get16(raw + 26);
            std::uint32_t size = get32(raw + 28);
            std::vector<std::uint32_t> clusters;
            if (first != 0 && !chain(first, entry.path, &clusters)) return false;
            if (entry.directory) {
                // DOS's folders stop at 65,536 entries.
                if (static_cast<std::uint64_t>(clusters.size()) * layout_.cluster_bytes() >
                    kMaxFolderBytes)
                    return fail(entry.path + ": a folder larger than DOS makes one");
                std::vector<std::uint8_t> below;
                if (!read_clusters(
                        clusters,
                        static_cast<std::uint64_t>(clusters.size()) * layout_.cluster_bytes(),
                        &below, entry.path))
                    return false;
                std::string path = entry.path;
                contents_->push_back(std::move(entry));
                if (!read_folder(below, path + "\\", depth + 1)) return false;
                continue;
            }
            if (static_cast<std::uint64_t>(clusters.size()) * layout_.cluster_bytes() < size)
                return fail(entry.path + ": its size is more than its clusters hold");
            if (!read_clusters(clusters, size, &entry.data, entry.path)) return false;
            contents_->push_back(std::move(entry));
        }
        return true;
    }

    int descriptor_;
    std::uint64_t offset_;
    std::uint64_t size_;
    runner::DriveContents* contents_;
    std::string* error_;
    Layout layout_;
    bool fat16_ = false;
    std::vector<std::uint8_t> fat_;
    std::set<std::uint32_t> seen_;
};

}  // namespace

bool read_volume(int descriptor, std::uint64_t offset, std::uint64_t size,
                 runner::DriveContents* contents, std::string* error) {
    contents->clear();
    return VolumeReader(descriptor, offset, size, contents, error).read();
}

bool free_clusters(int descriptor, std::uint64_t offset, std::uint64_t size, std::uint32_t* count,
                   std::string* error) {
    runner::DriveContents unused;
    return VolumeReader(descriptor, offset, size, &unused, error).read(count);
}

DiskPlan plan_disk(const std::vector<Layout>& volumes) {
    DiskPlan plan;
    std::uint32_t at = 0;
    for (const Layout& volume : volumes) {
        plan.volume_starts.push_back(at + kVolumeLead);
        at += kVolumeLead + volume.sectors;
    }
    plan.sectors = at;
    return plan;
}

bool write_partition_tables(int descriptor, const std::vector<Layout>& volumes,
                            const DiskPlan& plan, std::string* error) {
    if (volumes.empty()) return true;
    std::vector<std::uint8_t> sector(kSectorBytes, 0);
    // The master boot record's code only hands back to the BIOS: these disks are not booted.
    sector[0] = 0xCD;
    sector[1] = 0x18;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    put_partition(&sector[446], true, partition_type(volumes[0]), plan.volume_starts[0],
                  volumes[0].sectors, plan.volume_starts[0]);
    std::uint32_t extended_start = plan.volume_starts[0] + volumes[0].sectors;
    if (volumes.size() > 1)
        put_partition(&sector[462], false, kPartitionExtended, extended_start,
                      plan.sectors - extended_start, extended_start);
    auto fail = [&](const char* what) {
        *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (!write_at(descriptor, 0, sector.data(), sector.size())) return fail("the partition table");
    // Each logical drive's table: the drive (relative to its table), then the next table
    // (relative to the extended partition).
    for (std::size_t index = 1; index < volumes.size(); ++index) {
        std::uint32_t table = plan.volume_starts[index] - kVolumeLead;
        std::fill(sector.begin(), sector.end(), 0);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        put_partition(&sector[446], false, partition_type(volumes[index]),
                      plan.volume_starts[index], volumes[index].sectors, kVolumeLead);
        if (index + 1 < volumes.size()) {
            std::uint32_t following = plan.volume_starts[index + 1] - kVolumeLead;
            put_partition(&sector[462], false, kPartitionExtended, following,
                          kVolumeLead + volumes[index + 1].sectors, following - extended_start);
        }
        if (!write_at(descriptor, static_cast<std::uint64_t>(table) * kSectorBytes, sector.data(),
                      sector.size()))
            return fail("a logical drive's table");
    }
    return true;
}

bool volume_starts(int descriptor, std::vector<std::uint32_t>* starts, std::string* error) {
    starts->clear();
    std::uint8_t sector[kSectorBytes];
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (!read_at(descriptor, 0, sector, kSectorBytes) || sector[510] != 0x55 || sector[511] != 0xAA)
        return fail("the disk holds no partition table");
    auto is_fat = [](std::uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06; };
    std::uint32_t extended = 0;
    for (int index = 0; index < 4; ++index) {
        const std::uint8_t* entry = sector + 446 + index * 16;
        if (is_fat(entry[4]) && starts->empty()) starts->push_back(get32(entry + 8));
        if (entry[4] == kPartitionExtended && extended == 0) extended = get32(entry + 8);
    }
    if (starts->empty()) return fail("the partition table holds no FAT partition");
    std::uint32_t table = extended;
    for (int count = 0; table != 0; ++count) {
        if (count > 24 ||
            !read_at(descriptor, static_cast<std::uint64_t>(table) * kSectorBytes, sector,
                     kSectorBytes) ||
            sector[510] != 0x55 || sector[511] != 0xAA)
            return fail("a logical drive's table is broken");
        if (is_fat(sector[446 + 4])) starts->push_back(table + get32(sector + 446 + 8));
        table = sector[462 + 4] == kPartitionExtended ? extended + get32(sector + 462 + 8) : 0;
    }
    return true;
}

}  // namespace fat
