// run_command.cpp: `instub run`, the installer run on Linux over the host platform.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/entry.hpp"
#include "instub/commands.hpp"
#include "instub/runner_options.hpp"
#include "lib/mz_file.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "platform/dos_layout.hpp"
#include "platform/host/host.hpp"

namespace {

// The font of --png, loaded once before the run; the snapshot hook is a plain function.
shot::PsfFont g_png_font;
// The folder that takes the dumps behind the pictures when --snapshots was not asked for.
// Each dump is removed once drawn, and the folder at exit, since the installer may end the
// process from deep inside the run.
std::string g_private_snapshots;

void remove_private_snapshots() {
    if (!g_private_snapshots.empty()) rmdir(g_private_snapshots.c_str());
}

void write_snapshot_png(const std::string& dump_path, const std::string& png_path) {
    std::string error;
    if (!shot::write_dump_png(dump_path, png_path, g_png_font, &error))
        std::fprintf(stderr, "%s\n", error.c_str());  // the picture and what is wrong
    if (!g_private_snapshots.empty()) unlink(dump_path.c_str());
}

// What DOS takes of the conventional memory before the installer's first allocation:
// the copy of the environment DOS makes for it and the program's block (PSP, image and
// the minimum allocation of its MZ header), each in whole paragraphs behind a 16-byte
// header. The rest is the heap the installer's blocks come out of, each again in whole
// paragraphs behind its header (the host counts them so: RunSettings::dos_heap_bytes).
constexpr uint32_t kEnvironmentBytes = 128;  // what the harness's child gets, about

size_t dos_block_bytes(size_t size) {
    return dos_layout::block_bytes(static_cast<uint32_t>(size));
}

// The bytes DOS must find free to load the MZ program, or 0 when it is not one.
size_t load_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint8_t header[mz::kFixedHeaderSize] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || !mz::has_signature(header))
        return 0;
    uint32_t length = mz::length_from_words(header), area = mz::header_area_bytes(header);
    size_t image = length > area ? length - area : 0;
    return psp::kBytes + image +
           size_t{load_u16le(header + mz::kMinimumExtraParagraphsWord)} * mz::kParagraphBytes;
}

// SIGALRM at --timeout: the run has not ended.
int g_timeout_seconds = 0;
void on_timeout(int) {
    char line[128];
    int length = std::snprintf(line, sizeof line,
                               "instub run: the program did not end within %d s and was stopped\n",
                               g_timeout_seconds);
    if (write(2, line, static_cast<size_t>(length)) < 0) _exit(2);
    _exit(2);
}

int run_installer(const RunnerOptions& options) {
    const std::string& program = options.program_and_arguments.front();
    if (!check_runner_program(program)) return 127;
    mz_file::ProgramImage image = mz_file::read_program_image(program);

    host::RunSettings settings;
    settings.front_end =
        options.keys_file.empty() ? host::FrontEnd::terminal : host::FrontEnd::headless;
    if (!options.keys_file.empty() && !read_runner_keys(options.keys_file, &settings.keys))
        return 2;
    if (!check_runner_screens(options)) return 2;
    settings.screen_file = options.screen_file;
    settings.snapshot_dir = options.snapshot_dir;
    settings.png_dir = options.png_dir;
    // Pictures are drawn from the snapshot dumps; without --snapshots the dumps go to a
    // private folder.
    if (!options.png_dir.empty()) {
        if (!load_runner_png_font(&g_png_font)) return 2;
        host::set_png_writer(write_snapshot_png);
        if (options.snapshot_dir.empty()) {
            char pattern[] = "/tmp/instub-snapshots-XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                std::fprintf(stderr, "instub run: --png: no temporary folder for the snapshots\n");
                return 2;
            }
            g_private_snapshots = pattern;
            settings.snapshot_dir = g_private_snapshots;
            std::atexit(remove_private_snapshots);
        }
    }
    settings.real_time = options.real_time;
    if (options.free_kb >= 0) settings.free_kb = static_cast<uint32_t>(options.free_kb);
    if (!read_only_letters(options, &settings.read_only_drives)) return 2;
    if (options.conventional_kb >= 0) {
        size_t free = static_cast<size_t>(options.conventional_kb) * 1024;
        size_t taken = dos_block_bytes(kEnvironmentBytes) + dos_block_bytes(load_bytes(program));
        if (free < taken) {
            std::fprintf(stderr, "%s: DOS cannot load it: not enough memory (exec error 8)\n",
                         program.c_str());
            return 2;
        }
        // 0 would mean no limit: with nothing left, one paragraph still fits no block.
        settings.dos_heap_bytes = std::max<size_t>(free - taken, 1);
    }
    if (!create_runner_folders(options)) return 2;

    host::clear_drives();
    bool drive_c = false;
    for (const std::string& mapping : options.drives) {
        if (!map_runner_drive(mapping)) return 2;
        drive_c = drive_c || mapping[0] == 'C' || mapping[0] == 'c';
    }
    std::string error;
    if (!drive_c && !host::map_drive('C', ".", &error)) {
        std::fprintf(stderr, "instub run: drive C: %s\n", error.c_str());
        return 2;
    }

    // A file that the installer's platform cannot be written past the size limit makes the
    // write fail instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    host::set_program(program, program);
    // The stub's title constant, so that the screens show the title the packer put there.
    if (!image.title.empty())
        memcpy(g_title_block + title_block::kMarkerBytes, image.title.data(),
               title_block::kTextBytes);

    // What DOS's loader makes of the file decides whether the installer runs at all: a file
    // DOS refuses, starts as a .COM image or starts where none of its code is, is not run
    // here either (nothing is installed); one DOS runs although it is short is run, said so.
    if (image.check.load != mz_file::Load::exe) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), image.check.why.c_str());
        return 2;
    }
    if (!image.check.warning.empty())
        std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), image.check.warning.c_str());

    std::vector<const char*> arguments;
    for (const std::string& each : options.program_and_arguments)
        arguments.push_back(each.c_str());
    // A run that hangs ends as one under the emulators does; the alarm stays set across a
    // CONFIG.EXE started in the installer's place.
    g_timeout_seconds = options.timeout_seconds;
    std::signal(SIGALRM, on_timeout);
    alarm(static_cast<unsigned>(options.timeout_seconds));
    host::begin_run(settings);
    int status = installer_main(static_cast<int16_t>(arguments.size()), arguments.data());
    host::end_run();
    return status;
}

}  // namespace

void add_run_command(CLI::App& app, int* status) {
    CLI::App* run = app.add_subcommand("run", "Run an installer on Linux");
    RunnerHelp help{.drive = "Map drive X: to DIR (X=DIR; default C: = .)",
                    .real_time = "Headless: sleep for delays"};
    add_runner_options(run, std::make_shared<RunnerOptions>(), help, status, run_installer);
    run->footer(
        "PROGRAM [ARG...]: the installer and the arguments it is given.\n"
        "Exit status: the installer's (0 done or quit, 1 arguments given or out of memory,\n"
        "2 CONFIG.EXE could not be loaded, 3 a file not installed or a damaged payload;\n"
        "CONFIG.EXE's own when it ran); 125 the key script was used up; 127 PROGRAM does\n"
        "not exist; 2 a runner error (a bad option, key script or drive, a missing font for\n"
        "--png, no terminal of at least 80x25, a PROGRAM that DOS refuses to load, runs as\n"
        "a .COM image or starts outside its load image, too little --conventional-kb to\n"
        "load it) or a run that did not end within --timeout. A PROGRAM shorter than its\n"
        "MZ length words that DOS still runs is run, with a warning.");
}
