// no_kernel_test.cpp: the source tree holds no DOS kernel, the user brings one
// (docs/dos.md), and the kernel lookup finds what a user's folders hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/dos_kernel.hpp"
#include "support/test_support.hpp"

namespace {

const char* const kKernelFileNames[] = {"KERNEL.SYS", "IO.SYS",     "MSDOS.SYS",
                                        "IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"};
const uint64_t kFloppyBytes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};

std::string upper(std::string text) {
    for (char& each : text)
        each = static_cast<char>(std::toupper(static_cast<unsigned char>(each)));
    return text;
}

// A DOS boot sector: a jump, then (a BPB and) code, ending in 55h AAh.
bool is_boot_sector(const std::string& bytes) {
    if (bytes.size() < 512) return false;
    uint8_t first = static_cast<uint8_t>(bytes[0]);
    bool jump = first == 0xE9 || (first == 0xEB && static_cast<uint8_t>(bytes[2]) == 0x90);
    return jump && static_cast<uint8_t>(bytes[510]) == 0x55 &&
           static_cast<uint8_t>(bytes[511]) == 0xAA;
}

// Why a file is taken for a kernel's, or empty.
std::string kernel_file_reason(const std::filesystem::path& path) {
    std::string name = upper(path.filename().string());
    if (std::find(std::begin(kKernelFileNames), std::end(kKernelFileNames), name) !=
        std::end(kKernelFileNames))
        return "named as a DOS system file";
    std::error_code failure;
    uint64_t size = std::filesystem::file_size(path, failure);
    if (failure) return "";
    bool floppy_sized =
        std::find(std::begin(kFloppyBytes), std::end(kFloppyBytes), size) != std::end(kFloppyBytes);
    if (size != 512 && !floppy_sized) return "";
    std::string head = test::read_file(path.string()).substr(0, 512);
    if (!is_boot_sector(head)) return "";
    return size == 512 ? "a DOS boot sector" : "a bootable floppy image";
}

// The files below root taken for a kernel's, build trees and git's own folder left out.
std::vector<std::string> kernel_files_below(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::filesystem::recursive_directory_iterator walk(root), end;
    for (; walk != end; ++walk) {
        std::string name = walk->path().filename().string();
        if (walk->is_directory() && walk.depth() == 0 &&
            (name.rfind("build", 0) == 0 || name == ".git")) {
            walk.disable_recursion_pending();
            continue;
        }
        if (!walk->is_regular_file() || walk->is_symlink()) continue;
        std::string reason = kernel_file_reason(walk->path());
        if (!reason.empty())
            found.push_back(std::filesystem::relative(walk->path(), root).string() + ": " + reason);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string boot_sector_bytes() {
    std::string sector(512, '\0');
    sector[0] = static_cast<char>(0xEB);
    sector[1] = 0x3C;
    sector[2] = static_cast<char>(0x90);
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    return sector;
}

TEST(NoKernelInTree, TheSourceTreeHoldsNoDosKernelFile) {
    std::vector<std::string> found = kernel_files_below(INSTUB_SOURCE_DIR);
    std::string listed;
    for (const std::string& each : found)
        listed += "\n  " + each;
    EXPECT_TRUE(found.empty()) << "the tree holds DOS kernel files, which users bring "
                                  "themselves (docs/dos.md):"
                               << listed;
}

// The check itself, on a small tree: what it must see, and what it must leave.
TEST(NoKernelInTree, TheCheckSeesKernelFilesByNameAndContent) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "a/b");
    test::write_file(dir / "a/b/io.sys", "anything");
    test::write_file(dir / "a/command.com", "anything");
    test::write_file(dir / "a/SECTOR.BIN", boot_sector_bytes());
    test::write_file(dir / "a/disk.img", boot_sector_bytes() + std::string(1474560 - 512, '\0'));
    // Not kernels: a sector without the signature, an image-sized file of zeros, a name
    // that only contains a system file's.
    test::write_file(dir / "a/PLAIN.BIN", std::string(512, 'x'));
    test::write_file(dir / "a/zeros.img", std::string(1474560, '\0'));
    test::write_file(dir / "a/MYIO.SYS.TXT", "notes");
    std::filesystem::create_directories(dir / "build/dev");
    test::write_file(dir / "build/dev/KERNEL.SYS", "a build tree's own");
    std::vector<std::string> expected = {
        "a/SECTOR.BIN: a DOS boot sector", "a/b/io.sys: named as a DOS system file",
        "a/command.com: named as a DOS system file", "a/disk.img: a bootable floppy image"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kernel_files_below(dir.path()), expected);
}

