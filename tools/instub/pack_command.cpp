// pack_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_pack_command(CLI::App& app, int* status) {
    app.add_subcommand("pack", "(not yet available)")->callback([status] { *status = 1; });
}
