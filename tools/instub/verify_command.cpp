// verify_command.cpp: `instub verify`, the whole payload decoded as the installer would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/mz_file.hpp"
#include "lib/payload_builder.hpp"
#include "lib/payload_reader.hpp"

namespace {

// An installer DOS refuses, or starts where none of its code is (status 2): whatever its
// payload holds, it cannot run. One that DOS runs although the file is short passes with a
// warning. A file that is no MZ program is left to read_payload, which says so. The page
// count of its length words goes to pages.
bool check_whole(const std::string& installer, uint32_t* pages) {
    // Without blocking on a FIFO named as the installer: read_payload refuses it.
    int descriptor = open(installer.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return true;  // read_payload says why
    mz_file::LoadCheck check = mz_file::check_load(descriptor);
    close(descriptor);
    *pages = check.layout.pages;
    if (check.load == mz_file::Load::com) return true;
    if (check.load == mz_file::Load::exe) {
        if (!check.warning.empty())
            std::printf("%s: warning: %s\n", installer.c_str(), check.warning.c_str());
        return true;
    }
    // Past the pages every loader takes, the size is what verify reports.
    if (*pages > pack::kMaxInstallerPages) return true;
    std::printf("%s: %s\n", installer.c_str(), check.why.c_str());
    return false;
}

int run_verify(const std::string& installer) {
    uint32_t pages = 0;
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    bool good =
        payload_reader::read_payload(installer, payload_reader::Depth::everything, &info, &problem);
    // The payload is judged first, so that a damaged one is reported where it breaks, then
    // the size every loader takes; a whole one in a file DOS does not load fails after.
    bool loadable = !good || check_whole(installer, &pages);
    if (good && pages > pack::kMaxInstallerPages) {
        problem.offset = mz::kPageCountWord;
        problem.what = "the installer takes " + std::to_string(pages) +
                       " pages of 512 bytes, over the " + std::to_string(pack::kMaxInstallerPages) +
                       " that every DOS loader takes";
        good = false;
    }
    if (!good) {
        std::printf("%s\n", payload_reader::problem_line(installer, problem).c_str());
        return 1;
    }
    if (!loadable) return 2;
    uint64_t bytes = 0;
    size_t packed = 0;
    for (const payload_reader::FileInfo& file : info.files) {
        bytes += static_cast<uint32_t>(file.record.size);
        packed += file.record.packed != 0;
    }
    size_t groups = 0;
    for (const RevisionEntry& entry : info.revisions)
        groups += entry.marker != 0;
    std::printf(
        "OK: %zu files (%llu bytes, %zu packed), %d variants, %zu sections, %zu revisions, "
        "payload %u bytes at offset %u\n",
        info.files.size(), static_cast<unsigned long long>(bytes), packed,
        info.header.variant_count, payload_reader::sections_of(info).size(), groups,
        info.payload_end - info.payload_offset, info.payload_offset);
    return 0;
}

}  // namespace

void add_verify_command(CLI::App* command, int* status) {
    auto installer = std::make_shared<std::string>();
    command->add_option("INSTALLER", *installer, "The installer (MZ executable)")->required();
    command->footer(
        "Prints \"OK: ...\" and exits 0, or prints the first problem as INSTALLER: offset N: "
        "what, and exits 1; a cut installer (shorter than its MZ length words) gives "
        "INSTALLER: cut: ... and exit status 2.");
    command->callback([installer, status] { *status = run_verify(*installer); });
}