// ---- the lookup ----

// A kernel folder of made-up files: only names and the boot sector's signature count.
void write_kernel(const std::string& folder, const std::vector<std::string>& names) {
    std::filesystem::create_directories(folder);
    for (const std::string& name : names)
        test::write_file(folder + "/" + name, upper(name).find(".BIN") != std::string::npos
                                                  ? boot_sector_bytes()
                                                  : "the bytes of " + name);
}

class KernelLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"INSTUB_DOS", "XDG_DATA_HOME"}) {
            const char* value = getenv(name);
            saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        unsetenv("INSTUB_DOS");
    }
    void TearDown() override {
        const char* names[] = {"INSTUB_DOS", "XDG_DATA_HOME"};
        for (size_t index = 0; index < 2; ++index)
            if (saved[index])
                setenv(names[index], saved[index]->c_str(), 1);
            else
                unsetenv(names[index]);
    }
    test::TempDir dir;
    std::vector<std::optional<std::string>> saved;
};

TEST_F(KernelLookup, TheFamilyComesFromTheFilesAndWhatIsMissingIsNamed) {
    struct Row {
        const char* what;
        std::vector<std::string> names;
        const char* error;  // nullptr: a kernel
        qemu::DosFamily family = qemu::DosFamily::freedos;
        size_t system_files = 0;
    };
    const Row rows[] = {
        {"FreeDOS",
         {"KERNEL.SYS", "COMMAND.COM", "BOOTSECT.BIN"},
         nullptr,
         qemu::DosFamily::freedos,
         1},
        {"MS-DOS, lower case",
         {"io.sys", "msdos.sys", "command.com", "bootsect.bin"},
         nullptr,
         qemu::DosFamily::msdos,
         2},
        {"PC-DOS",
         {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM", "BOOT144.BIN"},
         nullptr,
         qemu::DosFamily::msdos,
         2},
        {"no shell", {"KERNEL.SYS", "BOOTSECT.BIN"}, "KERNEL.SYS without COMMAND.COM"},
        {"half of MS-DOS", {"IO.SYS", "COMMAND.COM", "BOOTSECT.BIN"}, "IO.SYS without MSDOS.SYS"},
        {"no boot sector",
         {"KERNEL.SYS", "COMMAND.COM"},
         "no boot sector (BOOTSECT.BIN, 512 bytes)"},
        {"two kernels",
         {"KERNEL.SYS", "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "BOOTSECT.BIN"},
         "holds the system files of two kernels (KERNEL.SYS and IO.SYS)"},
        {"nothing", {"README.TXT"}, "no DOS kernel (KERNEL.SYS, IO.SYS or IBMBIO.COM)"},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string folder = dir / ("k" + std::to_string(++number));
        write_kernel(folder, row.names);
        qemu::DosKernel kernel;
        std::string error;
        bool loaded = qemu::load_dos_kernel(folder, &kernel, &error);
        if (row.error != nullptr) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, folder + ": " + row.error);
            continue;
        }
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(kernel.family, row.family);
        EXPECT_EQ(kernel.system_files.size(), row.system_files);
        EXPECT_EQ(kernel.shell.substr(0, 13), "the bytes of ");
        EXPECT_EQ(kernel.boot_sector.size(), 512u);
        EXPECT_EQ(kernel.name, "k" + std::to_string(number));
    }
    // A boot sector without its signature.
    std::string folder = dir / "unsigned";
    write_kernel(folder, {"KERNEL.SYS", "COMMAND.COM"});
    test::write_file(folder + "/BOOTSECT.BIN", std::string(512, '\0'));
    qemu::DosKernel kernel;
    std::string error;
    EXPECT_FALSE(qemu::load_dos_kernel(folder, &kernel, &error));
    EXPECT_EQ(error, folder + ": the boot sector is not 512 bytes ending in 55h AAh");
}

