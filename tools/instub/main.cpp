// main.cpp: instub, the installer builder's command line.
#include <cstdio>
#include <cstring>

#include "instub/commands.hpp"

namespace {

// Every mistake on the command line ends with this status, whatever the parser's own
// code for it, so that scripts can tell it from a command's own failures.
constexpr int kUsageStatus = 2;

struct Command {
    const char* name;
    void (*add)(CLI::App& app, int* status);
};

// In the order --help lists them.
constexpr Command kCommands[] = {
    {"run", add_run_command},       {"pack", add_pack_command},       {"list", add_list_command},
    {"verify", add_verify_command}, {"extract", add_extract_command}, {"stub", add_stub_command},
    {"dosbox", add_dosbox_command}, {"qemu", add_qemu_command},       {"shot", add_shot_command},
    {"lint", add_lint_command},     {"tour", add_tour_command},
};

bool names_a_command(const char* word) {
    for (const Command& command : kCommands)
        if (std::strcmp(word, command.name) == 0) return true;
    return false;
}

// Setting up every command's options costs more than many a run of one: when the first
// argument names a command, only that one is set up (its --help and errors are the same);
// otherwise all of them, for instub's own --help and the message for an unknown command.
void add_commands(CLI::App& app, int argc, char** argv, int* status) {
    if (argc > 1)
        for (const Command& command : kCommands)
            if (std::strcmp(argv[1], command.name) == 0) {
                command.add(app, status);
                return;
            }
    for (const Command& command : kCommands)
        command.add(app, status);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"instub: build, run and examine self-extracting DOS installers"};
    app.set_version_flag("--version", std::string("instub ") + INSTUB_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Run 'instub COMMAND --help' for a command's options and exit statuses.\n"
        "A command line that cannot be parsed gives a message and exit status 2.\n"
        "Manifests and the installer format: docs/manifest.md, docs/format.md;\n"
        "the commands: docs/commands.md (in the source tree, or in PREFIX/share/doc/instub\n"
        "once installed with cmake --install).");
    int status = 0;
    // A first word that names no command is said to be one, not taken for a missing command.
    if (argc > 1 && argv[1][0] != '-' && !names_a_command(argv[1])) {
        std::fprintf(stderr, "instub: %s: no such command (instub --help lists them)\n", argv[1]);
        return kUsageStatus;
    }
    add_commands(app, argc, argv, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int parser_status = app.exit(error);
        return parser_status == 0 ? 0 : kUsageStatus;
    }
    return status;
}
