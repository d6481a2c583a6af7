// dos_kernels_test.cpp: the host's DOS services against what MS-DOS 4.00 and FreeDOS
// (kernel 2040) answered to the same requests.
//
// tests/platform/kernel_answers holds NAMEPROBE.EXE's request lists (NAME.in) and the
// PROBE.OUT each kernel wrote for them (NAME.msdos4.txt, NAME.freedos.txt), booted from a
// floppy under QEMU with C: a FAT16 hard disk (512-byte clusters; 1 KB clusters and 12 KB
// free for "clusters", "clusters2" and "grow", whose answers stay below 1 KB so that PROBE.OUT
// never needs a cluster while the disk is full). Here the same requests go to the host's services,
// answered as NAMEPROBE words them, with the run set to answer as that kernel does: every line must
// match. Requests the host has no service for (60h, 3Ah, 4Eh) are left out of both sides;
// 3Ah's removals are made on the host folder, so that the requests after them find what
// the kernel found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/dos_services.hpp"
#include "platform/host/host.hpp"
#include "support/test_support.hpp"

namespace {

const std::string kAnswers = std::string(INSTUB_SOURCE_DIR) + "/tests/platform/kernel_answers/";

// The host path of C:'s current folder in DOS's form: "\\" and the names, code page 437.
std::string current_folder(const std::string& root) {
    std::string host_path = host::resolve_dos_path("C:.", true);
    std::string relative = host_path.size() > root.size() ? host_path.substr(root.size()) : "";
    std::string dos;
    for (size_t index = 0; index < relative.size();) {
        int32_t code_point = host::next_utf8(relative, &index);
        int code = code_point < 0x80 ? code_point
                                     : host::unicode_to_cp437(static_cast<char32_t>(code_point));
        dos += code == '/' ? '\\' : static_cast<char>(code);
    }
    return dos.empty() ? "\\" : dos;
}

// A device's name as the last component: the kernels open the device, the host opens no
// device and makes no file of one.
bool names_device(const std::string& path) {
    std::string last = path.substr(path.find_last_of("\\") + 1);
    last = last.substr(0, last.find('.'));
    for (const char* device : {"NUL", "CON", "AUX", "PRN", "CLOCK$", "COM1"})
        if (last == device) return true;
    return false;
}

// The lines the host can answer, with the disk's totals left out of 36h's.
bool comparable(const std::string& line) {
    if (line.empty() || std::string("TRLE").find(line[0]) != std::string::npos) return false;
    if (line[0] != 'K' && line[0] != 'O') return true;
    size_t bar = line.find('|', 3);
    return bar == std::string::npos || !names_device(line.substr(3, bar - 3));
}

// The current folder's text as 47h gives it: FreeDOS keeps the path as 3Bh was given it
// ("\A " for "C:\A ", "\A .B"), which names the same folder as DOS's own form of each
// name; the host keeps that form. Compared as DOS's form on both sides.
std::string folder_names_only(const std::string& line) {
    size_t at = line.find(" cwd ");
    if (line.rfind("C ", 0) != 0 || at == std::string::npos) return line;
    std::string text = line.substr(at + 5), form;
    std::istringstream names(text);
    std::string name;
    while (std::getline(names, name, '\\')) {
        if (name.empty()) continue;
        std::string base = name.substr(0, name.find('.'));
        std::string extension =
            name.find('.') == std::string::npos ? "" : name.substr(name.find('.') + 1);
        while (!base.empty() && base.back() == ' ')
            base.pop_back();
        while (!extension.empty() && extension.back() == ' ')
            extension.pop_back();
        form += "\\" + base + (extension.empty() ? "" : "." + extension);
    }
    return line.substr(0, at + 5) + (form.empty() ? "\\" : form);
}
std::string without_totals(const std::string& line) {
    if (line.rfind("F ", 0) != 0) return line;
    size_t total = line.find(" of ", line.find(" free "));
    return total == std::string::npos ? line : line.substr(0, total) + " ok";
}

// What the host answers to the requests, as NAMEPROBE writes them.
std::string host_answers(const std::string& requests, host::DosLike like,
                         std::optional<uint32_t> free_kb, const std::string& root) {
    host::RunSettings settings;
    settings.like = like;
    settings.free_kb = free_kb;
    host::begin_run(settings);
    // NAMEPROBE's own two files are in the root beside what it makes.
    FileHandle own = dos_create("C:\\PROBE.IN", kArchiveAttribute);
    dos_close(own);
    FileHandle out = dos_create("C:\\PROBE.OUT", kArchiveAttribute);
    std::string answers;
    static char piece[8192];
    std::istringstream lines(requests);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 3) continue;
        if (line.back() == '<') line.pop_back();
        char request = line[0];
        std::string path = line.substr(2);
        if (request == 'R') {
            // Both kernels refuse a path that ends in a backslash.
            std::string folder = host::resolve_dos_path(path, true);
            if (!folder.empty() && path.back() != '\\') rmdir(folder.c_str());
            continue;
        }
        if (!comparable(line) || ((request == 'K' || request == 'O') && names_device(path)))
            continue;
        uint32_t bytes = 0;
        if (request == 'W') {
            bytes = static_cast<uint32_t>(std::stoul(path));
            path = path.substr(path.find(' ') + 1);
        }
        std::string answer = std::string(1, request) + " |" + path + "|";
        // NAMEPROBE writes the request to PROBE.OUT before it makes the call, and the answer
        // after it: the file's clusters are taken from the drive's as its own are.
        dos_write(out, answer.data(), static_cast<uint16_t>(answer.size()));
        size_t asked = answer.size();
        auto outcome = [&](bool failed) {
            answer += failed ? " error " + std::to_string(host::last_dos_error()) : " ok";
        };
        switch (request) {
            case 'M':
                outcome(dos_make_dir(path.c_str()) != 0);
                break;
            case 'C':
            case 'B':
                outcome(dos_change_dir(path.c_str()) != 0);
                if (request == 'C') answer += " cwd " + current_folder(root);
                break;
            case 'S':
                dos_select_drive(static_cast<uint8_t>((path[0] | 0x20) - 'a'));
                outcome(false);
                break;
            case 'K':
            case 'O': {
                FileHandle file = request == 'K' ? dos_create(path.c_str(), kArchiveAttribute)
                                                 : dos_open_read(path.c_str());
                outcome(file == kInvalidHandle);
                if (file != kInvalidHandle) dos_close(file);
                break;
            }
            case 'D':
                outcome(dos_delete(path.c_str()) != 0);
                break;
            case 'F': {
                DiskFree free{};
                dos_disk_free(static_cast<uint8_t>((path[0] | 0x20) - 'a' + 1), &free);
                answer += " free " + std::to_string(free.available_clusters) + " ok";
                break;
            }
            case 'W': {
                FileHandle file = dos_create(path.c_str(), kArchiveAttribute);
                if (file == kInvalidHandle) {
                    outcome(true);
                    break;
                }
                uint32_t total = 0;
                while (total < bytes) {
                    uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(8192, bytes - total));
                    int32_t wrote = dos_write(file, piece, count);
                    if (wrote < 0) {
                        answer += " write error " + std::to_string(host::last_dos_error());
                        break;
                    }
                    total += static_cast<uint32_t>(wrote);
                    if (wrote != count) {
                        answer +=
                            " short " + std::to_string(wrote) + " of " + std::to_string(count);
                        break;
                    }
                }
                answer += " wrote " + std::to_string(total / 1024) + " KB + " +
                          std::to_string(total % 1024);
                outcome(dos_close(file) != 0);
                break;
            }
            default:
                break;
        }
        // Into PROBE.OUT too, whose clusters the drive hands out as NAMEPROBE's own.
        std::string written = answer.substr(asked) + "\r\n";
        dos_write(out, written.data(), static_cast<uint16_t>(written.size()));
        answers += folder_names_only(answer) + "\n";
    }
    dos_close(out);
    host::end_run();
    return answers;
}

