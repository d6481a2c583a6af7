// verify_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_verify_command(CLI::App& app, int* status) {
    app.add_subcommand("verify", "(not yet available)")->callback([status] { *status = 1; });
}
