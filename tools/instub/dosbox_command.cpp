// dosbox_command.cpp: `instub dosbox` and `instub qemu`, an installer run under DOSBox or on
// a DOS kernel of the user's under QEMU through the DOS harness.
//
// Both take the options of `instub run` with the same meaning (runner_options.hpp), so
// that one key script and one set of expected screens serve all three: headless with
// --keys (the harness feeds the keys and takes the snapshots), the emulator's own window
// without it.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "instub/commands.hpp"
#include "instub/runner_options.hpp"
#include "lib/dos_names.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/emulator_process.hpp"
#include "lib/harness_cases.hpp"
#include "lib/mz_file.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "lib/qemu_runner.hpp"
#include "platform/host/host.hpp"

namespace {

// Runs one installer under an emulator and turns the outcome into messages, files and an exit
// status. The two add functions register the sub-commands, each with a callback that hands its
// Emulator value to run_under. That function builds a single dosbox::Case from the options,
// refuses what the chosen emulator cannot do, runs the session and passes the result to
// write_screens. Both emulators share the case and result types, so they part only at their own
// checks and at run_session.
enum class Emulator { dosbox, qemu };

// --no-sandbox: the user takes the emulator out of its sandbox (emulator_process.hpp).
bool g_no_sandbox = false;

void add_sandbox_flag(CLI::App* command) {
    command->add_flag("--no-sandbox", g_no_sandbox,
                      "Run the emulator without its sandbox (the guest can reach the host)");
}

// Whether SDL can open a window: an X or Wayland display, or a video driver chosen by hand.
bool has_display() {
    // One variable is enough, and one that is set but empty counts as not set.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

bool write_dump(const std::string& path, const std::string& dump,
                host::OutputLink link = host::OutputLink::follow) {
    std::string error;
    if (host::write_output_line(path, dump.data(), dump.size(), link, &error)) return true;
    std::fprintf(stderr, "%s: %s\n", runner_command().c_str(), error.c_str());
    return false;
}

// The snapshots, pictures and last screen that --snapshots, --png and --screen ask for.
bool write_screens(const RunnerOptions& options, const runner::CaseResult& result,
                   const shot::PsfFont& font) {
    for (size_t index = 0; index < result.snapshots.size(); ++index) {
        char name[24];
        std::snprintf(name, sizeof name, "%04u", static_cast<unsigned>(index + 1));
        if (!options.snapshot_dir.empty() &&
            !write_dump(options.snapshot_dir + "/" + name + ".txt", result.snapshots[index],
                        host::OutputLink::replace))
            return false;
        if (!options.png_dir.empty()) {
            shot::Screen screen;
            std::string error;
            std::string png = options.png_dir + "/" + name + ".png";
            if (!shot::parse_screen_dump(result.snapshots[index], &screen, &error) ||
                !shot::write_png(png, shot::render_screen(screen, font), &error,
                                 host::OutputLink::replace)) {
                std::fprintf(stderr, "%s: %s\n", runner_command().c_str(), error.c_str());
                return false;
            }
        }
    }
    return options.screen_file.empty() || write_dump(options.screen_file, result.final_screen);
}

// A case the runner refused, named as the option at fault when it is one (a drive the
// emulator cannot give, a --read-only), else by the program.
std::string case_error_line(const RunnerOptions& options, const std::string& program,
                            const std::string& error) {
    if (error.compare(0, 2, "--") == 0) return runner_command() + ": " + error;
    if (error.compare(0, 6, "drive ") == 0 && error.size() > 7 && error[7] == ':')
        for (const std::string& mapping : options.drives)
            if (std::toupper(static_cast<unsigned char>(mapping[0])) ==
                std::toupper(static_cast<unsigned char>(error[6])))
                return runner_command() + ": --drive " + mapping + ": " + error;
    return program + ": " + error;
}

// instub qemu --list-dos: each kernel found, with the version it reports when booted.
int list_kernels(const RunnerOptions& options) {
    if (!options.program_and_arguments.empty()) {
        std::fprintf(stderr, "%s: --list-dos takes no PROGRAM\n", runner_command().c_str());
        return 2;
    }
    std::vector<std::string> problems;
    std::vector<qemu::DosKernel> kernels;
    if (options.dos.empty()) {
        kernels = qemu::find_dos_kernels(&problems);
    } else {
        qemu::DosKernel kernel;
        std::string error;
        if (!qemu::resolve_dos_kernel(options.dos, &kernel, &error)) {
            std::fprintf(stderr, "%s: --dos %s\n", runner_command().c_str(), error.c_str());
            return 2;
        }
        kernels.push_back(kernel);
    }
    for (const std::string& problem : problems)
        std::fprintf(stderr, "%s: %s\n", runner_command().c_str(), problem.c_str());
    if (kernels.empty()) {
        std::fprintf(stderr, "%s: %s\n", runner_command().c_str(),
                     qemu::no_kernel_message().c_str());
        return 1;
    }
    bool can_boot = qemu::qemu_available();
    std::vector<std::future<std::string>> versions;
    for (const qemu::DosKernel& kernel : kernels)
        versions.push_back(std::async(std::launch::async, [&kernel, can_boot] {
            std::string error;
            std::string version = can_boot ? qemu::reported_version(kernel, &error) : "";
            if (!can_boot) error = "qemu-system-i386 is not installed";
            return version.empty() ? "version not known: " + error : version;
        }));
    for (size_t index = 0; index < kernels.size(); ++index)
        std::printf("%s\t%s\t%s\t%s\n", kernels[index].name.c_str(),
                    qemu::family_name(kernels[index].family), versions[index].get().c_str(),
                    kernels[index].source.c_str());
    return 0;
}

int run_under(Emulator emulator, const RunnerOptions& options) {
    emulator::set_sandbox_required(!g_no_sandbox);
    const char* name = emulator == Emulator::dosbox ? "DOSBox" : "QEMU";
    if (emulator == Emulator::qemu && options.list_dos) return list_kernels(options);
    const std::string& program = options.program_and_arguments.front();
    if (!check_runner_program(program)) return 127;
    // What DOS refuses is refused here with DOS's reason, before any emulator starts; what
    // DOS runs is run (a short file, a .COM image, an entry outside the image), said so,
    // with --timeout as the guard.
    mz_file::LoadCheck check = mz_file::check_load(program);
    if (check.load == mz_file::Load::refused) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), check.why.c_str());
        return 2;
    }
    // (A .COM program is as much a DOS program as any: nothing to say about it.)
    std::string note = check.load == mz_file::Load::astray ? check.why : check.warning;
    if (!note.empty()) std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), note.c_str());

    // DOS names files 8.3 only: a program named otherwise runs from a copy under the 8.3
    // form DOS makes of its name, which the user should know, since that is the name the
    // program sees as its own.
    std::string base = program.substr(program.find_last_of('/') + 1);
    std::string dos_name = runner::dos_program_name(base);
    if (pack::upper_dos_name(base) != dos_name)
        std::fprintf(stderr, "%s: %s is not a DOS 8.3 name: DOS runs it as %s\n",
                     runner_command().c_str(), program.c_str(), dos_name.c_str());

    runner::Case run_case;
    run_case.program = program;
    run_case.arguments.assign(options.program_and_arguments.begin() + 1,
                              options.program_and_arguments.end());
    run_case.headless = !options.keys_file.empty();
    // In the window the user watches the screens: delays last as long as they say, as in
    // instub run on a terminal.
    run_case.real_time = options.real_time || !run_case.headless;
    if (options.free_kb >= 0) run_case.free_kb = static_cast<uint32_t>(options.free_kb);
    if (options.conventional_kb >= 0)
        run_case.conventional_kb = static_cast<uint32_t>(options.conventional_kb);
    if (!read_only_letters(options, &run_case.read_only_drives)) return 2;
    if (run_case.headless && !read_runner_keys(options.keys_file, &run_case.keys)) return 2;
    if (!check_runner_screens(options) || !check_runner_drives(options)) return 2;

    // The drive map is checked as instub run checks it, with the same messages.
    host::clear_drives();
    for (const std::string& mapping : options.drives) {
        if (!map_runner_drive(mapping)) return 2;
        if (emulator == Emulator::dosbox && (mapping[0] == 'Z' || mapping[0] == 'z')) {
            std::fprintf(stderr, "%s: --drive %s: Z: is DOSBox's own drive\n",
                         runner_command().c_str(), mapping.c_str());
            return 2;
        }
        run_case.drives.push_back({mapping[0], mapping.substr(2)});
    }
    if (run_case.free_kb) {
        std::string error;
        if (emulator == Emulator::dosbox) {
            dosbox::free_size_option(*run_case.free_kb, &error);
        } else {
            // Every mapped drive (C: at least) is sized for it.
            bool floppy = false, hard = run_case.drives.empty();
            for (const runner::DriveMapping& drive : run_case.drives) {
                bool is_floppy = std::toupper(static_cast<unsigned char>(drive.letter)) <= 'B';
                floppy = floppy || is_floppy;
                hard = hard || !is_floppy;
            }
            if (hard) error = qemu::free_kb_refusal(*run_case.free_kb, false);
            if (error.empty() && floppy) error = qemu::free_kb_refusal(*run_case.free_kb, true);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s: --free-kb %lld: %s\n", runner_command().c_str(),
                         options.free_kb, error.c_str());
            return 2;
        }
    }
    if (emulator == Emulator::dosbox && !run_case.read_only_drives.empty() && g_no_sandbox) {
        std::fprintf(stderr,
                     "%s: --read-only needs the sandbox (DOSBox 0.74 cannot write-protect a "
                     "mounted folder; the sandbox binds the drive's copy read-only): not with "
                     "--no-sandbox\n",
                     runner_command().c_str());
        return 2;
    }

    shot::PsfFont font;
    if (!options.png_dir.empty() && !load_runner_png_font(&font)) return 2;
    if (!create_runner_folders(options)) return 2;

    if (emulator == Emulator::dosbox && !dosbox::dosbox_available()) {
        std::fprintf(stderr, "%s: dosbox is not installed (apt-get install dosbox)\n",
                     runner_command().c_str());
        return 2;
    }
    if (emulator == Emulator::qemu && !qemu::qemu_available()) {
        std::fprintf(stderr,
                     "%s: qemu-system-i386 is not installed "
                     "(apt-get install qemu-system-x86)\n",
                     runner_command().c_str());
        return 2;
    }
    // The sandbox is the machine's to give, the kernel the user's: the first is said first.
    std::string why;
    if (emulator::sandbox_required() && !emulator::sandbox_available(&why)) {
        std::fprintf(stderr, "%s: %s\n", runner_command().c_str(),
                     emulator::sandbox_refusal(why).c_str());
        return 2;
    }
    qemu::DosKernel kernel;
    if (emulator == Emulator::qemu) {
        std::string error;
        bool found = options.dos.empty() ? qemu::default_dos_kernel(&kernel, &error)
                                         : qemu::resolve_dos_kernel(options.dos, &kernel, &error);
        if (!found) {
            std::fprintf(stderr, "%s: %s%s\n", runner_command().c_str(),
                         options.dos.empty() ? "" : "--dos ", error.c_str());
            return 2;
        }
    }
    if (!run_case.headless && !has_display()) {
        std::fprintf(stderr, "%s: %s's window needs a display (or run headless with --keys)\n",
                     runner_command().c_str(), name);
        return 2;
    }
    std::vector<runner::CaseResult> results;
    std::string error;
    runner::SessionLimits limits;
    limits.timeout_seconds = options.timeout_seconds;
    bool ran = emulator == Emulator::dosbox
                   ? dosbox::run_session({run_case}, &results, &error, limits)
                   : qemu::run_session(kernel, {run_case}, &results, &error, limits);
    if (!ran) {
        std::fprintf(stderr, "%s: %s\n", runner_command().c_str(), error.c_str());
        return 2;
    }
    const runner::CaseResult& result = results.front();
    std::fwrite(result.standard_output.data(), 1, result.standard_output.size(), stdout);
    std::fflush(stdout);
    if (result.timed_out) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), result.error.c_str());
        return 2;
    }
    if (!result.completed) {
        std::fprintf(stderr, "%s\n", case_error_line(options, program, result.error).c_str());
        return 2;
    }
    if (!write_screens(options, result, font)) return 2;
    for (const std::string& problem : result.copy_back_problems)
        std::fprintf(stderr, "%s: %s\n", runner_command().c_str(), problem.c_str());
    if (!result.copy_back_problems.empty()) return 2;
    if (result.keys_used_up) {
        std::fprintf(stderr, "%s: the key script is used up\n", runner_command().c_str());
        return 125;
    }
    // The runner's own endings use these two; the program's own is told apart in a line.
    if (result.status == 125 || result.status == 127)
        std::fprintf(stderr, "%s: the program itself ended with status %d\n", program.c_str(),
                     result.status);
    return result.status;
}

}  // namespace

