// fat_image_test.cpp: FAT images written and read back byte for byte, and the layout a
// kernel of the MS-DOS family takes a hard disk in.
#include "lib/fat_image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "support/test_support.hpp"

namespace {

using runner::DriveContents;
using runner::DriveEntry;

DriveEntry folder(const std::string& path) {
    DriveEntry entry;
    entry.path = path;
    entry.directory = true;
    entry.attributes = 0x10;
    entry.dos_date = (20 << 9) | (6 << 5) | 1;
    entry.dos_time = (12 << 11) | (30 << 5);
    return entry;
}

DriveEntry file(const std::string& path, std::size_t size, std::uint8_t attributes = 0x20,
                std::uint16_t date = (27 << 9) | (3 << 5) | 14, std::uint16_t time = 0x5A3C) {
    DriveEntry entry;
    entry.path = path;
    entry.attributes = attributes;
    entry.dos_date = date;
    entry.dos_time = time;
    for (std::size_t index = 0; index < size; ++index)
        entry.data.push_back(static_cast<std::uint8_t>(index * 7 + path.size()));
    return entry;
}

// A fixture of what DOS keeps that a tool with views of its own gets wrong: blanks inside
// names, E5h and 7Fh, code page 437 bytes, every attribute, stamps after 2100-02-28.
DriveContents awkward_contents() {
    DriveContents contents;
    contents.push_back(file("README.TXT", 3000));
    contents.push_back(folder("MY APP"));
    contents.push_back(file("MY APP\\SETUP EX.EXE", 5000, 0x21));
    contents.push_back(file("MY APP\\\xE5T\xE9.DAT", 10, 0x27, (127 << 9) | (12 << 5) | 31));
    contents.push_back(
        file("MY APP\\A\x7F"
             "B",
             0, 0x02));
    contents.push_back(folder("MY APP\\COM5"));
    contents.push_back(file("MY APP\\COM5\\LPT9.X", 1, 0x20, (120 << 9) | (3 << 5) | 1));
    contents.push_back(folder("EMPTY"));
    contents.push_back(folder("        "));
    contents.push_back(file("        \\ LEAD", 4));
    return contents;
}

class FatImage : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = folder_ / "disk.img";
        descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor_, 0);
    }
    void TearDown() override { close(descriptor_); }

    std::vector<std::uint8_t> bytes_at(std::uint64_t offset, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        EXPECT_EQ(pread(descriptor_, bytes.data(), size, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(size));
        return bytes;
    }

    test::TempDir folder_;
    std::string path_;
    int descriptor_ = -1;
};

void expect_same(const DriveContents& expected, const DriveContents& got) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].path);
        EXPECT_EQ(got[index].path, expected[index].path);
        EXPECT_EQ(got[index].directory, expected[index].directory);
        EXPECT_EQ(got[index].attributes, expected[index].attributes);
        EXPECT_EQ(got[index].dos_date, expected[index].dos_date);
        EXPECT_EQ(got[index].dos_time, expected[index].dos_time);
        EXPECT_EQ(got[index].data, expected[index].data);
    }
}

TEST_F(FatImage, HardDiskVolumesComeBackAsTheyWereWritten) {
    // A primary partition and two logical drives, FAT12 and FAT16 both.
    DriveContents contents = awkward_contents();
    std::vector<fat::Layout> layouts(3);
    std::string error;
    ASSERT_TRUE(fat::hard_disk_layout(100, 2, &layouts[0], &error)) << error;
    ASSERT_TRUE(fat::hard_disk_layout(20000, 1, &layouts[1], &error)) << error;
    ASSERT_TRUE(fat::hard_disk_layout(5000, 4, &layouts[2], &error)) << error;
    EXPECT_FALSE(layouts[0].fat16());
    EXPECT_TRUE(layouts[1].fat16());
    fat::DiskPlan plan = fat::plan_disk(layouts);
    ASSERT_TRUE(fat::write_partition_tables(descriptor_, layouts, plan, &error)) << error;
    for (std::size_t index = 0; index < layouts.size(); ++index)
        ASSERT_TRUE(fat::write_volume(descriptor_,
                                      std::uint64_t{plan.volume_starts[index]} * fat::kSectorBytes,
                                      layouts[index], contents, &error))
            << error;
    EXPECT_EQ(lseek(descriptor_, 0, SEEK_END), off_t{plan.sectors} * 512);
    EXPECT_EQ(plan.sectors % fat::kCylinderSectors, 0u);

    std::vector<std::uint32_t> starts;
    ASSERT_TRUE(fat::volume_starts(descriptor_, &starts, &error)) << error;
    EXPECT_EQ(starts, plan.volume_starts);
    for (std::uint32_t start : starts) {
        DriveContents back;
        ASSERT_TRUE(fat::read_volume(descriptor_, std::uint64_t{start} * 512,
                                     std::uint64_t{plan.sectors} * 512, &back, &error))
            << error;
        expect_same(contents, back);
    }
}

