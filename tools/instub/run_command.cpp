// run_command.cpp: `instub run`, the installer run on Linux over the host platform.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "driver/entry.hpp"
#include "instub/commands.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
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
        std::fprintf(stderr, "instub: %s\n", error.c_str());
    if (!g_private_snapshots.empty()) unlink(dump_path.c_str());
}

struct RunOptions {
    std::vector<std::string> drives;
    std::string keys_file;
    std::string screen_file;
    std::string snapshot_dir;
    std::string png_dir;
    long long free_kb = -1;
    bool real_time = false;
    std::vector<std::string> program_and_arguments;
};

// The 40 title characters behind the stub's title marker, when the file has exactly one.
bool read_stub_title(const std::string& path, std::string* title) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t at = bytes.find(kTitleMarker);
    if (at == std::string::npos || bytes.find(kTitleMarker, at + 1) != std::string::npos ||
        at + kTitleMarkerBytes + kTitleTextBytes > bytes.size())
        return false;
    *title = bytes.substr(at + kTitleMarkerBytes, kTitleTextBytes);
    return true;
}

bool read_whole(const std::string& path, std::string* text) {
    if (path == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        *text = all.str();
        return true;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream all;
    all << file.rdbuf();
    *text = all.str();
    return true;
}

int run_installer(const RunOptions& options) {
    const std::string& program = options.program_and_arguments.front();
    struct stat info;
    if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "instub: %s: no such file\n", program.c_str());
        return 127;
    }

    host::RunSettings settings;
    settings.front_end =
        options.keys_file.empty() ? host::FrontEnd::terminal : host::FrontEnd::headless;
    if (!options.keys_file.empty()) {
        std::string script;
        std::string error;
        if (!read_whole(options.keys_file, &script)) {
            std::fprintf(stderr, "instub: %s: cannot be read\n", options.keys_file.c_str());
            return 2;
        }
        if (!host::parse_key_script(script, &settings.keys, &error)) {
            std::fprintf(stderr, "instub: %s: %s\n", options.keys_file.c_str(), error.c_str());
            return 2;
        }
    }
    if (settings.front_end == host::FrontEnd::terminal &&
        (!options.screen_file.empty() || !options.snapshot_dir.empty() ||
         !options.png_dir.empty())) {
        std::fprintf(stderr, "instub: --screen, --snapshots and --png need --keys\n");
        return 2;
    }
    settings.screen_file = options.screen_file;
    settings.snapshot_dir = options.snapshot_dir;
    settings.png_dir = options.png_dir;
    // Pictures are drawn from the snapshot dumps; without --snapshots the dumps go to a
    // private folder.
    if (!options.png_dir.empty()) {
        std::string error;
        if (!shot::load_psf_font(shot::default_font_path(), &g_png_font, &error)) {
            std::fprintf(stderr, "instub: --png: %s\n", error.c_str());
            return 2;
        }
        host::set_png_writer(write_snapshot_png);
        if (options.snapshot_dir.empty()) {
            char pattern[] = "/tmp/instub-snapshots-XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                std::fprintf(stderr, "instub: --png: no temporary folder for the snapshots\n");
                return 2;
            }
            g_private_snapshots = pattern;
            settings.snapshot_dir = g_private_snapshots;
            std::atexit(remove_private_snapshots);
        }
    }
    settings.real_time = options.real_time;
    if (options.free_kb >= 0) settings.free_kb = static_cast<uint32_t>(options.free_kb);
    for (const std::string& dir : {options.snapshot_dir, options.png_dir}) {
        if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "instub: %s: cannot be created\n", dir.c_str());
            return 2;
        }
    }

    host::clear_drives();
    std::string error;
    bool drive_c = false;
    for (const std::string& mapping : options.drives) {
        if (mapping.size() < 3 || mapping[1] != '=') {
            std::fprintf(stderr, "instub: --drive %s: expected X=DIR\n", mapping.c_str());
            return 2;
        }
        if (!host::map_drive(mapping[0], mapping.substr(2), &error)) {
            std::fprintf(stderr, "instub: --drive %s: %s\n", mapping.c_str(), error.c_str());
            return 2;
        }
        drive_c = drive_c || mapping[0] == 'C' || mapping[0] == 'c';
    }
    if (!drive_c && !host::map_drive('C', ".", &error)) {
        std::fprintf(stderr, "instub: %s\n", error.c_str());
        return 2;
    }

    // A file that the installer's platform cannot be written past the size limit makes the
    // write fail instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    host::set_program(program, program);
    // The stub's title constant, so that the screens show the title the packer put there.
    std::string title;
    if (read_stub_title(program, &title))
        memcpy(g_title_block + kTitleMarkerBytes, title.data(), kTitleTextBytes);

    std::vector<const char*> arguments;
    for (const std::string& each : options.program_and_arguments)
        arguments.push_back(each.c_str());
    host::begin_run(settings);
    int status = installer_main(static_cast<int16_t>(arguments.size()), arguments.data());
    host::end_run();
    return status;
}

}  // namespace

void add_run_command(CLI::App& app, int* status) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "Run an installer on Linux");
    // One value per --drive, so that the PROGRAM after it is not taken for another mapping.
    run->add_option("--drive", options->drives, "Map drive X: to DIR (X=DIR; default C: = .)")
        ->allow_extra_args(false);
    run->add_option("--keys", options->keys_file, "Headless: keys from this script (- for stdin)");
    run->add_option("--screen", options->screen_file, "Headless: write the last screen here");
    run->add_option("--snapshots", options->snapshot_dir,
                    "Headless: a screen before every key read");
    run->add_option("--png", options->png_dir,
                    "Headless: a picture before every key read, as DIR/0001.png ...");
    run->add_option("--free-kb", options->free_kb, "Report N KB free on every drive")
        ->check(CLI::Range(0LL, 4294967295LL));
    run->add_flag("--real-time", options->real_time, "Headless: sleep for delays");
    run->footer(
        "PROGRAM [ARG...]: the installer and the arguments it is given.\n"
        "Exit status: the installer's (0 done or quit, 1 arguments given or out of memory,\n"
        "2 CONFIG.EXE could not be loaded, 3 a file not installed or a damaged payload;\n"
        "CONFIG.EXE's own when it ran); 125 the key script was used up; 127 PROGRAM does\n"
        "not exist; 2 a runner error (a bad option, key script or drive, a missing font for\n"
        "--png, no terminal of at least 80x25).");
    run->prefix_command();
    run->callback([run, options, status] {
        options->program_and_arguments = run->remaining();
        if (options->program_and_arguments.empty()) {
            std::fprintf(stderr, "instub run: PROGRAM is required\n");
            *status = 2;
            return;
        }
        *status = run_installer(*options);
    });
}
