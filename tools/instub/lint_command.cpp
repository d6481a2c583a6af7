// lint_command.cpp: `instub lint`, the checks of pack's warnings on any built installer.
#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/lint.hpp"
#include "lib/payload_reader.hpp"

namespace {

// Checks the texts of a built installer and prints the warnings on standard error. run_lint reads
// the payload, makes a lint::Subject of it, has that checked and formats the warnings with the
// offsets gathered on the way. Warnings alone do not make the command fail unless --werror is
// given.
struct LintOptions {
    std::string installer;
    bool werror = false;
};

int run_lint(const LintOptions& options) {
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    if (!payload_reader::read_payload(options.installer, payload_reader::Depth::records, &info,
                                      &problem)) {
        std::fprintf(stderr, "%s: offset %llu: %s\n", options.installer.c_str(),
                     static_cast<unsigned long long>(problem.offset), problem.what.c_str());
        return 1;
    }
    std::vector<std::vector<uint32_t>> offsets;
    lint::Subject subject = lint::subject_of(info, &offsets);
    std::vector<lint::Warning> warnings = lint::check(subject);
    for (const std::string& line :
         lint::installer_warning_lines(options.installer, subject, offsets, info, warnings,
                                       options.werror ? "error" : "warning"))
        std::fprintf(stderr, "%s\n", line.c_str());
    return options.werror && lint::any_warning(warnings) ? 1 : 0;
}

}  // namespace

void add_lint_command(CLI::App* command, int* status) {
    auto options = std::make_shared<LintOptions>();
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_flag("--werror", options->werror, "Exit with status 1 when anything is warned of");
    command->footer(
        "Gives the warnings of instub pack for any installer, one line\n"
        "INSTALLER: text offset N: warning: what each on standard error (N: the offset in the\n"
        "text block, as instub list shows it; no offset for a warning about the whole payload).\n"
        "Exit status: 0 checked (with or without warnings); 1 no readable payload (INSTALLER:\n"
        "offset N: what), or a warning with --werror.");
    command->callback([options, status] { *status = run_lint(*options); });
}
