// runner_options.hpp: what `instub run`, `instub dosbox` and `instub qemu` share, so that one
// command line (and one key script, one set of expected screens) means the same to both.
//
// The helpers that check a part of the options print their message to standard error and
// return false; the command then ends with status 2, a runner error.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "lib/psf_font.hpp"
#include "platform/host/host.hpp"

struct RunnerOptions {
    std::vector<std::string> drives;  // X=DIR, one a --drive
    std::string keys_file;            // empty: not headless
    std::string screen_file;
    std::string snapshot_dir;
    std::string png_dir;
    long long free_kb = -1;  // -1: not asked for
    bool real_time = false;
    int timeout_seconds = 300;           // a guest (or run) still going then is stopped
    std::vector<std::string> read_only;  // drive letters, one a --read-only
    long long conventional_kb = -1;      // -1: not asked for
    // instub run: the DOS whose answers the preview gives where DOS kernels differ.
    std::string like = "msdos";
    std::string dos;        // instub qemu --dos: a kernel; empty: the first found
    bool list_dos = false;  // instub qemu --list-dos: no PROGRAM then
    std::vector<std::string> program_and_arguments;
};

// The help texts that differ, since the two commands do their part differently.
struct RunnerHelp {
    const char* drive;
    const char* real_time;
    const char* read_only = "Drive X: is write-protected";
};

// Adds --drive, --keys, --screen, --snapshots, --png, --free-kb, --real-time, --timeout,
// --read-only and --conventional-kb to command,
// and PROGRAM [ARG...] behind them: the callback fills program_and_arguments and sets
// status to run's result, or to 2 when PROGRAM is missing.
void add_runner_options(CLI::App* command, const std::shared_ptr<RunnerOptions>& options,
                        const RunnerHelp& help, int* status, int (*run)(const RunnerOptions&));

// "instub run" or "instub dosbox", once the command's callback runs: how the runner's
// lines that name no file begin.
const std::string& runner_command();
// False with "PROGRAM: no such file" (or that it is a folder, or not a regular file) when
// PROGRAM is not a regular file (status 127).
bool check_runner_program(const std::string& program);
// The key script of --keys (- for standard input), parsed.
bool read_runner_keys(const std::string& keys_file, std::vector<host::KeyToken>* keys);
// --screen, --snapshots and --png are for headless runs only: false when one is given
// without --keys, when --screen names a device, FIFO, socket or folder, or when a folder
// option names something that is no folder.
bool check_runner_screens(const RunnerOptions& options);
// One --drive: checks the X=DIR form and that DIR exists, and maps it on the host, into a drive map
// the caller cleared first.
bool map_runner_drive(const std::string& mapping);
// The drive options together: false when --drive maps a letter twice, or --read-only
// names a drive that no --drive maps (C: alone when there is no --drive) or names one twice.
bool check_runner_drives(const RunnerOptions& options);
// The letters of --read-only, upper case, each checked to be a drive letter.
bool read_only_letters(const RunnerOptions& options, std::string* letters);
// The font --png draws with.
bool load_runner_png_font(shot::PsfFont* font);
// Creates the folders of --snapshots and --png when they do not exist yet.
bool create_runner_folders(const RunnerOptions& options);
