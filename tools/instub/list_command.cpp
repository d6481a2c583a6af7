// list_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_list_command(CLI::App& app, int* status) {
    app.add_subcommand("list", "(not yet available)")->callback([status] { *status = 1; });
}
