// dosbox_command.cpp: `instub dosbox`, an installer run under DOSBox through the DOS harness.
//
// Takes the options of `instub run` with the same meaning (runner_options.hpp), so that
// one key script and one set of expected screens serve both: headless with --keys (the
// harness feeds the keys and takes the snapshots), DOSBox's own window without it.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "instub/commands.hpp"
#include "instub/runner_options.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "platform/host/host.hpp"

namespace {

constexpr int kCommandTimeoutSeconds = 300;

// Whether SDL can open a window: an X or Wayland display, or a video driver chosen by hand.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

bool write_dump(const std::string& path, const std::string& dump) {
    std::string error;
    if (host::write_text_file(path, dump, &error)) return true;
    std::fprintf(stderr, "instub dosbox: %s\n", error.c_str());
    return false;
}

// The snapshots, pictures and last screen that --snapshots, --png and --screen ask for.
bool write_screens(const RunnerOptions& options, const dosbox::CaseResult& result,
                   const shot::PsfFont& font) {
    for (size_t index = 0; index < result.snapshots.size(); ++index) {
        char name[24];
        std::snprintf(name, sizeof name, "%04u", static_cast<unsigned>(index + 1));
        if (!options.snapshot_dir.empty() &&
            !write_dump(options.snapshot_dir + "/" + name + ".txt", result.snapshots[index]))
            return false;
        if (!options.png_dir.empty()) {
            shot::Screen screen;
            std::string error;
            std::string png = options.png_dir + "/" + name + ".png";
            if (!shot::parse_screen_dump(result.snapshots[index], &screen, &error) ||
                !shot::write_png(png, shot::render_screen(screen, font), &error)) {
                std::fprintf(stderr, "instub dosbox: %s\n", error.c_str());
                return false;
            }
        }
    }
    return options.screen_file.empty() || write_dump(options.screen_file, result.final_screen);
}

int run_under_dosbox(const RunnerOptions& options) {
    const std::string& program = options.program_and_arguments.front();
    if (!check_runner_program(program)) return 127;

    dosbox::Case run_case;
    run_case.program = program;
    run_case.arguments.assign(options.program_and_arguments.begin() + 1,
                              options.program_and_arguments.end());
    run_case.headless = !options.keys_file.empty();
    // In the window the user watches the screens: delays last as long as they say, as in
    // instub run on a terminal.
    run_case.real_time = options.real_time || !run_case.headless;
    if (options.free_kb >= 0) run_case.free_kb = static_cast<uint32_t>(options.free_kb);
    if (run_case.headless && !read_runner_keys(options.keys_file, &run_case.keys)) return 2;
    if (!check_runner_screens(options)) return 2;

    // The drive map is checked as instub run checks it, with the same messages.
    host::clear_drives();
    for (const std::string& mapping : options.drives) {
        if (!map_runner_drive(mapping)) return 2;
        if (mapping[0] == 'Z' || mapping[0] == 'z') {
            std::fprintf(stderr, "instub dosbox: --drive %s: Z: is DOSBox's own drive\n",
                         mapping.c_str());
            return 2;
        }
        run_case.drives.push_back({mapping[0], mapping.substr(2)});
    }
    if (run_case.free_kb) {
        std::string error;
        if (dosbox::free_size_option(*run_case.free_kb, &error).empty()) {
            std::fprintf(stderr, "instub dosbox: --free-kb %lld: %s\n", options.free_kb,
                         error.c_str());
            return 2;
        }
    }

    shot::PsfFont font;
    if (!options.png_dir.empty() && !load_runner_png_font(&font)) return 2;
    if (!create_runner_folders(options)) return 2;

    if (!dosbox::dosbox_available()) {
        std::fprintf(stderr, "instub dosbox: dosbox is not installed (apt-get install dosbox)\n");
        return 2;
    }
    if (!run_case.headless && !has_display()) {
        std::fprintf(
            stderr,
            "instub dosbox: DOSBox's window needs a display (or run headless with --keys)\n");
        return 2;
    }
    std::vector<dosbox::CaseResult> results;
    std::string error;
    // A whole scripted install, real-time delays included, ends well within this; a hung
    // installer is stopped by it.
    dosbox::SessionLimits limits;
    limits.timeout_seconds = kCommandTimeoutSeconds;
    if (!dosbox::run_session({run_case}, &results, &error, limits)) {
        std::fprintf(stderr, "instub dosbox: %s\n", error.c_str());
        return 2;
    }
    const dosbox::CaseResult& result = results.front();
    std::fwrite(result.standard_output.data(), 1, result.standard_output.size(), stdout);
    std::fflush(stdout);
    if (!result.completed) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), result.error.c_str());
        return 2;
    }
    if (!write_screens(options, result, font)) return 2;
    if (result.keys_used_up) {
        std::fprintf(stderr, "instub dosbox: the key script is used up\n");
        return 125;
    }
    return result.status;
}

}  // namespace

void add_dosbox_command(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand("dosbox", "Run an installer under DOSBox");
    RunnerHelp help{.drive = "Mount DIR as drive X: (X=DIR; default C: = .)",
                    .real_time = "Headless: keep the real delays"};
    add_runner_options(command, std::make_shared<RunnerOptions>(), help, status, run_under_dosbox);
    command->footer(
        "PROGRAM [ARG...]: the DOS program and the arguments it is given.\n"
        "Exit status: the program's, as DOS reports it; 125 the key script was used up; 127\n"
        "PROGRAM does not exist; 2 a runner error (a bad option, key script or drive, no\n"
        "dosbox or harness, a session that did not complete).");
}
