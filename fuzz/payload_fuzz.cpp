// payload_fuzz.cpp: the payload reader behind list, verify and extract over any installer.
//
// Input: the whole installer file. Checked for every input:
//  - reading never faults, whatever the records, blocks and lengths say;
//  - a payload that verifies also reads at the records depth, with the same records;
//  - extracting a payload that verifies writes exactly the files its records name for the
//    variant, each of its record's size, and nothing else in the target folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "lib/payload_reader.hpp"
#include "platform/host/dos_names.hpp"

namespace {

// The input as a host file (read_payload opens paths), and a target folder for extract.
class Scratch {
  public:
    static Scratch& instance() {
        static Scratch scratch;
        return scratch;
    }
    const std::string& write(const uint8_t* data, size_t size) {
        FILE* file = std::fopen(input_.c_str(), "wb");
        fuzz::check(file != nullptr, "cannot create the input file");
        fuzz::check(size == 0 || std::fwrite(data, 1, size, file) == size,
                    "cannot write the input");
        std::fclose(file);
        return input_;
    }
    // An empty target folder.
    const std::string& target() {
        clear();
        return target_;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* listing = opendir(target_.c_str())) {
            while (dirent* entry = readdir(listing))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(listing);
        }
        return names;
    }
    ~Scratch() {
        clear();
        rmdir(target_.c_str());
        unlink(input_.c_str());
        rmdir(folder_.c_str());
    }

  private:
    Scratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder_ = std::string(base) + "/instub-payload-fuzz-XXXXXX";
        fuzz::check(mkdtemp(folder_.data()) != nullptr, "cannot create the scratch folder");
        input_ = folder_ + "/INSTALL.EXE";
        target_ = folder_ + "/target";
    }
    void clear() {
        for (const std::string& name : entries())
            unlink((target_ + "/" + name).c_str());
        rmdir(target_.c_str());
    }
    std::string folder_;
    std::string input_;
    std::string target_;
};

// The DOS name a record's name becomes (upper case, code page 437), as DOS matches names.
std::string dos_name_of_record(const std::string& name) {
    std::string dos_name = name;
    host::dos_name_of_component(name, &dos_name);
    return dos_name;
}

// The DOS name an extracted host file stands for; empty when DOS cannot see it.
std::string dos_name_of_entry(const std::string& host_name) {
    std::string dos_name;
    return host::dos_name_of_host(host_name, &dos_name) ? dos_name : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& scratch = Scratch::instance();
    const std::string& path = scratch.write(data, size);
    payload_reader::PayloadInfo full;
    payload_reader::Problem problem;
    if (!payload_reader::read_payload(path, payload_reader::Depth::everything, &full, &problem))
        return 0;

    payload_reader::PayloadInfo records;
    fuzz::check(
        payload_reader::read_payload(path, payload_reader::Depth::records, &records, &problem),
        "a payload that verifies fails to list");
    fuzz::check(records.files.size() == full.files.size() &&
                    records.end_record_offset == full.end_record_offset,
                "listing and verifying see different records");
    payload_reader::sections_of(full);

    for (int variant = 1; variant <= payload_reader::selectable_variants(full.header); ++variant) {
        const std::string& target = scratch.target();
        std::vector<std::string> written;
        fuzz::check(payload_reader::extract_payload(path, target, variant, &written, &problem),
                    "a payload that verifies fails to extract");
        std::vector<std::string> expected;
        // DOS matches names by its own form: a later file of the same name replaces an earlier.
        std::map<std::string, int32_t> sizes;
        for (const payload_reader::FileInfo& file : full.files) {
            if (file.record.variant > 0 && file.record.variant != variant) continue;
            expected.push_back(payload_reader::field_text(file.record.name, kNameBytes));
            sizes[dos_name_of_record(expected.back())] = file.record.size;
        }
        fuzz::check(written == expected, "extract wrote other files than the records name");
        std::vector<std::string> entries = scratch.entries();
        fuzz::check(entries.size() == sizes.size(),
                    "extract left other files than the records name");
        for (const std::string& name : entries) {
            auto found = sizes.find(dos_name_of_entry(name));
            fuzz::check(found != sizes.end(), "extract wrote a file no record names");
            struct stat info;
            fuzz::check(
                stat((target + "/" + name).c_str(), &info) == 0 && info.st_size == found->second,
                "an extracted file is not its record's size");
        }
    }
    return 0;
}
