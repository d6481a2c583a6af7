// previous_test.cpp: check_previous_install on revision tables against files in the target:
// the group walk, the revision name, and that content is read only when the length fits.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/extract_support.hpp"
#include "driver/previous.hpp"
#include "payload/transfer_buffer.hpp"

namespace {

using extract_test::Installation;

// Bit by bit, independent of the table-driven code under test.
uint32_t reference_crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

struct Entry {
    uint32_t size = 0;
    uint32_t crc = 0;
    std::string name;  // up to 13 bytes; 13 leave no NUL
    uint8_t marker = 0;
};
Entry header(const std::string& name, uint8_t marker = 1) {
    return {0xDEADBEEF, 0x12345678, name, marker};
}
Entry file(const std::string& name, const std::string& content) {
    return {static_cast<uint32_t>(content.size()), reference_crc32(content), name, 0};
}

// The table as the loader leaves it in memory: 22-byte little-endian entries back to back.
class Table {
  public:
    explicit Table(const std::vector<Entry>& entries) : bytes_(entries.size() * 22 + 1, 0) {
        for (size_t index = 0; index < entries.size(); ++index) {
            uint8_t* entry = bytes_.data() + index * 22;
            store_u32le(entry + revision_entry::size, entries[index].size);
            store_u32le(entry + revision_entry::crc, entries[index].crc);
            std::memcpy(entry + revision_entry::name, entries[index].name.data(),
                        std::min<size_t>(entries[index].name.size(), kNameBytes));
            entry[revision_entry::marker] = entries[index].marker;
        }
        bytes_.pop_back();  // the extra byte only keeps an empty table's pointer valid
        count_ = static_cast<int16_t>(entries.size());
    }
    bool check() {
        FarBlock block = far_from_near(bytes_.data(), static_cast<uint16_t>(bytes_.size()));
        return check_previous_install(block, count_, name_, sizeof name_);
    }
    // The name the last check handed back; "UNKNOWN", as a run begins, until one does.
    char* name() { return name_; }

  private:
    std::vector<uint8_t> bytes_;
    int16_t count_ = 0;
    char name_[kRevisionNameBytes] = "UNKNOWN";
};

// A target with files in it, the revision name reset, the transfer buffer filled with a
// canary that no test file holds.
class Target {
  public:
    explicit Target(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files)
            test::write_file(installation_.target() + "/" + name, content);
        host::begin_run(host::RunSettings{});
        reset_install_state();
        std::memset(g_transfer_buffer, 0xA5, kTransferBufferBytes);
    }
    std::string path(const std::string& name) const { return installation_.target() + "/" + name; }
    std::string outside(const std::string& name) const { return installation_.root() + "/" + name; }
    static bool transfer_buffer_untouched() {
        for (uint8_t byte : g_transfer_buffer)
            if (byte != 0xA5) return false;
        return true;
    }
    static std::string transfer_buffer_start(size_t count) {
        return std::string(reinterpret_cast<const char*>(g_transfer_buffer), count);
    }

  private:
    Installation installation_;
};

struct WalkCase {
    const char* label;
    std::map<std::string, std::string> files;
    std::vector<Entry> table;
    bool found;
    const char* revision_name;
};

