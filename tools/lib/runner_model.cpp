// runner_model.cpp: the host files and work folders the runners share.
//
// INSTUB_DOSBOX_KEEP set in the environment keeps a session's folder (DOSBox's or QEMU's)
// for a look at what the harness left; its path goes to standard error.
#include "lib/runner_model.hpp"

#include "lib/emulator_process.hpp"
#include "lib/host_files.hpp"
#include "lib/input_file.hpp"
#include "lib/work_folder_guard.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace runner {

using host_files::is_file;

bool read_bytes(const std::string& path, std::string* bytes) {
    // Regular files only, opened without blocking and read with a bound: a program or
    // file handed to a runner may be a FIFO, a device or a sparse file of a terabyte.
    std::vector<uint8_t> read;
    std::string why;
    if (!pack::read_regular_file(path, kMaxReadBytes, &read, &why)) return false;
    bytes->assign(read.begin(), read.end());
    return true;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool copy_file(const std::string& from, const std::string& to) {
    std::string bytes;
    return read_bytes(from, &bytes) && write_bytes(to, bytes);
}

void remove_tree(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory != nullptr) {
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(directory);
    }
    rmdir(path.c_str());
}

std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string directory = all.substr(start, end - start);
        if (directory.empty()) directory = ".";
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 && is_file(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

std::string make_work_folder(const std::string& tag, std::string* error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/instub-" +
        tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
        *error = pattern + ": no work folder";
        return "";
    }
    work_folder::remove_on_signal(name.data());
    return name.data();
}

// Removed before it is forgotten: a signal in between then still finds it registered.
void finish_work_folder(const std::string& work) {
    const char* keep = std::getenv("INSTUB_DOSBOX_KEEP");
    if (keep != nullptr && *keep != 0)
        std::fprintf(stderr, "instub: emulator session kept in %s\n", work.c_str());
    else
        remove_tree(work);
    work_folder::forget_on_signal(work);
}

}  // namespace runner
