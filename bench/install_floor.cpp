// install_floor: the least a program must do to install a product's files, the benchmark's
// floor (bench/README.md, "Installs"). It reads a ustar archive whole, then makes each file
// with openat, one write, futimens and close, and nothing else: no folder checks, no
// screens, no decoding. The installs and tar -xf are measured against it.
//
//   install_floor ARCHIVE FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: install_floor ARCHIVE FOLDER\n");
        return 2;
    }
    int input = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (input < 0 || fstat(input, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> archive(static_cast<size_t>(info.st_size));
    for (size_t got = 0; got < archive.size();) {
        ssize_t count = read(input, archive.data() + got, archive.size() - got);
        if (count <= 0) {
            std::fprintf(stderr, "%s: short read\n", argv[1]);
            return 1;
        }
        got += static_cast<size_t>(count);
    }
    int folder = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const struct timespec stamp[2] = {{803211630, 0}, {803211630, 0}};
    for (size_t at = 0; at + 512 <= archive.size() && archive[at] != 0;) {
        const char* header = archive.data() + at;
        size_t size = std::strtoul(header + 124, nullptr, 8);
        char name[101] = {};
        std::memcpy(name, header, 100);
        const char* base = std::strrchr(name, '/');
        base = base != nullptr ? base + 1 : name;
        if ((header[156] == '0' || header[156] == 0) && at + 512 + size <= archive.size()) {
            int file = openat(folder, base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0 || (size != 0 && write(file, header + 512, size) != ssize_t(size))) {
                std::perror(base);
                return 1;
            }
            futimens(file, stamp);
            close(file);
        }
        at += 512 + ((size + 511) & ~size_t{511});
    }
    return 0;
}