// The kernel's answers to compare: its comparable lines, without CR and disk totals.
std::string kernel_answers(const std::string& file) {
    std::istringstream lines(test::read_file(file));
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (comparable(line)) kept += folder_names_only(without_totals(line)) + "\n";
    }
    return kept;
}

// The first lines where two sets of answers part, for a readable failure.
std::string differences(const std::string& host, const std::string& kernel) {
    std::istringstream host_lines(host), kernel_lines(kernel);
    std::string host_line, kernel_line, listed;
    int shown = 0;
    for (int number = 1; shown < 12; ++number) {
        bool more_host = static_cast<bool>(std::getline(host_lines, host_line));
        bool more_kernel = static_cast<bool>(std::getline(kernel_lines, kernel_line));
        if (!more_host && !more_kernel) break;
        if (host_line == kernel_line && more_host == more_kernel) continue;
        listed += "\n  answer " + std::to_string(number) + ": host   " + host_line +
                  "\n            kernel " + kernel_line;
        ++shown;
    }
    return listed;
}

struct AnswerSet {
    const char* name;
    std::optional<uint32_t> free_kb;
};
const AnswerSet kSets[] = {
    {"names", std::nullopt}, {"limits", std::nullopt},
    {"root", std::nullopt},  {"clusters", 13},  // 12 KB and PROBE.OUT's first cluster
    {"clusters2", 13},       {"grow", 14}};     // 13 KB and PROBE.OUT's first cluster

TEST(DosKernels, TheHostAnswersAsEachKernelAnswered) {
    for (host::DosLike like : {host::DosLike::msdos, host::DosLike::freedos}) {
        const char* kernel = like == host::DosLike::msdos ? "msdos4" : "freedos";
        for (const AnswerSet& set : kSets) {
            SCOPED_TRACE(std::string(set.name) + " on " + kernel);
            test::TempDir dir;
            std::string error;
            host::clear_drives();
            ASSERT_TRUE(host::map_drive('C', dir.path(), &error)) << error;
            std::string root = std::filesystem::canonical(dir.path()).string();
            std::string host =
                host_answers(test::read_file(kAnswers + set.name + ".in"), like, set.free_kb, root);
            std::string expected = kernel_answers(kAnswers + set.name + "." + kernel + ".txt");
            EXPECT_GT(expected.size(), 100u);
            EXPECT_TRUE(host == expected) << differences(host, expected);
            host::clear_drives();
        }
    }
}

// The two kernels part on these sets, so that agreeing with one is no accident.
TEST(DosKernels, TheKernelsPartWhereTheHostMustChoose) {
    for (const AnswerSet& set : kSets) {
        SCOPED_TRACE(set.name);
        EXPECT_NE(kernel_answers(kAnswers + set.name + ".msdos4.txt"),
                  kernel_answers(kAnswers + set.name + ".freedos.txt"));
    }
}

}  // namespace
