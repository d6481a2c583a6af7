// fuzz_support.hpp: what the fuzz targets share: a fresh headless run per input, the
// input as a file that the DOS services open, and a stop that every build reports.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host.hpp"
#include "platform/dos_services.hpp"

namespace fuzz {

// A broken property: a crash the fuzzer records and the replay reports.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// A headless run with a fresh console, keyboard, heap count and handle table.
inline void begin_input() {
    host::RunSettings settings;
    host::begin_run(settings);
}

// The one input file of this process: in /dev/shm when there is one (no disk traffic per
// input), else in the temporary folder; removed when the process ends.
class InputFile {
  public:
    static InputFile& instance() {
        static InputFile file;
        return file;
    }

    // Replaces the file's contents with the bytes and opens it through the DOS services,
    // positioned at 0. Stops the process when the file cannot be written or opened.
    FileHandle open(const uint8_t* data, size_t size) {
        check(ftruncate(descriptor_, 0) == 0, "cannot empty the input file");
        size_t done = 0;
        while (done < size) {
            ssize_t put = pwrite(descriptor_, data + done, size - done, static_cast<off_t>(done));
            check(put > 0, "cannot write the input file");
            done += static_cast<size_t>(put);
        }
        host::set_program(kDosName, path_);
        FileHandle handle = dos_open_read(kDosName);
        check(handle >= 0, "cannot open the input file");
        return handle;
    }

  private:
    static constexpr const char* kDosName = "FUZZ.BIN";

    InputFile() {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        path_ = std::string(folder != nullptr ? folder : "/tmp") + "/instub-fuzz-XXXXXX";
        descriptor_ = mkstemp(path_.data());
        check(descriptor_ >= 0, "cannot create the input file");
    }
    ~InputFile() {
        close(descriptor_);
        unlink(path_.c_str());
    }

    std::string path_;
    int descriptor_ = -1;
};

}  // namespace fuzz
