// output_file.cpp: whole-or-nothing output files.
#include "lib/output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pack {

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* why) {
    // The temporary sits in path's own folder because rename cannot move a file across file
    // systems.
    std::string temporary = path + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    // umask can be read only by setting it, so the old mask goes straight back.
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *why = wrote < 0 ? std::strerror(errno) : "short write";
            // why is filled before close and unlink, which may change errno.
            close(descriptor);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    // close can report a late write error, so rename runs only after it succeeds; until then a
    // file already at path keeps its content.
    if (close(descriptor) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        *why = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace pack