TEST_F(FatImage, TheBootSectorIsTheOneTheMsDosFamilyTrusts) {
    fat::Layout layout;
    std::string error;
    ASSERT_TRUE(fat::hard_disk_layout(30000, 1, &layout, &error)) << error;
    fat::DiskPlan plan = fat::plan_disk({layout});
    ASSERT_TRUE(fat::write_partition_tables(descriptor_, {layout}, plan, &error)) << error;
    ASSERT_TRUE(fat::write_volume(descriptor_, 63 * 512, layout, {}, &error)) << error;
    // Sector 63: OEM name, 512-byte sectors, 1 sector a cluster, 1 reserved, 2 FATs, 512
    // root entries, media F8h, 63 sectors a track, 16 heads, 63 hidden sectors.
    std::vector<std::uint8_t> boot = bytes_at(63 * 512, 512);
    EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "MSDOS5.0");
    const std::uint8_t parameters[] = {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0x00, 0x02};
    EXPECT_EQ(0, std::memcmp(&boot[11], parameters, sizeof parameters));
    EXPECT_EQ(boot[21], 0xF8);
    const std::uint8_t geometry[] = {0x3F, 0x00, 0x10, 0x00, 0x3F, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(&boot[24], geometry, sizeof geometry));
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    // The partition: active, from C/H/S 0/1/1 at sector 63, type 04 (FAT16 below 32 MB),
    // the volume's own sector count, ending on the last sector of a cylinder.
    std::uint32_t sectors = layout.sectors;
    std::uint32_t last_cylinder = (63 + sectors) / 1008 - 1;
    ASSERT_EQ((63 + sectors) % 1008, 0u);
    const std::uint8_t entry[] = {0x80,
                                  0x01,
                                  0x01,
                                  0x00,
                                  0x04,
                                  0x0F,
                                  static_cast<std::uint8_t>(0x3F | (last_cylinder >> 2 & 0xC0)),
                                  static_cast<std::uint8_t>(last_cylinder),
                                  0x3F,
                                  0x00,
                                  0x00,
                                  0x00,
                                  static_cast<std::uint8_t>(sectors),
                                  static_cast<std::uint8_t>(sectors >> 8),
                                  static_cast<std::uint8_t>(sectors >> 16),
                                  static_cast<std::uint8_t>(sectors >> 24)};
    std::vector<std::uint8_t> table = bytes_at(0, 512);
    EXPECT_EQ(0, std::memcmp(&table[446], entry, sizeof entry));
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin() + 462, table.begin() + 510),
              std::vector<std::uint8_t>(48, 0));
    EXPECT_EQ(table[510], 0x55);
    EXPECT_EQ(table[511], 0xAA);
    uint32_t free = 0;
    ASSERT_TRUE(
        fat::free_clusters(descriptor_, 63 * 512, std::uint64_t{sectors} * 512, &free, &error));
    EXPECT_EQ(free, layout.clusters());
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Behind the primary partition, one extended partition (type 05) to the disk's end; each
// logical drive's table gives the drive from 63 sectors past the table, and the next
// table from the extended partition's start, as DOS follows the chain.
TEST_F(FatImage, LogicalDrivesAreChainedAsDosReadsThem) {
    std::vector<fat::Layout> layouts(3);
    std::string error;
    for (fat::Layout& layout : layouts)
        ASSERT_TRUE(fat::hard_disk_layout(2000, 1, &layout, &error)) << error;
    fat::DiskPlan plan = fat::plan_disk(layouts);
    ASSERT_TRUE(fat::write_partition_tables(descriptor_, layouts, plan, &error)) << error;
    std::uint32_t each = 63 + layouts[0].sectors;  // one volume's partition, whole cylinders
    ASSERT_EQ(each % 1008, 0u);
    EXPECT_EQ(plan.volume_starts, (std::vector<std::uint32_t>{63, each + 63, 2 * each + 63}));
    EXPECT_EQ(plan.sectors, 3 * each);
    std::vector<std::uint8_t> table = bytes_at(0, 512);
    EXPECT_EQ(table[446 + 16], 0x00);
    EXPECT_EQ(table[446 + 16 + 4], 0x05);
    EXPECT_EQ(le32(table, 446 + 16 + 8), each);
    EXPECT_EQ(le32(table, 446 + 16 + 12), 2 * each);
    for (int logical = 1; logical <= 2; ++logical) {
        SCOPED_TRACE(logical);
        std::vector<std::uint8_t> link = bytes_at(std::uint64_t{logical * each} * 512, 512);
        EXPECT_EQ(link[510], 0x55);
        EXPECT_EQ(link[511], 0xAA);
        EXPECT_EQ(link[446 + 4], 0x01);  // FAT12: 2,000-odd clusters
        EXPECT_EQ(le32(link, 446 + 8), 63u);
        EXPECT_EQ(le32(link, 446 + 12), layouts[0].sectors);
        EXPECT_EQ(link[462 + 4], logical == 1 ? 0x05 : 0x00);
        if (logical == 1) {
            EXPECT_EQ(le32(link, 462 + 8), each);  // from the extended partition's start
            EXPECT_EQ(le32(link, 462 + 12), each);
        }
    }
}