void add_dosbox_command(CLI::App* command, int* status) {
    RunnerHelp help{
        .drive = "Mount DIR as drive X: (X=DIR; default C: = .)",
        .real_time = "Headless: keep the real delays",
        .read_only = "Drive X: is write-protected: its copy is read-only in the sandbox"};
    add_runner_options(
        command, std::make_shared<RunnerOptions>(), help, status,
        [](const RunnerOptions& options) { return run_under(Emulator::dosbox, options); });
    add_sandbox_flag(command);
    command->footer(
        "PROGRAM [ARG...]: the installer and the arguments it is given.\n"
        "Exit status: the program's, as DOS reports it; 125 the key script was used up; 127\n"
        "PROGRAM does not exist; 2 a runner error (a bad option, key script or drive, a\n"
        "PROGRAM cut short of its MZ length, no dosbox or harness, a session that did not\n"
        "complete, a program that did not end within --timeout).");
}

void add_qemu_command(CLI::App* command, int* status) {
    RunnerHelp help{.drive = "DIR becomes drive X:'s FAT disk, copied back after (default C: = .)",
                    .real_time = "Headless: keep the real delays"};
    auto options = std::make_shared<RunnerOptions>();
    command->add_option("--dos", options->dos,
                        "The DOS kernel: a folder of its files, a boot floppy image, or the name "
                        "of a kernel found (default: the first found)");
    command->add_flag("--list-dos", options->list_dos,
                      "List the kernels found, each with the version it reports, and end");
    add_runner_options(command, options, help, status,
                       [](const RunnerOptions& given) { return run_under(Emulator::qemu, given); });
    add_sandbox_flag(command);
    command->footer(
        "PROGRAM [ARG...]: the installer and the arguments it is given.\n"
        "Drives: A: and B: are floppies, C: to E: hard disks. Exit status as for instub run.\n"
        "Kernels: FreeDOS (KERNEL.SYS) or the MS-DOS family (IO.SYS and MSDOS.SYS, or\n"
        "IBMBIO.COM and IBMDOS.COM), with COMMAND.COM and BOOTSECT.BIN, looked for in\n"
        "INSTUB_DOS (a ':' list) and then in $XDG_DATA_HOME/instub/dos/NAME/\n"
        "(~/.local/share by default). No kernel comes with instub: see docs/dos.md.");
}
