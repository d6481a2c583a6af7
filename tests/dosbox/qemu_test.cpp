// qemu_test.cpp: instub qemu's disks and what it copies back, the clusters FreeDOS hands
// out on them beside the host's count, the time limit every emulator run has, and the
// memory a run may be given, on all three runners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "lib/builtin_stub.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/payload_builder.hpp"
#include "lib/qemu_runner.hpp"
#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/kernel_params.hpp"
#include "support/test_support.hpp"

namespace {

bool qemu_ready() {
    return qemu::qemu_available() && !runner::harness_program().empty() &&
           pack::builtin_stub().size != 0;
}

// The emulator commands this machine can run the harness under, each as its first
// arguments: dosbox, and qemu once per kernel found. Without a kernel, the line saying so.
std::vector<std::vector<std::string>> emulators_ready() {
    std::vector<std::vector<std::string>> ready;
    if (dosbox::dosbox_available() && !runner::harness_program().empty())
        ready.push_back({"dosbox"});
    if (qemu_ready() && test::dos_kernels().empty())
        std::printf("qemu left out: %s\n", qemu::no_kernel_message().c_str());
    if (qemu_ready())
        for (const qemu::DosKernel& kernel : test::dos_kernels())
            ready.push_back({"qemu", "--dos", kernel.source});
    return ready;
}

// The suite of instub qemu's own tests, one instance per kernel.
class QemuOnKernel : public ::testing::TestWithParam<std::string> {};

#define SKIP_WITHOUT_QEMU() \
    KERNEL_OR_SKIP(kernel); \
    if (!qemu_ready()) GTEST_SKIP() << "HARNESS.EXE or the stub built into instub is missing"

std::time_t modified(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

TEST(FreeKbRefusal, WhatFatCanReportExactly) {
    struct Amount {
        uint32_t kb;
        bool floppy;
        bool refused;
    };
    const Amount kAmounts[] = {
        {0, false, false},     {45, false, false},      {8000, false, false},
        {65000, false, false}, {65537, false, true},    {100000, false, false},
        {100001, false, true}, {2000000, false, false}, {2100000, false, true},
        {0, true, false},      {1000, true, false},     {1440, true, true},
    };
    for (const Amount& each : kAmounts) {
        std::string refusal = qemu::free_kb_refusal(each.kb, each.floppy);
        EXPECT_EQ(!refusal.empty(), each.refused)
            << each.kb << (each.floppy ? " on a floppy: " : ": ") << refusal;
        if (each.refused) {
            EXPECT_NE(refusal.find(std::to_string(each.kb)), std::string::npos);
        }
    }
}

// What DOS did to the disk comes back into the folder: new files under their DOS names
// with their DOS times (in a folder whose host name is lower case), a file it removed is
// removed, and what it did not touch, or cannot see, stays as it was.
TEST_P(QemuOnKernel, CopiesBackWhatDosLeft) {
    SKIP_WITHOUT_QEMU();
    test::TempDir dir;
    pack::PayloadPlan plan;
    plan.required_kb = 500;
    plan.default_dir = "C:\\GAME";
    plan.variant_count = 1;
    plan.text = pack::build_text_block({{"welcome", {"Hello"}}, {"installing", {"Copying:"}}});
    pack::FileEntry small{"README.TXT", {'h', 'i'}, pack::Storage::stored};
    small.file_time = 9 << 11;
    small.file_date = (1994 - 1980) << 9 | 6 << 5 | 21;
    pack::FileEntry large = small;
    large.name = "SOUND.DAT";
    large.data = test::noise_bytes(60000);
    plan.files = {small, large};
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::filesystem::create_directories(dir / "c/game");
    std::filesystem::create_directories(dir / "d");
    test::write_file(dir / "d/INSTALL.EXE", std::string(installer.begin(), installer.end()));
    test::write_file(dir / "c/game/SOUND.DAT", "the old sound");
    test::write_file(dir / "c/game/KEEP.TXT", "untouched");
    test::write_file(dir / "c/Long file name.txt", "DOS cannot see this");
    struct timespec odd[2] = {{1000000001, 0}, {1000000001, 0}};
    utimensat(AT_FDCWD, (dir / "c/game/KEEP.TXT").c_str(), odd, 0);

    // 40 KB free: README.TXT fits, SOUND.DAT runs out of room and is removed.
    auto result = test::run_instub(
        test::with_kernel({"qemu", "--keys", "-", "--free-kb", "40", "--drive", "C=" + (dir / "c"),
                           "--drive", "D=" + (dir / "d"), dir / "d/INSTALL.EXE"},
                          *kernel),
        "enter enter enter enter enter", dir.path());
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(test::read_file(dir / "c/game/README.TXT"), "hi");
    EXPECT_EQ(modified(dir / "c/game/README.TXT"),
              host::fat_to_time(small.file_time, small.file_date));
    EXPECT_FALSE(test::file_exists(dir / "c/game/SOUND.DAT"));
    EXPECT_FALSE(test::file_exists(dir / "c/GAME"));
    EXPECT_EQ(test::read_file(dir / "c/game/KEEP.TXT"), "untouched");
    EXPECT_EQ(modified(dir / "c/game/KEEP.TXT"), 1000000001);
    EXPECT_EQ(test::read_file(dir / "c/Long file name.txt"), "DOS cannot see this");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "c"),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(QemuCommand, RefusalsBeforeTheEmulatorStarts) {
    test::TempDir dir;
    test::write_file(dir / "X.EXE", "MZ");
    struct Refusal {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Refusal kRefusals[] = {
        {{"qemu", "--keys", "-", "--free-kb", "65537", "X.EXE"},
         "instub qemu: --free-kb 65537: FAT cannot report exactly 65537 KB free (for that much it "
         "uses 2 KB clusters)\n"},
        {{"qemu", "--keys", "-", "--read-only", "CD", "X.EXE"},
         "instub qemu: --read-only CD: expected a drive letter\n"},
        {{"dosbox", "--no-sandbox", "--keys", "-", "--read-only", "C", "X.EXE"},
         "instub dosbox: --read-only needs the sandbox (DOSBox 0.74 cannot write-protect a "
         "mounted folder; the sandbox binds the drive's copy read-only): not with --no-sandbox\n"},
        {{"qemu", "--list-dos", "X.EXE"}, "instub qemu: --list-dos takes no PROGRAM\n"},
        {{"tour", "X.EXE", "-o", "out", "--dos", "."}, "instub tour: --dos goes with --on qemu\n"},
    };
    for (const Refusal& refusal : kRefusals) {
        auto result = test::run_instub(refusal.arguments, "", dir.path());
        EXPECT_EQ(result.status, 2) << refusal.message;
        EXPECT_EQ(result.err, refusal.message);
    }
    // A --dos that holds no kernel, once QEMU is there to boot one.
    if (!qemu::qemu_available()) return;
    std::filesystem::create_directories(dir / "empty");
    test::write_file(dir / "FLOPPY.IMG", std::string(1024, '\0'));
    const Refusal kKernels[] = {
        {{"qemu", "--dos", "empty", "--keys", "-", "X.EXE"},
         "instub qemu: --dos empty: no DOS kernel (KERNEL.SYS, IO.SYS or IBMBIO.COM)\n"},
        {{"qemu", "--dos", "FLOPPY.IMG", "--keys", "-", "X.EXE"},
         "instub qemu: --dos FLOPPY.IMG: not a bootable floppy image (no boot sector ending in "
         "55h AAh)\n"},
    };
    for (const Refusal& refusal : kKernels) {
        auto result = test::run_instub(refusal.arguments, "", dir.path());
        EXPECT_EQ(result.status, 2) << refusal.message;
        EXPECT_EQ(result.err, refusal.message);
    }
}

// ---- the disks DOS is given ----

// NAMEPROBE's answers for the requests, run under instub qemu in folder (mapped as C:,
// and extra drives as given), with the run's result.
std::string qemu_probe(const qemu::DosKernel& kernel, const std::string& folder,
                       const std::string& requests, const std::vector<std::string>& options,
                       test::ProcessResult* result) {
    std::filesystem::copy_file(runner::built_dos_program("NAMEPROBE.EXE"), folder + "/NPROBE.EXE");
    test::write_file(folder + "/PROBE.IN", requests);
    std::vector<std::string> arguments = {"qemu", "--keys", "-", "--drive", "C=" + folder};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(folder + "/NPROBE.EXE");
    *result = test::run_instub(test::with_kernel(arguments, kernel), "", folder);
    std::string answers = test::read_file(folder + "/PROBE.OUT");
    std::filesystem::remove(folder + "/NPROBE.EXE");
    std::filesystem::remove(folder + "/PROBE.IN");
    std::filesystem::remove(folder + "/PROBE.OUT");
    return answers;
}

// --free-kb 946 is 946 KB to the last cluster: a 600 KB file fits (the probe's own answers
// take the first). A hard disk's root holds 512 entries however small the disk, a
// floppy's 224.
TEST_P(QemuOnKernel, FreeSpaceToTheClusterAndRootFoldersOfDosSize) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "b");
    // The probe reads 4 KB of requests: the floppy's go in a run of their own.
    std::string requests = "W 614400 C:\\BIG\r\nF C:\r\n";
    for (int index = 1; index <= 300; ++index)
        requests += "K C:\\R" + std::to_string(index) + "\r\n";
    test::ProcessResult result;
    std::string answers = qemu_probe(*kernel, dir / "c", requests, {"--free-kb", "946"}, &result);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(answers.find("W |C:\\BIG| wrote 600 KB + 0 ok\r\nF |C:| free 345 of"),
              std::string::npos)
        << answers;
    EXPECT_NE(answers.find("K |C:\\R300| ok"), std::string::npos) << answers;
    requests.clear();
    for (int index = 1; index <= 225; ++index)
        requests += "K B:\\F" + std::to_string(index) + "\r\n";
    answers = qemu_probe(*kernel, dir / "c", requests,
                         {"--free-kb", "946", "--drive", "B=" + (dir / "b")}, &result);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(answers.find("K |B:\\F224| ok"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("K |B:\\F225| ok"), std::string::npos) << answers;
    EXPECT_EQ(test::names_in(dir / "b").size(), 224u);
    EXPECT_EQ(test::names_in(dir / "c").size(), 301u);
}

// What DOS keeps comes back under the name in its directory entry, blanks and all; a name
// the host cannot hold is reported with status 2, never dropped. A host file without write
// permission is read-only to DOS and stays as it was; an unmapped A: takes no file.
TEST_P(QemuOnKernel, NamesAttributesAndAnUnmappedA) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    test::write_file(dir / "c/RO.TXT", "kept");
    chmod((dir / "c/RO.TXT").c_str(), 0444);
    test::write_file(dir / "c/LATE.TXT", "late");
    // 2105-06-01 12:00 local, past the day mtools reads a day late.
    std::tm late{};
    late.tm_year = 205;
    late.tm_mon = 5;
    late.tm_mday = 1;
    late.tm_hour = 12;
    late.tm_isdst = -1;
    std::time_t late_time = std::mktime(&late);
    struct timespec times[2] = {{late_time, 0}, {late_time, 0}};
    utimensat(AT_FDCWD, (dir / "c/LATE.TXT").c_str(), times, 0);
    test::ProcessResult result;
    std::string answers = qemu_probe(*kernel, dir / "c",
                                     "K C:\\MY APP\r\nM C:\\ LEAD\r\nK C:\\ LEAD\\A\r\n"
                                     "M C:\\COM5\r\nK C:\\RO.TXT\r\nK A:\\X\r\n",
                                     {}, &result);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("C:\\COM5"), std::string::npos) << result.err;
    EXPECT_NE(answers.find("K |C:\\RO.TXT| error 5"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("K |A:\\X| ok"), std::string::npos) << answers;
    EXPECT_TRUE(test::file_exists(dir / "c/MY APP"));
    // The MS-DOS family refuses a leading blank; FreeDOS keeps it.
    if (kernel->family == qemu::DosFamily::freedos) {
        EXPECT_TRUE(test::file_exists(dir / "c/ LEAD/A"));
    }
    EXPECT_EQ(test::read_file(dir / "c/RO.TXT"), "kept");
    struct stat info;
    ASSERT_EQ(stat((dir / "c/RO.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(modified(dir / "c/LATE.TXT"), late_time);
}

// Links in a mapped folder lead nowhere outside it: a symbolic link to a folder is a
// read-only file to DOS, so nothing goes through it; a file with a hard link elsewhere
// is replaced by a new file, so the other name keeps what it held.
TEST_P(QemuOnKernel, LinksInTheMappedFolderReachNothingOutside) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "outside");
    test::write_file(dir / "outside/KEEP.TXT", "outside");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "c/LINK");
    std::filesystem::create_hard_link(dir / "outside/KEEP.TXT", dir / "c/HARD.TXT");
    test::ProcessResult result;
    std::string answers =
        qemu_probe(*kernel, dir / "c", "K C:\\LINK\\NEW.TXT\r\nD C:\\LINK\r\nW 10 C:\\HARD.TXT\r\n",
                   {}, &result);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(answers.find("K |C:\\LINK\\NEW.TXT| error"), std::string::npos) << answers;
    EXPECT_NE(answers.find("D |C:\\LINK| error 5"), std::string::npos) << answers;
    EXPECT_NE(answers.find("W |C:\\HARD.TXT| wrote 0 KB + 10 ok"), std::string::npos) << answers;
    EXPECT_EQ(test::names_in(dir / "outside"), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(test::read_file(dir / "outside/KEEP.TXT"), "outside");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "c/LINK"));
    EXPECT_EQ(test::read_file(dir / "c/HARD.TXT").size(), 10u);
}