TEST(PreviousInstall, GroupWalk) {
    const std::string alpha = "alpha version file";
    const std::string beta = "beta, another file";
    const std::string gamma = "gamma\r\n";
    const std::vector<WalkCase> cases = {
        {"one group, file present",
         {{"A.TXT", alpha}},
         {header("Version 1"), file("A.TXT", alpha)},
         true,
         "Version 1"},
        {"one byte changed, same length",
         {{"A.TXT", "alpha versiom file"}},
         {header("Version 1"), file("A.TXT", alpha)},
         false,
         "Version 1"},
        {"one byte longer",
         {{"A.TXT", alpha + "!"}},
         {header("Version 1"), file("A.TXT", alpha)},
         false,
         "Version 1"},
        {"one byte shorter",
         {{"A.TXT", alpha.substr(1)}},
         {header("Version 1"), file("A.TXT", alpha)},
         false,
         "Version 1"},
        {"file absent", {}, {header("Version 1"), file("A.TXT", alpha)}, false, "Version 1"},
        {"two groups, the first absent",
         {{"B.TXT", beta}},
         {header("V1"), file("A.TXT", alpha), header("V2"), file("B.TXT", beta)},
         true,
         "V2"},
        {"two groups both present: the first wins",
         {{"A.TXT", alpha}, {"B.TXT", beta}},
         {header("V1"), file("A.TXT", alpha), header("V2"), file("B.TXT", beta)},
         true,
         "V1"},
        {"three files all present",
         {{"A.TXT", alpha}, {"B.TXT", beta}, {"C.TXT", gamma}},
         {header("V1"), file("A.TXT", alpha), file("B.TXT", beta), file("C.TXT", gamma)},
         true,
         "V1"},
        {"second of three wrong",
         {{"A.TXT", alpha}, {"B.TXT", "beta. another file"}, {"C.TXT", gamma}},
         {header("V1"), file("A.TXT", alpha), file("B.TXT", beta), file("C.TXT", gamma)},
         false,
         "V1"},
        {"second of three wrong, the next group tried",
         {{"A.TXT", alpha}, {"C.TXT", gamma}},
         {header("V1"), file("A.TXT", alpha), file("B.TXT", beta), file("C.TXT", gamma),
          header("V2"), file("C.TXT", gamma)},
         true,
         "V2"},
        {"marker 2 after a complete group opens the next",
         {{"A.TXT", alpha}, {"B.TXT", beta}},
         {header("V1"), file("A.TXT", alpha), header("V2", 2), file("B.TXT", beta)},
         true,
         "V2"},
        {"marker 2 after a complete group, its own files absent",
         {{"A.TXT", alpha}},
         {header("V1"), file("A.TXT", alpha), header("V2", 2), file("B.TXT", beta)},
         false,
         "V2"},
        {"marker 1 after a complete group ends it found",
         {{"A.TXT", alpha}},
         {header("V1"), file("A.TXT", alpha), header("V2"), file("B.TXT", beta)},
         true,
         "V1"},
        // Any nonzero marker opens a group: a mismatch passes over the rest of its group
        // and stops at such a header, not only at one with marker 1.
        {"first group absent, a header with marker 3 opens the next",
         {{"B.TXT", beta}},
         {header("V1"), file("A.TXT", alpha), header("V3", 3), file("B.TXT", beta)},
         true,
         "V3"},
        {"a header with marker 255 after a complete group opens the next",
         {{"A.TXT", alpha}, {"B.TXT", beta}},
         {header("V1"), file("A.TXT", alpha), header("VFF", 255), file("B.TXT", beta),
          file("A.TXT", alpha)},
         true,
         "VFF"},
        {"first entry with marker 0 still opens a group",
         {{"A.TXT", alpha}},
         {header("FIRST", 0), file("A.TXT", alpha)},
         true,
         "FIRST"},
        {"a group without files is never found",
         {{"A.TXT", alpha}},
         {header("EMPTY"), header("V2"), file("A.TXT", alpha)},
         true,
         "V2"},
        {"only headers", {}, {header("V1"), header("V2"), header("V3")}, false, "V3"},
        {"no table", {{"A.TXT", alpha}}, {}, false, "UNKNOWN"},
        {"names match whatever their case",
         {{"a.txt", alpha}},
         {header("V1"), file("A.TXT", alpha)},
         true,
         "V1"},
        {"an empty file of size 0 and CRC 0",
         {{"EMPTY.DAT", ""}},
         {header("V1"), file("EMPTY.DAT", "")},
         true,
         "V1"},
        {"a 13-byte group name without its NUL",
         {{"A.TXT", alpha}},
         {header("ABCDEFGHIJKLM"), file("A.TXT", alpha)},
         true,
         "ABCDEFGHIJKLM"},
        {"a 13-byte file name without its NUL",
         {{"ABCDEFGH.TXT", alpha}},
         {header("V1"), file("ABCDEFGH.TXTX", alpha)},
         false,
         "V1"},
        {"a drive in the name",
         {{"A.TXT", alpha}},
         {header("V1"), file("C:A.TXT", alpha)},
         false,
         "V1"},
        {"a path in the name",
         {{"A.TXT", alpha}},
         {header("V1"), file(".\\A.TXT", alpha)},
         false,
         "V1"},
        {"a device name", {}, {header("V1"), file("NUL", "")}, false, "V1"},
    };
    for (const WalkCase& each : cases) {
        SCOPED_TRACE(each.label);
        Target target(each.files);
        Table table(each.table);
        EXPECT_EQ(table.check(), each.found);
        EXPECT_STREQ(table.name(), each.revision_name);
    }
}

