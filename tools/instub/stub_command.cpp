// stub_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_stub_command(CLI::App& app, int* status) {
    app.add_subcommand("stub", "(not yet available)")->callback([status] { *status = 1; });
}