// Names FreeDOS accepts and a host may not hold as DOS spelt them: every one is brought
// back or reported by its DOS path, with status 2 when any is reported.
TEST_P(QemuOnKernel, EveryNameDosKeptIsBroughtBackOrReported) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    std::vector<std::string> folders;
    for (int number = 5; number <= 9; ++number)
        folders.push_back("COM" + std::to_string(number));
    for (int number = 4; number <= 9; ++number)
        folders.push_back("LPT" + std::to_string(number));
    std::string requests;
    for (const std::string& name : folders)
        requests += "M C:\\" + name + "\r\n";
    requests +=
        "K C:\\A\x7F"
        "B\r\nK C:\\\x7F\r\n";
    test::ProcessResult result;
    std::string answers = qemu_probe(*kernel, dir / "c", requests, {}, &result);
    std::vector<std::string> names = folders;
    names.push_back(
        "A\x7F"
        "B");
    names.push_back("\x7F");
    bool reported = false;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        if (answers.find("|C:\\" + name + "| ok") == std::string::npos) continue;
        bool on_host = std::filesystem::exists(dir / ("c/" + name));
        bool named = result.err.find("C:\\" + name + ":") != std::string::npos;
        EXPECT_TRUE(on_host || named) << result.err;
        reported = reported || named;
    }
    EXPECT_EQ(result.status, reported ? 2 : 0) << result.err;
}