// Content is read only for a file of the right length: a file one byte longer leaves the
// transfer buffer, through which every CRC-32 reads, untouched.
TEST(PreviousInstall, AFileOfAnotherLengthIsNeverRead) {
    const std::string content(3000, 'x');
    {
        Target target({{"A.TXT", content + "y"}});
        EXPECT_FALSE(Table({header("V1"), file("A.TXT", content)}).check());
        EXPECT_TRUE(Target::transfer_buffer_untouched());
    }
    {
        // The same with the right length but one byte changed: read, and refused.
        Target target({{"A.TXT", content.substr(1) + "y"}});
        EXPECT_FALSE(Table({header("V1"), file("A.TXT", content)}).check());
        EXPECT_EQ(Target::transfer_buffer_start(3), "xxx");
    }
}

// The walk stops at the first mismatch: after the second of three files differs, the last
// content read is the second file's, though the third has the right length.
TEST(PreviousInstall, AMismatchAbandonsTheRestOfTheGroup) {
    Target target({{"A.TXT", "first file"}, {"B.TXT", "other file"}, {"C.TXT", "third file"}});
    EXPECT_FALSE(Table({header("V1"), file("A.TXT", "first file"), file("B.TXT", "second fil"),
                        file("C.TXT", "third file")})
                     .check());
    EXPECT_EQ(Target::transfer_buffer_start(10), "other file");
}

// A name that leaves the target is refused before any open, even when the file it names
// outside matches.
TEST(PreviousInstall, NamesOutsideTheTargetAreMismatches) {
    Target target({});
    test::write_file(target.outside("A.TXT"), "outside");
    EXPECT_FALSE(Table({header("V1"), file("..\\A.TXT", "outside")}).check());
    EXPECT_TRUE(Target::transfer_buffer_untouched());
}

TEST(PreviousInstall, ADirectoryOfTheNameIsAMismatch) {
    Target target({});
    std::filesystem::create_directory(target.path("A.TXT"));
    EXPECT_FALSE(Table({header("V1"), file("A.TXT", "")}).check());
}

// "norev", Enter and the same directory again: the same answer, from the files as they are
// now (nothing is remembered between checks), and the name written again.
TEST(PreviousInstall, ARepeatedCheckTestsEveryFileAgain) {
    Target target({{"A.TXT", "alpha"}, {"B.TXT", "betb"}});
    Table table({header("V1"), file("A.TXT", "alpha"), file("B.TXT", "beta"), header("V2"),
                 file("C.TXT", "gamma")});
    EXPECT_FALSE(table.check());
    EXPECT_STREQ(table.name(), "V2");
    std::memcpy(table.name(), "changed", 8);
    EXPECT_FALSE(table.check());
    EXPECT_STREQ(table.name(), "V2");
    test::write_file(target.path("B.TXT"), "beta");
    EXPECT_TRUE(table.check());
    EXPECT_STREQ(table.name(), "V1");
}

// The check only reads: contents and time stamps of the files stay as they were.
TEST(PreviousInstall, NothingInTheTargetChanges) {
    Target target({{"A.TXT", "alpha"}, {"B.TXT", "beta"}});
    auto before = std::filesystem::last_write_time(target.path("A.TXT"));
    EXPECT_TRUE(Table({header("V1"), file("A.TXT", "alpha"), file("B.TXT", "beta")}).check());
    EXPECT_EQ(std::filesystem::last_write_time(target.path("A.TXT")), before);
    EXPECT_EQ(extract_test::files_in(target.path("")),
              (std::map<std::string, std::string>{{"A.TXT", "alpha"}, {"B.TXT", "beta"}}));
}

}  // namespace
