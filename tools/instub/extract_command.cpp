// extract_command.cpp: `instub extract`, one variant's files written as the installer would.
#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/payload_reader.hpp"

namespace {

// Unpacks the files of one variant from an installer into a directory and lists their names. The
// callback passes the parsed options to run_extract, which leaves the work to
// payload_reader::extract_payload and turns its answer into output and an exit status.
struct ExtractOptions {
    std::string installer;
    std::string directory;
    int variant = 1;
    bool quiet = false;
};

int run_extract(const ExtractOptions& options) {
    std::vector<std::string> written;
    payload_reader::Problem problem;
    bool good = payload_reader::extract_payload(options.installer, options.directory,
                                                options.variant, &written, &problem);
    if (!options.quiet)
        for (const std::string& name : written)
            std::printf("%s\n", name.c_str());
    if (!good) {
        std::fprintf(stderr, "%s\n",
                     payload_reader::problem_line(options.installer, problem).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void add_extract_command(CLI::App* command, int* status) {
    auto options = std::make_shared<ExtractOptions>();
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_option("DIR", options->directory, "Where the files go (created when missing)")
        ->required();
    command->add_option("--variant", options->variant, "The variant, from 1 (default 1)")
        ->check(CLI::Range(1, 4));
    command->add_flag("-q,--quiet", options->quiet, "Do not list the files written");
    command->footer(
        "Every record of the payload is checked first; then each file of the variant is "
        "decoded and checked into a file of DIR that has no name yet, and only when all are "
        "good do they take their names. All or nothing: on any problem the files that took "
        "their names give them back (to the files they replaced, if any), the rest are "
        "removed, and no name is listed. Exit status: 0 "
        "written; 1 a damaged or unsafe payload, a variant not offered, or a file that cannot "
        "be written (one line on standard error).");
    command->callback([options, status] { *status = run_extract(*options); });
}