// A folder mapped as A: goes on the boot floppy behind the kernel's own files, which the
// kernel still boots from; what DOS does there comes back, and the free space asked for
// is the floppy's to the cluster. B: is a floppy of its own.
TEST_P(QemuOnKernel, AMappedAIsTheBootFloppyWithTheFolderBehindTheKernel) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "c");
    test::write_file(dir / "a/OLD.TXT", "old");
    test::ProcessResult result;
    std::string answers = qemu_probe(
        *kernel, dir / "c", "K A:\\NEW.TXT\r\nD A:\\OLD.TXT\r\nF A:\r\nK B:\\B.TXT\r\n",
        {"--free-kb", "100", "--drive", "A=" + (dir / "a"), "--drive", "B=" + (dir / "b")},
        &result);
    EXPECT_EQ(result.status, 0) << result.err;
    // 100 KB, and the cluster OLD.TXT gave back.
    EXPECT_NE(answers.find("F |A:| free 201 of 2847 clusters of 1 x 512 ok"), std::string::npos)
        << answers;
    EXPECT_EQ(test::names_in(dir / "a"), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(test::names_in(dir / "b"), std::vector<std::string>{"B.TXT"});
}

// E: is a logical drive on C:'s BIOS disk: made read-only, it refuses every change, in
// its root and in its folders, while C: beside it takes them and brings them back.
TEST_P(QemuOnKernel, AReadOnlyDriveBesideAWritableOneOnOneDisk) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("NAMEPROBE.EXE").empty())
        GTEST_SKIP() << "NAMEPROBE.EXE not built";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "e/SUB");
    test::write_file(dir / "e/SUB/OLD.TXT", "old");
    test::ProcessResult result;
    std::string answers = qemu_probe(*kernel, dir / "c",
                                     "K E:\\NEW\r\nK E:\\SUB\\NEW\r\nD E:\\SUB\\OLD.TXT\r\n"
                                     "M E:\\SUB\\DIR\r\nK C:\\NEW\r\n",
                                     {"--drive", "E=" + (dir / "e"), "--read-only", "E"}, &result);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* request : {"K |E:\\NEW| ok", "K |E:\\SUB\\NEW| ok", "D |E:\\SUB\\OLD.TXT| ok",
                                "M |E:\\SUB\\DIR| ok"})
        EXPECT_EQ(answers.find(request), std::string::npos) << answers;
    EXPECT_NE(answers.find("K |C:\\NEW| ok"), std::string::npos) << answers;
    EXPECT_TRUE(test::file_exists(dir / "c/NEW"));
    EXPECT_EQ(test::names_in(dir / "e/SUB"), std::vector<std::string>{"OLD.TXT"});
}

