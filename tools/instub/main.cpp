// main.cpp: instub, the installer builder's command line.
#include <cstdio>
#include <cstring>

#include "instub/commands.hpp"

namespace {

struct Command {
    const char* name;
    const char* description;  // what instub --help says of it
    void (*add)(CLI::App* command, int* status);
};

// In the order --help lists them.
constexpr Command kCommands[] = {
    {"run", "Run an installer on Linux", add_run_command},
    {"pack", "Build an installer from a manifest", add_pack_command},
    {"list", "Show what an installer's payload holds", add_list_command},
    {"verify", "Check an installer's payload as the installer reads it", add_verify_command},
    {"extract", "Write the files a variant installs into a directory", add_extract_command},
    {"stub", "Write the bare installer stub, without payload", add_stub_command},
    {"dosbox", "Run an installer under DOSBox", add_dosbox_command},
    {"qemu", "Run an installer on a DOS kernel of your own under QEMU", add_qemu_command},
    {"shot", "Draw a screen dump as a PNG picture", add_shot_command},
    {"lint", "Check an installer's texts against the screens that will show them",
     add_lint_command},
    {"tour", "Picture every screen of every variant of an installer, without a key script",
     add_tour_command},
};

bool names_a_command(const char* word) {
    for (const Command& command : kCommands)
        if (std::strcmp(word, command.name) == 0) return true;
    return false;
}

bool is_help_flag(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

// Setting up every command's options costs more than many a run of one: when the first
// argument names a command, only that one is set up (its --help and errors are the same);
// `instub --help`, which shows each command's name and description alone, gets the bare
// commands; otherwise all of them are set up, for the parser's messages.
void add_commands(CLI::App& app, int argc, char** argv, int* status) {
    if (argc > 1)
        for (const Command& command : kCommands)
            if (std::strcmp(argv[1], command.name) == 0) {
                command.add(app.add_subcommand(command.name, command.description), status);
                return;
            }
    bool bare = argc == 2 && is_help_flag(argv[1]);
    for (const Command& command : kCommands) {
        CLI::App* added = app.add_subcommand(command.name, command.description);
        if (!bare) command.add(added, status);
    }
}

// The parser reports --version and --help by throwing, and the first throw of a static
// program costs more than the rest of such a run (the unwinder sorts every frame
// description first). The usual forms, `instub --version`, `instub --help` and
// `instub COMMAND --help`, are answered without it, with the parser's own text (--version
// before anything is set up at all).
bool answer_without_parsing(CLI::App& app, int argc, char** argv) {
    const CLI::App* subject = nullptr;
    if (argc == 2 && is_help_flag(argv[1])) {
        subject = &app;
    } else if (argc == 3 && is_help_flag(argv[2])) {
        const CLI::App& commands = app;
        auto named = commands.get_subcommands(
            [&](const CLI::App* command) { return command->get_name() == argv[1]; });
        if (named.size() != 1) return false;
        subject = named.front();
    } else {
        return false;
    }
    // As parse names the program: after argv[0], and a command after it.
    app.name(argv[0]);
    std::string text = subject == &app ? app.help() : subject->help(app.get_name());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("instub " INSTUB_VERSION "\n", stdout);
        return 0;
    }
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
    if (answer_without_parsing(app, argc, argv)) return 0;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int parser_status = app.exit(error);
        return parser_status == 0 ? 0 : kUsageStatus;
    }
    return status;
}
