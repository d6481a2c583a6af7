// dos_kernel.hpp: the DOS kernels instub qemu boots, which the user supplies.
//
// No kernel ships with instub. A kernel is a folder holding its system files under their
// DOS names (any case) and its 512-byte floppy boot sector as BOOTSECT.BIN, or a bootable
// floppy image, whose boot sector and root-folder system files are taken from it:
//
//   FreeDOS:        KERNEL.SYS, COMMAND.COM and the boot sector;
//   MS-DOS family:  IO.SYS and MSDOS.SYS (PC-DOS: IBMBIO.COM and IBMDOS.COM), COMMAND.COM
//                   and the boot sector.
//
// Without a named kernel, kernels are looked for in INSTUB_DOS (a list separated by ':',
// each entry a kernel or a folder of kernels) and then in $XDG_DATA_HOME/instub/dos/NAME/
// (XDG_DATA_HOME defaults to ~/.local/share).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qemu {

enum class DosFamily { freedos, msdos };

struct DosKernel {
    std::string name;    // the folder's or image's name
    std::string source;  // its path
    DosFamily family = DosFamily::freedos;
    // The system files in the order the boot floppy needs them (the loader first), each
    // as DOS name and bytes.
    std::vector<std::pair<std::string, std::string>> system_files;
    std::string shell;        // COMMAND.COM
    std::string boot_sector;  // 512 bytes
};

// "FreeDOS" or "MS-DOS family".
const char* family_name(DosFamily family);

// Reads a kernel from a folder or a floppy image; false with error ("PATH: what is
// wrong") when it holds none.
bool load_dos_kernel(const std::string& path, DosKernel* kernel, std::string* error);

// Where kernels are looked for, in order: INSTUB_DOS's entries, then the data folder.
std::vector<std::string> dos_search_places();

// Every kernel found in those places, in order; what was found broken (an entry of
// INSTUB_DOS that holds no kernel, a kernel folder with a file missing) goes to problems.
std::vector<DosKernel> find_dos_kernels(std::vector<std::string>* problems = nullptr);

// What --dos names: a folder or image, else the name of a kernel found. False with error.
bool resolve_dos_kernel(const std::string& named, DosKernel* kernel, std::string* error);

// The first kernel found; false with error saying what is missing and where it was
// looked for.
bool default_dos_kernel(DosKernel* kernel, std::string* error);

// One line: no DOS kernel, and where one is looked for.
std::string no_kernel_message();

// ---- pieces, exposed for tests ----

// A file's name as FAT keeps it in a directory entry (11 bytes, blank-padded), back to
// "NAME.EXT".
std::string name_of_directory_entry(const std::string& raw);

// The root folder's regular files of a FAT12 or FAT16 floppy or volume image, by DOS
// name, with their bytes; false with error when the image is not one.
bool read_image_root_files(const std::string& image,
                           std::vector<std::pair<std::string, std::string>>* files,
                           std::string* error);

}  // namespace qemu