// A folder whose root holds more than a hard disk's 512 entries is refused before QEMU
// starts, naming the drive, and nothing of it is touched.
TEST_P(QemuOnKernel, ARootFolderLargerThanDosGivesIsRefused) {
    SKIP_WITHOUT_QEMU();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    for (int index = 0; index < 513; ++index)
        test::write_file(dir / ("c/F" + std::to_string(index)), "");
    test::write_file(dir / "LOOP.COM", "\xEB\xFE");
    auto result = test::run_instub(
        test::with_kernel({"qemu", "--keys", "-", "--drive", "C=" + (dir / "c"), dir / "LOOP.COM"},
                          *kernel),
        "", dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("C:\\ would hold 513 entries; its root folder holds 512"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(test::names_in(dir / "c").size(), 513u);
}

// A time stamp DOS sets after 2100-02-28 comes back on the day it names.
TEST_P(QemuOnKernel, StampsAfter2100ComeBackExactly) {
    SKIP_WITHOUT_QEMU();
    test::TempDir dir;
    pack::PayloadPlan plan;
    plan.required_kb = 1;
    plan.default_dir = "C:\\LATE";
    plan.variant_count = 1;
    plan.text = pack::build_text_block({{"welcome", {"Hello"}}, {"installing", {"Copying:"}}});
    pack::FileEntry file{"LATE.TXT", {'l', 'a', 't', 'e'}, pack::Storage::stored};
    file.file_time = 10 << 11 | 30 << 5;
    file.file_date = (2101 - 1980) << 9 | 3 << 5 | 1;
    plan.files = {file};
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "d");
    test::write_file(dir / "d/INSTALL.EXE", std::string(installer.begin(), installer.end()));
    auto result =
        test::run_instub(test::with_kernel({"qemu", "--keys", "-", "--drive", "C=" + (dir / "c"),
                                            "--drive", "D=" + (dir / "d"), dir / "d/INSTALL.EXE"},
                                           *kernel),
                         "enter enter enter enter enter", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::read_file(dir / "c/LATE/LATE.TXT"), "late");
    EXPECT_EQ(modified(dir / "c/LATE/LATE.TXT"), host::fat_to_time(file.file_time, file.file_date));
}

// ---- the clusters a FAT disk hands out ----

// The free-space requests of NAMEPROBE.EXE (F, W, M, D) answered by the host's DOS
// services as the kernel `like` answers them, in the probe's own words and writes, its
// PROBE.OUT included: what that kernel answers for a disk of kb KB free.
std::string host_probe(const std::string& folder, const std::string& requests, uint32_t kb,
                       host::DosLike like) {
    std::string error;
    host::clear_drives();
    if (!host::map_drive('C', folder, &error)) return error;
    host::RunSettings settings;
    settings.free_kb = kb;
    settings.like = like;
    host::begin_run(settings);
    FileHandle out = dos_create("C:\\PROBE.OUT", kArchiveAttribute);
    auto emit = [&](const std::string& text) {
        dos_write(out, text.data(), static_cast<uint16_t>(text.size()));
    };
    auto emit_answer = [&](bool failed) {
        emit(failed ? " error " + std::to_string(host::last_dos_error()) : " ok");
    };
    static char piece[8192];
    std::istringstream lines(requests);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string path = line.substr(2);
        uint32_t bytes = 0;
        if (line[0] == 'W') {
            bytes = static_cast<uint32_t>(std::stoul(path));
            path = path.substr(path.find(' ') + 1);
        }
        emit(line.substr(0, 1) + " |" + path + "|");
        if (line[0] == 'F') {
            DiskFree free{};
            dos_disk_free(static_cast<uint8_t>(path[0] - 'A' + 1), &free);
            emit(" free " + std::to_string(free.available_clusters) + " ok");
        } else if (line[0] == 'M') {
            emit_answer(dos_make_dir(path.c_str()) != 0);
        } else if (line[0] == 'D') {
            emit_answer(dos_delete(path.c_str()) != 0);
        } else if (line[0] == 'W') {
            FileHandle file = dos_create(path.c_str(), kArchiveAttribute);
            if (file != kInvalidHandle) {
                uint32_t total = 0;
                while (total < bytes) {
                    uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(8192, bytes - total));
                    int32_t wrote = dos_write(file, piece, count);
                    total += static_cast<uint32_t>(std::max(wrote, 0));
                    if (wrote != count) {
                        emit(" short " + std::to_string(wrote) + " of " + std::to_string(count));
                        break;
                    }
                }
                emit(" wrote " + std::to_string(total / 1024) + " KB + " +
                     std::to_string(total % 1024));
            }
            emit_answer(file == kInvalidHandle || dos_close(file) != 0);
        }
        emit("\r\n");
    }
    dos_close(out);
    host::end_run();
    host::clear_drives();
    return test::read_file(folder + "/PROBE.OUT");
}

// FreeDOS's answers without the disk's total and geometry, which the host does not share.
std::string without_totals(const std::string& answers) {
    std::string kept;
    std::istringstream lines(answers);
    std::string line;
    while (std::getline(lines, line)) {
        size_t total = line.find(" of ", line.find(" free "));
        if (line.rfind("F ", 0) == 0 && total != std::string::npos)
            line = line.substr(0, total) + " ok\r";
        kept += line + "\n";
    }
    return kept;
}