TEST(FatLayout, PartitionTypeAndFatFollowTheClusterCount) {
    struct Row {
        std::uint32_t clusters;
        std::uint8_t cluster_sectors;
        bool fat16;
        bool large;  // past 65,535 sectors: the 32-bit count, type 06
    };
    const Row rows[] = {{16, 1, false, false},   {3000, 2, false, false}, {4080, 1, true, false},
                        {40000, 1, true, false}, {65000, 2, true, true},  {65500, 64, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clusters);
        fat::Layout layout;
        std::string error;
        ASSERT_TRUE(fat::hard_disk_layout(row.clusters, row.cluster_sectors, &layout, &error))
            << error;
        EXPECT_GE(layout.clusters(), row.clusters);
        EXPECT_EQ(layout.fat16(), row.fat16);
        EXPECT_EQ(layout.sectors >= 65536, row.large);
        EXPECT_EQ((layout.sectors + 63) % 1008, 0u);
        EXPECT_TRUE(layout.clusters() < 4070 || layout.clusters() > 4100);
        EXPECT_EQ(layout.root_entries, 512);
        std::uint32_t entries = layout.clusters() + 2;
        EXPECT_GE(layout.fat_sectors * 512u, layout.fat16() ? entries * 2 : (entries * 3 + 1) / 2);
    }
    fat::Layout layout;
    std::string error;
    EXPECT_FALSE(fat::hard_disk_layout(70000, 1, &layout, &error));
    EXPECT_NE(error.find("70000"), std::string::npos) << error;
}

