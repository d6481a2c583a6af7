// main.cpp: instub, the installer builder's command line.
#include <cstdio>

#include "instub/commands.hpp"

namespace {

// Every mistake on the command line ends with this status, whatever the parser's own
// code for it, so that scripts can tell it from a command's own failures.
constexpr int kUsageStatus = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"instub: build, run and examine self-extracting DOS installers"};
    app.set_version_flag("--version", std::string("instub ") + INSTUB_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Run 'instub COMMAND --help' for a command's options and exit statuses.\n"
        "A command line that cannot be parsed gives a message and exit status 2.\n"
        "Manifests and the installer format: docs/manifest.md, docs/format.md;\n"
        "the commands: docs/commands.md.");
    int status = 0;
    add_run_command(app, &status);
    add_pack_command(app, &status);
    add_list_command(app, &status);
    add_verify_command(app, &status);
    add_extract_command(app, &status);
    add_stub_command(app, &status);
    add_dosbox_command(app, &status);
    add_qemu_command(app, &status);
    add_shot_command(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int parser_status = app.exit(error);
        return parser_status == 0 ? 0 : kUsageStatus;
    }
    return status;
}