// A folder, a file across a cluster's edge, a write past the last free cluster, a folder
// with none left, 3Ch over a file and 41h give clusters back: each kernel and the host's
// --free-kb, answering as that kernel, count them alike.
TEST_P(QemuOnKernel, TheKernelAndTheHostHandOutTheSameClusters) {
    SKIP_WITHOUT_QEMU();
    bool msdos = kernel->family == qemu::DosFamily::msdos;
    std::string probe = runner::built_dos_program("NAMEPROBE.EXE");
    if (probe.empty()) GTEST_SKIP() << "NAMEPROBE.EXE not built";
    const std::string requests =
        "F C:\r\nM C:\\GAME\r\nF C:\r\nW 2049 C:\\GAME\\A\r\nF C:\r\n"
        "W 9000 C:\\GAME\\B\r\nF C:\r\nM C:\\SUB\r\nW 0 C:\\GAME\\B\r\nF C:\r\n"
        "D C:\\GAME\\A\r\nF C:\r\n";
    test::TempDir dir;
    std::string answers[2];
    for (int side = 0; side < 2; ++side) {
        std::string folder = dir / (side == 0 ? "host" : "qemu");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(probe, folder + "/NPROBE.EXE");
        test::write_file(folder + "/PROBE.IN", requests);
        if (side == 0) {
            answers[0] = host_probe(folder, requests, 12,
                                    msdos ? host::DosLike::msdos : host::DosLike::freedos);
            continue;
        }
        auto result =
            test::run_instub(test::with_kernel({"qemu", "--keys", "-", "--free-kb", "12", "--drive",
                                                "C=" + folder, folder + "/NPROBE.EXE"},
                                               *kernel),
                             "", folder);
        ASSERT_EQ(result.status, 0) << result.err;
        answers[1] = without_totals(test::read_file(folder + "/PROBE.OUT"));
    }
    EXPECT_EQ(answers[0], answers[1]);
    // What both must say, so that they cannot agree by failing alike: FreeDOS writes B up to
    // its last cluster, MS-DOS writes nothing of it and has a cluster left for SUB.
    const char* kMust[2][3] = {
        {"W |C:\\GAME\\B| short 7168 of 8192 wrote 7 KB + 0 ok", "M |C:\\SUB| error 28",
         "F |C:| free 7 ok\r\nD |C:\\GAME\\A| ok\r\nF |C:| free 10 ok"},
        {"W |C:\\GAME\\B| short 0 of 8192 wrote 0 KB + 0 ok", "M |C:\\SUB| ok",
         "F |C:| free 6 ok\r\nD |C:\\GAME\\A| ok\r\nF |C:| free 9 ok"},
    };
    for (const char* must : kMust[msdos ? 1 : 0])
        EXPECT_NE(answers[0].find(must), std::string::npos) << must << "\n" << answers[0];
}

// ---- the time limit ----

// A file that is not an MZ program is loaded as a .COM and runs into the weeds: the
// emulator is stopped at --timeout with one line and status 2, and nothing it started
// is left running.
TEST(EmulatorTimeout, AProgramThatNeverEndsIsStoppedAndLeavesNothing) {
    test::TempDir dir;
    // jmp $: a loop that never ends, whatever DOS makes of the file.
    test::write_file(dir / "LOOP.COM", "\xEB\xFE");
    int number = 0;
    for (const std::vector<std::string>& command : emulators_ready()) {
        SCOPED_TRACE(command.back());
        std::string tmp = dir / ("tmp_" + std::to_string(++number));
        std::filesystem::create_directories(tmp);
        auto started = std::chrono::steady_clock::now();
        std::vector<std::string> arguments = {"/usr/bin/env", "TMPDIR=" + tmp, INSTUB_PATH};
        arguments.insert(arguments.end(), command.begin(), command.end());
        arguments.insert(arguments.end(), {"--timeout", "3", "--keys", "-", "LOOP.COM"});
        if (!test::emulator_sandbox_works())
            arguments.insert(arguments.begin() + 3 + static_cast<std::ptrdiff_t>(command.size()),
                             "--no-sandbox");
        auto result = test::run_process(arguments, "", dir.path());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "LOOP.COM: the program did not end within 3 s and was stopped\n");
        EXPECT_LT(seconds, 30.0);
        // No process has the session's folder on its command line any more.
        auto left = test::run_process({"/usr/bin/pgrep", "-f", tmp});
        EXPECT_EQ(left.out, "") << command.back();
    }
}

// instub killed from outside takes the emulator with it.
TEST(EmulatorTimeout, TheEmulatorDiesWithInstub) {
    test::TempDir dir;
    test::write_file(dir / "LOOP.COM", "\xEB\xFE");
    test::write_file(dir / "NO.KEYS", "");  // a key script is a regular file, not /dev/null
    std::string sandbox_flag = test::emulator_sandbox_works() ? "" : " --no-sandbox";
    int number = 0;
    for (const std::vector<std::string>& command : emulators_ready()) {
        SCOPED_TRACE(command.back());
        std::string tmp = dir / ("tmp_" + std::to_string(++number));
        std::filesystem::create_directories(tmp);
        std::string words;
        for (const std::string& word : command)
            words += " '" + word + "'";
        // The pattern's brackets keep it from matching this shell's own command line.
        std::string script = "TMPDIR='" + tmp + "' '" + INSTUB_PATH + "'" + words + sandbox_flag +
                             " --keys NO.KEYS LOOP.COM & pid=$!; sleep 2; kill -TERM $pid; "
                             "wait $pid; echo $?; sleep 0.5; pgrep -f '" +
                             tmp + "/instub[-]' || true";
        auto result = test::run_process({"/bin/sh", "-c", script}, "", dir.path());
        EXPECT_EQ(result.out, "143\n") << result.err;
    }
}