TEST_F(KernelLookup, InstubDosComesFirstThenTheDataFolderInNameOrder) {
    write_kernel(dir / "data/instub/dos/zeta", {"KERNEL.SYS", "COMMAND.COM", "BOOTSECT.BIN"});
    write_kernel(dir / "data/instub/dos/alpha",
                 {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "BOOTSECT.BIN"});
    write_kernel(dir / "data/instub/dos/broken", {"IO.SYS", "COMMAND.COM", "BOOTSECT.BIN"});
    write_kernel(dir / "own/mine", {"KERNEL.SYS", "COMMAND.COM", "BOOTSECT.BIN"});
    write_kernel(dir / "shelf/one", {"KERNEL.SYS", "COMMAND.COM", "BOOTSECT.BIN"});
    std::filesystem::create_directories(dir / "empty");
    setenv("INSTUB_DOS", (dir / "own/mine" + ":" + dir / "shelf" + "::" + dir / "empty").c_str(),
           1);
    std::vector<std::string> problems;
    std::vector<qemu::DosKernel> kernels = qemu::find_dos_kernels(&problems);
    std::vector<std::string> names;
    for (const qemu::DosKernel& kernel : kernels)
        names.push_back(kernel.name);
    EXPECT_EQ(names, (std::vector<std::string>{"mine", "one", "alpha", "zeta"}));
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "INSTUB_DOS: " + dir / "empty" +
                                ": no DOS kernel (KERNEL.SYS, IO.SYS or IBMBIO.COM)",
                            dir / "data/instub/dos/broken" + ": IO.SYS without MSDOS.SYS"}));
    qemu::DosKernel kernel;
    std::string error;
    ASSERT_TRUE(qemu::resolve_dos_kernel("zeta", &kernel, &error)) << error;
    EXPECT_EQ(kernel.source, dir / "data/instub/dos/zeta");
    EXPECT_FALSE(qemu::resolve_dos_kernel("omega", &kernel, &error));
    EXPECT_EQ(
        error,
        "omega: no such folder or image, nor a kernel's name (found: mine, one, alpha, zeta)");
}

TEST_F(KernelLookup, WithNoneFoundOneLineSaysWhereItLooked) {
    setenv("INSTUB_DOS", (dir / "nothing").c_str(), 1);
    qemu::DosKernel kernel;
    std::string error;
    EXPECT_FALSE(qemu::default_dos_kernel(&kernel, &error));
    EXPECT_EQ(error,
              "no DOS kernel (KERNEL.SYS or IO.SYS, COMMAND.COM and BOOTSECT.BIN) in "
              "INSTUB_DOS or the data folder (looked in " +
                  dir / "nothing" + ", " + dir / "data/instub/dos" + "); see docs/dos.md");
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A boot floppy image as mformat writes one: its boot sector and root-folder files.
TEST_F(KernelLookup, AFloppyImageGivesItsBootSectorAndRootFiles) {
    if (system("command -v mformat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtools is missing";
    std::string image = dir / "floppy.img";
    std::string sector = dir / "sector.bin";
    std::string sector_bytes = boot_sector_bytes();
    test::write_file(sector, sector_bytes);
    test::write_file(dir / "IO.SYS", std::string(3000, 'i'));
    test::write_file(dir / "MSDOS.SYS", std::string(40000, 'm'));
    test::write_file(dir / "COMMAND.COM", "shell");
    std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(
        system((mtools + "mformat -C -f 1440 -B " + sector + " -i " + image + " :: && " + mtools +
                "mcopy -i " + image + " " + dir / "IO.SYS" + " " + dir / "MSDOS.SYS" + " " +
                dir / "COMMAND.COM" + " :: && " + mtools + "mmd -i " + image + " ::/SUB")
                   .c_str()),
        0);
    qemu::DosKernel kernel;
    std::string error;
    ASSERT_TRUE(qemu::load_dos_kernel(image, &kernel, &error)) << error;
    EXPECT_EQ(kernel.name, "floppy");
    EXPECT_EQ(kernel.family, qemu::DosFamily::msdos);
    ASSERT_EQ(kernel.system_files.size(), 2u);
    EXPECT_EQ(kernel.system_files[0].first, "IO.SYS");
    EXPECT_EQ(kernel.system_files[0].second, std::string(3000, 'i'));
    EXPECT_EQ(kernel.system_files[1].second, std::string(40000, 'm'));
    EXPECT_EQ(kernel.shell, "shell");
    EXPECT_EQ(kernel.boot_sector.size(), 512u);
    // Not an image: too short, no signature.
    test::write_file(dir / "short.img", "MZ");
    EXPECT_FALSE(qemu::load_dos_kernel(dir / "short.img", &kernel, &error));
    EXPECT_EQ(error, dir / "short.img" +
                         ": not a bootable floppy image (no boot sector ending in 55h AAh)");
}

TEST(DirectoryEntryName, BlanksGoAndTheExtensionFollowsADot) {
    EXPECT_EQ(qemu::name_of_directory_entry("IO      SYS"), "IO.SYS");
    EXPECT_EQ(qemu::name_of_directory_entry("README     "), "README");
    EXPECT_EQ(qemu::name_of_directory_entry(std::string("\x05") + "ABC    TXT"),
              std::string("\xE5") + "ABC.TXT");
}

}  // namespace
