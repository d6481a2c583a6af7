// shot_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_shot_command(CLI::App& app, int* status) {
    app.add_subcommand("shot", "(not yet available)")->callback([status] { *status = 1; });
}