// Ended by SIGTERM or SIGINT while the emulator runs, instub leaves no work folder.
TEST(EmulatorTimeout, ASignalLeavesNoWorkFolder) {
    if (emulators_ready().empty())
        GTEST_SKIP() << "neither dosbox nor qemu with its kernel and the DOS programs is here";
    test::TempDir dir;
    test::write_file(dir / "LOOP.COM", "\xEB\xFE");
    test::write_file(dir / "NO.KEYS", "");
    std::string sandbox_flag = test::emulator_sandbox_works() ? "" : " --no-sandbox";
    int number = 0;
    for (const std::vector<std::string>& command : emulators_ready())
        for (const char* signal : {"TERM", "INT"}) {
            SCOPED_TRACE(command.back() + " SIG" + signal);
            std::string tmp = dir / ("tmp_" + std::to_string(++number));
            std::filesystem::create_directories(tmp);
            std::string words;
            for (const std::string& word : command)
                words += " '" + word + "'";
            // The work folder is there while the emulator runs, and gone after the signal. (A
            // shell without job control starts a background command with SIGINT ignored, and
            // instub leaves an ignored signal ignored.)
            std::string script =
                "env --default-signal=INT TMPDIR='" + tmp + "' '" + INSTUB_PATH + "'" + words +
                sandbox_flag + " --keys NO.KEYS LOOP.COM & pid=$!; sleep 2; ls -A '" + tmp +
                "' | wc -l; kill -" + signal + " $pid; wait $pid; ls -A '" + tmp + "'";
            auto result = test::run_process({"/bin/sh", "-c", script}, "", dir.path());
            EXPECT_EQ(result.out, "1\n") << result.err;
        }
}

// A tour on an emulator keeps two work folders, its own and the emulator session's: a signal
// in the middle of it removes both.
TEST(EmulatorTimeout, ASignalDuringATourOnAnEmulatorLeavesNoWorkFolder) {
    if (emulators_ready().empty())
        GTEST_SKIP() << "neither dosbox nor qemu with its kernel and the DOS programs is here";
    test::TempDir dir;
    ASSERT_EQ(
        test::run_instub({"pack", "-q", std::string(INSTUB_SOURCE_DIR) + "/examples/demo/demo.toml",
                          "-o", dir / "I.EXE"})
            .status,
        0);
    std::string sandbox_flag = test::emulator_sandbox_works() ? "" : " --no-sandbox";
    int number = 0;
    for (const std::vector<std::string>& command : emulators_ready()) {
        SCOPED_TRACE(command.back());
        std::string tmp = dir / ("tour_tmp_" + std::to_string(++number));
        std::filesystem::create_directories(tmp);
        std::string on = " --on '" + command[0] + "'";
        if (command.size() == 3) on += " --dos '" + command[2] + "'";
        // Both kinds of folder are there once the first emulator session has started.
        std::string count = "$(ls -A '" + tmp + "' | wc -l)";
        std::string script =
            "TMPDIR='" + tmp + "' '" + INSTUB_PATH + "' tour I.EXE -o out" + on + sandbox_flag +
            " & pid=$!; for i in $(seq 100); do [ " + count +
            " -ge 2 ] && break; sleep 0.1; done; [ " + count +
            " -ge 2 ] && echo started; kill -TERM $pid; wait $pid; echo $?; ls -A '" + tmp + "'";
        auto result = test::run_process({"/bin/sh", "-c", script}, "", dir.path());
        EXPECT_EQ(result.out, "started\n143\n") << result.err;
    }
}

// ---- standard input ----

// A program that reads standard input (3Fh on handle 0) gets the key script's keys as
// DOS reads them for it, on both emulators; with the script used up the run ends as one
// whose key script ran out.
TEST(StandardInput, KeyTokensReachAProgramThatReadsIt) {
    if (emulators_ready().empty())
        GTEST_SKIP() << "neither dosbox nor qemu with its kernel and the DOS programs is here";
    test::TempDir dir;
    // mov ah,3Fh; xor bx,bx; mov cx,20; mov dx,120h; int 21h; mov cx,ax; mov ah,40h;
    // mov bx,1; int 21h; mov ax,4C00h; int 21h
    test::write_file(dir / "READ.COM",
                     std::string("\xB4\x3F\x31\xDB\xB9\x14\x00\xBA\x20\x01\xCD\x21\x89\xC1\xB4"
                                 "\x40\xBB\x01\x00\xCD\x21\xB8\x00\x4C\xCD\x21",
                                 26));
    for (const std::vector<std::string>& command : emulators_ready()) {
        SCOPED_TRACE(command.back());
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--keys", "-", "--timeout", "60", "READ.COM"});
        auto result = test::run_instub(arguments, "\"abc\" enter", dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "abc\r\n");
        result = test::run_instub(arguments, "\"ab\"", dir.path());
        EXPECT_EQ(result.status, 125) << result.err;
        EXPECT_NE(result.err.find("the key script is used up"), std::string::npos) << result.err;
    }
}

// A program's own 125 or 127 keeps its status, and is told apart from the runner's own
// endings by a line that says so.
TEST(StandardInput, AProgramsOwn125Or127IsToldApart) {
    if (emulators_ready().empty())
        GTEST_SKIP() << "neither dosbox nor qemu with its kernel and the DOS programs is here";
    test::TempDir dir;
    for (const std::vector<std::string>& command : emulators_ready())
        for (int status : {125, 127}) {
            SCOPED_TRACE(command.back() + " " + std::to_string(status));
            // mov ax,4Cxxh; int 21h
            test::write_file(dir / "END.COM", std::string("\xB8") + static_cast<char>(status) +
                                                  std::string("\x4C\xCD\x21"));
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--keys", "-", "END.COM"});
            auto result = test::run_instub(arguments, "", dir.path());
            EXPECT_EQ(result.status, status);
            EXPECT_EQ(result.err, "END.COM: the program itself ended with status " +
                                      std::to_string(status) + "\n");
        }
}