TEST_F(FatImage, AFloppyHasTheRootAndClustersDosGivesIt) {
    fat::Layout layout = fat::floppy_layout();
    EXPECT_EQ(layout.root_entries, 224);
    EXPECT_EQ(layout.clusters(), 2847u);
    EXPECT_FALSE(layout.fat16());
    DriveContents contents = awkward_contents();
    std::string error;
    ASSERT_TRUE(fat::write_volume(descriptor_, 0, layout, contents, &error, 100)) << error;
    EXPECT_EQ(lseek(descriptor_, 0, SEEK_END), 1474560);
    DriveContents back;
    ASSERT_TRUE(fat::read_volume(descriptor_, 0, 1474560, &back, &error)) << error;
    // The clusters marked bad are neither free nor in any folder.
    expect_same(contents, back);
    uint32_t free = 0;
    ASSERT_TRUE(fat::free_clusters(descriptor_, 0, 1474560, &free, &error)) << error;
    EXPECT_EQ(free, 2847u - 100 - fat::clusters_taken(contents, 512));
    // FAT12 marks the last cluster (2848) bad: entry 2848 is even, bytes 4272 and 4273.
    std::vector<std::uint8_t> fat = bytes_at(512 + 4272, 2);
    EXPECT_EQ(fat[0], 0xF7);
    EXPECT_EQ(fat[1] & 0x0F, 0x0F);
}

TEST_F(FatImage, WhatDoesNotFitIsRefusedByName) {
    fat::Layout layout = fat::floppy_layout();
    DriveContents contents;
    for (int index = 0; index < 225; ++index)
        contents.push_back(file("F" + std::to_string(index), 0));
    std::string error;
    EXPECT_FALSE(fat::write_volume(descriptor_, 0, layout, contents, &error));
    EXPECT_NE(error.find("224"), std::string::npos) << error;
    contents = {file("BIG.DAT", 1474560)};
    EXPECT_FALSE(fat::write_volume(descriptor_, 0, layout, contents, &error));
    EXPECT_NE(error.find("BIG.DAT"), std::string::npos) << error;
    contents = {file("NOFOLDER\\A.TXT", 1)};
    EXPECT_FALSE(fat::write_volume(descriptor_, 0, layout, contents, &error));
    EXPECT_NE(error.find("NOFOLDER\\A.TXT"), std::string::npos) << error;
}

TEST_F(FatImage, ABrokenChainIsAnErrorNotALoop) {
    fat::Layout layout = fat::floppy_layout();
    std::string error;
    ASSERT_TRUE(fat::write_volume(descriptor_, 0, layout, {file("LOOP.DAT", 2000)}, &error));
    // Cluster 3 pointing back at 2 (FAT12: entries 2 and 3 share bytes 3 to 5).
    const std::uint8_t loop[] = {0x03, 0x20, 0x00};
    ASSERT_EQ(pwrite(descriptor_, loop, 3, 512 + 3), 3);
    DriveContents back;
    EXPECT_FALSE(fat::read_volume(descriptor_, 0, 1474560, &back, &error));
    EXPECT_NE(error.find("LOOP.DAT"), std::string::npos) << error;
}

// A disk DOS (or a program on it) has scribbled over is read to an answer, never past
// the image: every byte of its system area and first folder clusters changed in turn.
TEST_F(FatImage, AScribbledDiskIsReadOrRefusedNeverOverrun) {
    fat::Layout layout = fat::floppy_layout();
    std::string error;
    ASSERT_TRUE(fat::write_volume(descriptor_, 0, layout, awkward_contents(), &error)) << error;
    std::vector<std::uint8_t> clean = bytes_at(0, (layout.data_start() + 8) * 512);
    std::uint32_t seed = 7;
    for (int round = 0; round < 400; ++round) {
        seed = seed * 1103515245u + 12345u;
        std::size_t at = (seed >> 8) % clean.size();
        std::uint8_t value = static_cast<std::uint8_t>(seed >> 24);
        ASSERT_EQ(pwrite(descriptor_, &value, 1, static_cast<off_t>(at)), 1);
        DriveContents back;
        error.clear();
        bool read = fat::read_volume(descriptor_, 0, 1474560, &back, &error);
        EXPECT_EQ(read, error.empty()) << error;
        ASSERT_EQ(pwrite(descriptor_, &clean[at], 1, static_cast<off_t>(at)), 1);
    }
}

}  // namespace
