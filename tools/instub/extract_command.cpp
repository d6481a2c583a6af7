// extract_command.cpp: `instub extract`, one variant's files written as the installer would.
#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/payload_reader.hpp"

namespace {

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

void add_extract_command(CLI::App& app, int* status) {
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* command =
        app.add_subcommand("extract", "Write the files a variant installs into a directory");
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_option("DIR", options->directory, "Where the files go (created when missing)")
        ->required();
    command->add_option("--variant", options->variant, "The variant, from 1 (default 1)")
        ->check(CLI::Range(1, 4));
    command->add_flag("-q,--quiet", options->quiet, "Do not list the files written");
    command->footer(
        "The payload is verified first; on any problem nothing is written. Exit status: 0 "
        "written; 1 a damaged or unsafe payload, a variant not offered, or a file that cannot "
        "be written (one line on standard error).");
    command->callback([options, status] { *status = run_extract(*options); });
}
