// dos_kernel.cpp: finding and reading the kernels the user supplies.
#include "lib/dos_kernel.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/host_files.hpp"
#include "lib/runner_model.hpp"

namespace qemu {
namespace {

constexpr size_t kBootSectorBytes = 512;
// Names a folder may keep its boot sector under; the first is the one documented.
const char* const kBootSectorNames[] = {"BOOTSECT.BIN", "BOOT144.BIN", "BOOT.BIN"};
// No kernel's system file comes near this; a larger file is not one.
constexpr uint64_t kMostSystemFileBytes = 1024 * 1024;
// A floppy image larger than a 2.88 MB disk is not a boot floppy.
constexpr uint64_t kMostImageBytes = 2949120;

// The family's system files, loader first, and the shell.
struct Layout {
    DosFamily family;
    const char* loader;
    const char* second;  // nullptr: none
};
const Layout kLayouts[] = {
    {DosFamily::freedos, "KERNEL.SYS", nullptr},
    {DosFamily::msdos, "IO.SYS", "MSDOS.SYS"},
    {DosFamily::msdos, "IBMBIO.COM", "IBMDOS.COM"},
};

uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t le32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(le16(bytes, at)) | static_cast<uint32_t>(le16(bytes, at + 2))
                                                        << 16;
}

std::string base_name(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
bool is_regular(const std::string& path, uint64_t* size = nullptr) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return true;
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* each = readdir(listing)) {
            std::string name = each->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using Files = std::vector<std::pair<std::string, std::string>>;

const std::string* find_file(const Files& files, const std::string& dos_name) {
    for (const auto& [name, bytes] : files)
        if (name == dos_name) return &bytes;
    return nullptr;
}

bool boot_sector_usable(const std::string& sector) {
    return sector.size() == kBootSectorBytes && static_cast<uint8_t>(sector[510]) == 0x55 &&
           static_cast<uint8_t>(sector[511]) == 0xAA;
}

// The kernel the files make, by the system files present; false with error naming what
// is missing. `where` starts the error.
bool kernel_of_files(const Files& files, const std::string& boot_sector, const std::string& where,
                     DosKernel* kernel, std::string* error) {
    const Layout* layout = nullptr;
    for (const Layout& each : kLayouts)
        if (find_file(files, each.loader) != nullptr) {
            if (layout != nullptr) {
                *error = where + ": holds the system files of two kernels (" + layout->loader +
                         " and " + each.loader + ")";
                return false;
            }
            layout = &each;
        }
    if (layout == nullptr) {
        *error = where + ": no DOS kernel (KERNEL.SYS, IO.SYS or IBMBIO.COM)";
        return false;
    }
    if (layout->second != nullptr && find_file(files, layout->second) == nullptr) {
        *error = where + ": " + layout->loader + " without " + layout->second;
        return false;
    }
    const std::string* shell = find_file(files, "COMMAND.COM");
    if (shell == nullptr) {
        *error = where + ": " + layout->loader + " without COMMAND.COM";
        return false;
    }
    if (boot_sector.empty()) {
        *error = where + ": no boot sector (BOOTSECT.BIN, 512 bytes)";
        return false;
    }
    if (!boot_sector_usable(boot_sector)) {
        *error = where + ": the boot sector is not 512 bytes ending in 55h AAh";
        return false;
    }
    kernel->family = layout->family;
    kernel->system_files.clear();
    kernel->system_files.emplace_back(layout->loader, *find_file(files, layout->loader));
    if (layout->second != nullptr)
        kernel->system_files.emplace_back(layout->second, *find_file(files, layout->second));
    kernel->shell = *shell;
    kernel->boot_sector = boot_sector;
    return true;
}

bool load_folder(const std::string& folder, DosKernel* kernel, std::string* error) {
    Files files;
    std::string boot_sector;
    std::string sector_name;
    for (const std::string& name : folder_names(folder)) {
        std::string dos_name = host_files::upper(name);
        std::string path = folder + "/" + name;
        uint64_t size = 0;
        if (!is_regular(path, &size)) continue;
        bool is_sector = std::any_of(std::begin(kBootSectorNames), std::end(kBootSectorNames),
                                     [&](const char* each) { return dos_name == each; });
        bool wanted =
            is_sector || dos_name == "COMMAND.COM" ||
            std::any_of(std::begin(kLayouts), std::end(kLayouts), [&](const Layout& l) {
                return dos_name == l.loader || (l.second != nullptr && dos_name == l.second);
            });
        if (!wanted || find_file(files, dos_name) != nullptr) continue;
        if (size > kMostSystemFileBytes) {
            *error = path + ": " + std::to_string(size) + " bytes, too large for a system file";
            return false;
        }
        std::string bytes;
        if (!runner::read_bytes(path, &bytes)) {
            *error = path + ": cannot be read";
            return false;
        }
        // The documented name wins over the others.
        if (is_sector) {
            if (boot_sector.empty() || dos_name == kBootSectorNames[0]) {
                boot_sector = bytes;
                sector_name = path;
            }
            continue;
        }
        files.emplace_back(dos_name, bytes);
    }
    if (!kernel_of_files(files, boot_sector, folder, kernel, error)) return false;
    kernel->name = base_name(folder);
    kernel->source = folder;
    return true;
}

bool load_image(const std::string& image, DosKernel* kernel, std::string* error) {
    Files files;
    if (!read_image_root_files(image, &files, error)) return false;
    std::string bytes;
    runner::read_bytes(image, &bytes);
    if (!kernel_of_files(files, bytes.substr(0, kBootSectorBytes), image, kernel, error))
        return false;
    std::string name = base_name(image);
    size_t dot = name.find_last_of('.');
    kernel->name = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    kernel->source = image;
    return true;
}

// The kernels a place holds: the place itself when it is one, else the kernels directly
// inside it. Folders inside that hold a kernel's files but not all go to problems.
void kernels_in(const std::string& place, bool must_hold, std::vector<DosKernel>* kernels,
                std::vector<std::string>* problems) {
    DosKernel kernel;
    std::string error;
    if (load_dos_kernel(place, &kernel, &error)) {
        kernels->push_back(kernel);
        return;
    }
    std::string own_error = error;
    size_t before = kernels->size();
    if (is_directory(place)) {
        for (const std::string& name : folder_names(place)) {
            std::string path = place + "/" + name;
            if (!is_directory(path) && !is_regular(path)) continue;
            if (load_dos_kernel(path, &kernel, &error))
                kernels->push_back(kernel);
            else if (is_directory(path) && problems != nullptr)
                problems->push_back(error);
        }
    }
    if (must_hold && kernels->size() == before && problems != nullptr)
        problems->push_back("INSTUB_DOS: " + own_error);
}

std::string data_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/') return std::string(data) + "/instub/dos";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/instub/dos";
}

std::vector<std::string> environment_places() {
    std::vector<std::string> places;
    const char* list = std::getenv("INSTUB_DOS");
    if (list == nullptr) return places;
    std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) places.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return places;
}

}  // namespace

