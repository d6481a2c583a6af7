// commands.hpp: the sub-commands of instub; each adds itself to the command line.
#pragma once

#include <CLI/CLI.hpp>

// Every mistake on the command line ends with this status, whatever the parser's own
// code for it, so that scripts can tell it from a command's own failures.
constexpr int kUsageStatus = 2;

// Each sets up its sub-command, which main has added to instub's command line under its
// name and description; the sub-command's callback sets the process's exit status through
// the int it is given.
void add_run_command(CLI::App* command, int* status);
void add_pack_command(CLI::App* command, int* status);
void add_list_command(CLI::App* command, int* status);
void add_verify_command(CLI::App* command, int* status);
void add_extract_command(CLI::App* command, int* status);
void add_stub_command(CLI::App* command, int* status);
void add_dosbox_command(CLI::App* command, int* status);
void add_qemu_command(CLI::App* command, int* status);
void add_shot_command(CLI::App* command, int* status);
void add_lint_command(CLI::App* command, int* status);
void add_tour_command(CLI::App* command, int* status);