// ---- conventional memory ----

// The demo needs 70 KB: with 1 KB less it ends in the out-of-memory ending on every
// runner; below 44 KB DOS refuses to load it. The README gives the figure.
TEST(ConventionalMemory, TheDemoWithJustEnoughAndWithOneKbLess) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    test::TempDir dir;
    std::filesystem::create_directories(dir / "d");
    auto packed =
        test::run_instub({"pack", "-q", std::string(INSTUB_SOURCE_DIR) + "/examples/demo/demo.toml",
                          "-o", dir / "d/INSTALL.EXE"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    struct Run {
        const char* kb;
        int status;
        const char* out;
        size_t files;
        const char* err;
    };
    const Run kRuns[] = {
        {"70", 0, "", 13, ""},
        {"69", 1, "Unpack: out of memory !!!\r\nOut of memory !!!\r\n", 0, ""},
        // The least DOS loads it in: its image counts in whole pages.
        {"44", 1, "Out of memory !!!\r\n", 0, ""},
        {"43", 2, "", 0, "d/INSTALL.EXE: DOS cannot load it: not enough memory (exec error 8)\n"},
        {"30", 2, "", 0, "d/INSTALL.EXE: DOS cannot load it: not enough memory (exec error 8)\n"},
    };
    std::vector<std::vector<std::string>> commands = {{"run"}};
    for (const std::vector<std::string>& command : emulators_ready())
        commands.push_back(command);
    int number = 0;
    for (const std::vector<std::string>& command : commands) {
        std::string name = command.front() + std::to_string(++number);
        // The demo's installer lies on D:, which instub qemu does not give the MS-DOS family.
        bool two_disks = false;
        for (const qemu::DosKernel& kernel : test::dos_kernels())
            two_disks = two_disks || (command.back() == kernel.source &&
                                      kernel.family == qemu::DosFamily::msdos);
        if (two_disks) continue;
        for (const Run& each : kRuns) {
            SCOPED_TRACE(name + " " + each.kb);
            std::string target = dir / (name + "_" + each.kb);
            std::filesystem::create_directories(target);
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(),
                             {"--keys", "-", "--conventional-kb", each.kb, "--drive", "C=" + target,
                              "--drive", "D=" + (dir / "d"), "d/INSTALL.EXE"});
            auto result = test::run_instub(arguments, "enter enter enter enter esc", dir.path());
            EXPECT_EQ(result.status, each.status) << result.err;
            // Lines end in CR LF on every runner, as DOS programs write them.
            EXPECT_EQ(result.out, each.out);
            EXPECT_EQ(result.err, each.err);
            size_t files = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
                files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, each.files);
        }
    }
}

// The heap is what DOS leaves once the program is loaded and has shrunk its block, and its
// last block may fill it to the end: the largest text block that unpacks in 96 KB, found on
// each kernel under HARNESS.EXE (the environment block its child gets: 4 paragraphs on
// MS-DOS 4.00, 8 on FreeDOS), and one paragraph more, which does not.
TEST(ConventionalMemory, TheLargestTextBlockEachDosUnpacks) {
    if (pack::builtin_stub().size == 0) GTEST_SKIP() << "no DOS stub is built into instub";
    test::TempDir dir;
    struct Fit {
        const char* like;
        size_t text_size;
        int status;
    };
    const Fit kFits[] = {
        {"msdos", 29872, 0},
        {"msdos", 29888, 1},
        {"freedos", 29808, 0},
        {"freedos", 29824, 1},
    };
    for (const Fit& each : kFits) {
        SCOPED_TRACE(std::string(each.like) + " " + std::to_string(each.text_size));
        pack::PayloadPlan plan;
        plan.required_kb = 1;
        plan.default_dir = "C:\\T";
        plan.variant_count = 1;
        pack::TextBlock empty = pack::build_text_block({{"welcome", {"Text"}}, {"filler", {""}}});
        std::string filler(each.text_size - empty.bytes.size(), 'x');
        for (size_t at = 79; at < filler.size(); at += 80)
            filler[at] = ' ';
        plan.text = pack::build_text_block({{"welcome", {"Text"}}, {"filler", {filler}}});
        ASSERT_EQ(plan.text.bytes.size(), each.text_size);
        std::string error;
        std::vector<uint8_t> installer = pack::build_installer(plan, &error);
        ASSERT_TRUE(error.empty()) << error;
        std::string program =
            dir / (std::string(each.like) + std::to_string(each.text_size) + ".EXE");
        test::write_file(program, std::string(installer.begin(), installer.end()));
        auto result =
            test::run_instub({"run", "--like", each.like, "--keys", "-", "--conventional-kb", "96",
                              "--drive", "C=" + dir.path(), program},
                             "esc", dir.path());
        EXPECT_EQ(result.status, each.status) << result.out << result.err;
    }
}

// --list-dos boots the kernel to ask its version.
TEST_P(QemuOnKernel, ListDosNamesItWithTheVersionItReports) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("DOSVER.EXE").empty()) GTEST_SKIP() << "DOSVER.EXE not built";
    auto result = test::run_instub({"qemu", "--dos", kernel->source, "--list-dos"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string start = kernel->name + "\t" + qemu::family_name(kernel->family) + "\tDOS ";
    EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - kernel->source.size() - 2),
              "\t" + kernel->source + "\n");
}

