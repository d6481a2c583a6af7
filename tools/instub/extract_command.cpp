// extract_command.cpp: placeholder until the command is written.
#include "instub/commands.hpp"

void add_extract_command(CLI::App& app, int* status) {
    app.add_subcommand("extract", "(not yet available)")->callback([status] { *status = 1; });
}