const char* family_name(DosFamily family) {
    return family == DosFamily::freedos ? "FreeDOS" : "MS-DOS family";
}

std::string name_of_directory_entry(const std::string& raw) {
    std::string base = raw.substr(0, 8);
    std::string extension = raw.size() >= 11 ? raw.substr(8, 3) : "";
    // 05h stands for a first byte of E5h, which marks a free entry.
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    while (!extension.empty() && extension.back() == ' ')
        extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

bool read_image_root_files(const std::string& image, Files* files, std::string* error) {
    uint64_t size = 0;
    if (!is_regular(image, &size)) {
        *error = image + ": not a folder or a regular file";
        return false;
    }
    if (size > kMostImageBytes) {
        *error = image + ": " + std::to_string(size) + " bytes, larger than a floppy image";
        return false;
    }
    std::string bytes;
    if (!runner::read_bytes(image, &bytes)) {
        *error = image + ": cannot be read";
        return false;
    }
    auto refuse = [&](const std::string& why) {
        *error = image + ": " + why;
        return false;
    };
    if (bytes.size() < kBootSectorBytes || !boot_sector_usable(bytes.substr(0, kBootSectorBytes)))
        return refuse("not a bootable floppy image (no boot sector ending in 55h AAh)");
    uint16_t sector_bytes = le16(bytes, 11);
    uint8_t cluster_sectors = static_cast<uint8_t>(bytes[13]);
    uint16_t reserved = le16(bytes, 14);
    uint8_t fats = static_cast<uint8_t>(bytes[16]);
    uint16_t root_entries = le16(bytes, 17);
    uint32_t total = le16(bytes, 19) != 0 ? le16(bytes, 19) : le32(bytes, 32);
    uint16_t fat_sectors = le16(bytes, 22);
    bool sane = (sector_bytes == 512 || sector_bytes == 1024 || sector_bytes == 2048 ||
                 sector_bytes == 4096) &&
                cluster_sectors != 0 && (cluster_sectors & (cluster_sectors - 1)) == 0 &&
                reserved != 0 && fats != 0 && root_entries != 0 && fat_sectors != 0;
    if (!sane) return refuse("its boot sector describes no FAT volume");
    uint64_t fat_start = static_cast<uint64_t>(reserved) * sector_bytes;
    uint64_t root_start = fat_start + static_cast<uint64_t>(fats) * fat_sectors * sector_bytes;
    uint64_t root_bytes = static_cast<uint64_t>(root_entries) * 32;
    uint64_t data_start =
        root_start + (root_bytes + sector_bytes - 1) / sector_bytes * sector_bytes;
    uint64_t cluster_bytes = static_cast<uint64_t>(cluster_sectors) * sector_bytes;
    if (data_start > bytes.size() || static_cast<uint64_t>(total) * sector_bytes < data_start)
        return refuse("shorter than the FAT volume its boot sector describes");
    uint64_t clusters = (static_cast<uint64_t>(total) * sector_bytes - data_start) / cluster_bytes;
    bool fat12 = clusters < 4085;
    auto next_cluster = [&](uint32_t cluster) -> uint32_t {
        if (fat12) {
            uint64_t at = fat_start + cluster + cluster / 2;
            if (at + 1 >= bytes.size()) return 0xFFF;
            uint16_t pair = le16(bytes, at);
            return cluster & 1 ? pair >> 4 : pair & 0xFFF;
        }
        uint64_t at = fat_start + static_cast<uint64_t>(cluster) * 2;
        return at + 1 >= bytes.size() ? 0xFFFF : le16(bytes, at);
    };
    uint32_t end_mark = fat12 ? 0xFF8 : 0xFFF8;
    files->clear();
    for (uint64_t entry = root_start; entry + 32 <= root_start + root_bytes; entry += 32) {
        if (entry + 32 > bytes.size()) break;
        uint8_t first = static_cast<uint8_t>(bytes[entry]);
        if (first == 0) break;
        uint8_t attributes = static_cast<uint8_t>(bytes[entry + 11]);
        // Free entries, long-name pieces, the volume label and folders.
        if (first == 0xE5 || (attributes & 0x18) != 0) continue;
        std::string name = name_of_directory_entry(bytes.substr(entry, 11));
        uint32_t length = le32(bytes, entry + 28);
        if (length > kMostSystemFileBytes) continue;
        std::string data;
        uint32_t cluster = le16(bytes, entry + 26);
        // A chain longer than the disk's clusters loops.
        for (uint64_t steps = 0; data.size() < length; ++steps) {
            if (cluster < 2 || cluster >= end_mark || cluster - 2 >= clusters || steps > clusters)
                return refuse(name + ": its cluster chain ends before its " +
                              std::to_string(length) + " bytes");
            uint64_t at = data_start + static_cast<uint64_t>(cluster - 2) * cluster_bytes;
            if (at + cluster_bytes > bytes.size())
                return refuse(name + ": lies past the image's end");
            data.append(bytes, at, std::min<uint64_t>(cluster_bytes, length - data.size()));
            cluster = next_cluster(cluster);
        }
        files->emplace_back(name, data);
    }
    return true;
}

bool load_dos_kernel(const std::string& path, DosKernel* kernel, std::string* error) {
    if (is_directory(path)) return load_folder(path, kernel, error);
    return load_image(path, kernel, error);
}

std::vector<std::string> dos_search_places() {
    std::vector<std::string> places = environment_places();
    places.push_back(data_folder());
    return places;
}

std::vector<DosKernel> find_dos_kernels(std::vector<std::string>* problems) {
    std::vector<DosKernel> kernels;
    for (const std::string& place : environment_places())
        kernels_in(place, true, &kernels, problems);
    std::string data = data_folder();
    if (is_directory(data)) kernels_in(data, false, &kernels, problems);
    return kernels;
}

std::string no_kernel_message() {
    std::string places;
    for (const std::string& place : dos_search_places())
        places += (places.empty() ? "" : ", ") + place;
    return "no DOS kernel (KERNEL.SYS or IO.SYS, COMMAND.COM and BOOTSECT.BIN) in INSTUB_DOS or "
           "the data folder (looked in " +
           places + "); see docs/dos.md";
}

bool default_dos_kernel(DosKernel* kernel, std::string* error) {
    std::vector<DosKernel> kernels = find_dos_kernels();
    if (kernels.empty()) {
        *error = no_kernel_message();
        return false;
    }
    *kernel = kernels.front();
    return true;
}

bool resolve_dos_kernel(const std::string& named, DosKernel* kernel, std::string* error) {
    struct stat info;
    if (stat(named.c_str(), &info) == 0) return load_dos_kernel(named, kernel, error);
    std::vector<DosKernel> kernels = find_dos_kernels();
    for (const DosKernel& each : kernels)
        if (each.name == named) {
            *kernel = each;
            return true;
        }
    std::string names;
    for (const DosKernel& each : kernels)
        names += (names.empty() ? "" : ", ") + each.name;
    *error = named + ": no such folder or image, nor a kernel's name (" +
             (names.empty() ? "no kernel found" : "found: " + names) + ")";
    return false;
}

}  // namespace qemu