// The same kernel given as a boot floppy image: instub takes its files from the image and
// boots them as from the folder.
TEST_P(QemuOnKernel, ABootFloppyImageOfTheKernelBootsAsItsFolder) {
    SKIP_WITHOUT_QEMU();
    if (runner::built_dos_program("DOSVER.EXE").empty()) GTEST_SKIP() << "DOSVER.EXE not built";
    test::TempDir dir;
    std::string image = dir / "system.img";
    test::write_file(dir / "BOOTSECT.BIN", kernel->boot_sector);
    std::string command = "MTOOLS_SKIP_CHECK=1 mformat -C -f 1440 -B '" + dir / "BOOTSECT.BIN" +
                          "' -i '" + image + "' ::";
    std::vector<std::pair<std::string, std::string>> files = kernel->system_files;
    files.emplace_back("COMMAND.COM", kernel->shell);
    for (const auto& [name, bytes] : files) {
        test::write_file(dir / name, bytes);
        command += " && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + dir / name + "' ::";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string versions[2];
    const std::string sources[] = {kernel->source, image};
    for (int side = 0; side < 2; ++side) {
        auto result = test::run_instub({"qemu", "--dos", sources[side], "--list-dos"});
        ASSERT_EQ(result.status, 0) << result.err;
        versions[side] = result.out.substr(0, result.out.rfind('\t'));
    }
    EXPECT_EQ(versions[1], "system" + versions[0].substr(versions[0].find('\t')));
}

// The demo's installer on drive C: alone: the screens, status, files and stamps of instub
// run, and at the end the demo's own CONFIG.EXE running in its place, with and without -s.
TEST_P(QemuOnKernel, TheDemoInstallsAsUnderRunAndHandsOverToItsConfig) {
    SKIP_WITHOUT_QEMU();
    test::TempDir dir;
    auto packed =
        test::run_instub({"pack", "-q", std::string(INSTUB_SOURCE_DIR) + "/examples/demo/demo.toml",
                          "-o", dir / "INSTALL.EXE"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    struct Ending {
        const char* key;
        const char* line;
    };
    for (const Ending& ending :
         {Ending{"enter", "Nothing changed."}, Ending{"\"S\"", "The safe defaults are kept."}}) {
        SCOPED_TRACE(ending.key);
        std::map<std::string, std::string> outputs[2];
        int statuses[2];
        const char* kSides[] = {"run", "qemu"};
        for (int side = 0; side < 2; ++side) {
            std::string root = dir / (std::string(kSides[side]) + "_" + ending.line);
            std::filesystem::create_directories(root + "/c");
            std::vector<std::string> arguments = {kSides[side],
                                                  "--keys",
                                                  "-",
                                                  "--snapshots",
                                                  root + "/snapshots",
                                                  "--drive",
                                                  "C=" + root + "/c",
                                                  dir / "INSTALL.EXE"};
            if (side == 1) arguments = test::with_kernel(arguments, *kernel);
            auto result =
                test::run_instub(arguments, std::string("enter enter enter enter ") + ending.key);
            statuses[side] = result.status;
            if (side == 1) {
                EXPECT_EQ(result.err, "");
                EXPECT_NE(result.out.find("Lantern 2.0 configuration: colours, keyboard and "
                                          "printer\r\n"),
                          std::string::npos)
                    << result.out;
                EXPECT_NE(result.out.find(ending.line), std::string::npos) << result.out;
            }
            // Every snapshot and installed file, with the installed files' time stamps.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file()) continue;
                std::string relative = std::filesystem::relative(entry.path(), root).string();
                std::string stamp = relative.rfind("c/", 0) == 0
                                        ? " @" + std::to_string(modified(entry.path()))
                                        : "";
                outputs[side][relative + stamp] = test::read_file(entry.path());
            }
        }
        EXPECT_EQ(statuses[0], 0);
        EXPECT_EQ(statuses[1], 0);
        EXPECT_EQ(outputs[0].size(), 13u + 5u);  // the files, a snapshot before each key
        // Compared as a flag, so that a difference does not print every file.
        bool same = outputs[1] == outputs[0];
        EXPECT_TRUE(same);
        for (const auto& [name, content] : outputs[0])
            EXPECT_TRUE(outputs[1].count(name) && outputs[1][name] == content) << name;
    }
}

// DOS's clock is the real-time clock's, late in the day too: SeaBIOS works the tick
// count out wrongly after 21:50:34, and the MS-DOS family takes its time of day from that
// count. A file made at 23:00 carries 23:00.
TEST_P(QemuOnKernel, TheDosClockFollowsTheRealTimeClockLateInTheDay) {
    SKIP_WITHOUT_QEMU();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "c");
    // mov ah,3Ch; xor cx,cx; mov dx,111h; int 21h; mov bx,ax; mov ah,3Eh; int 21h;
    // int 20h; "C:\T.TXT"
    test::write_file(dir / "MAKE.COM",
                     std::string("\xB4\x3C\x31\xC9\xBA\x11\x01\xCD\x21\x89\xC3\xB4\x3E\xCD\x21"
                                 "\xCD\x20"
                                 "C:\\T.TXT",
                                 26));
    auto result = test::run_process(
        {"/usr/bin/env", "INSTUB_QEMU_RTC_BASE=2027-01-03T23:00:00", INSTUB_PATH, "qemu", "--dos",
         kernel->source, "--keys", "-", "--drive", "C=" + (dir / "c"), dir / "MAKE.COM"},
        "", dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    std::time_t made = modified(dir / "c/T.TXT");
    struct tm local;
    ASSERT_NE(localtime_r(&made, &local), nullptr);
    EXPECT_EQ(local.tm_year + 1900, 2027);
    EXPECT_EQ(local.tm_yday, 2);
    // The boot takes a second or two of the clock.
    int seconds = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
    EXPECT_GE(seconds, 22 * 3600 + 59 * 60 + 50) << std::asctime(&local);
    EXPECT_LE(seconds, 23 * 3600 + 1 * 60) << std::asctime(&local);
}

INSTANTIATE_TEST_SUITE_P(Kernels, QemuOnKernel, ::testing::ValuesIn(test::kernel_params()),
                         test::kernel_param_name);

}  // namespace
