// tour_command.cpp: `instub tour`, every screen of every variant of an installer, pictured:
// the runs that tour_plan.hpp plans from the payload, on the host or an emulator, and a
// picture of the snapshot where each screen shows.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instub/commands.hpp"
#include "lib/dos_names.hpp"
#include "lib/dosbox_runner.hpp"
#include "lib/emulator_process.hpp"
#include "lib/host_runner.hpp"
#include "lib/payload_reader.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "lib/qemu_runner.hpp"
#include "lib/runner_model.hpp"
#include "lib/tour_plan.hpp"
#include "lib/work_folder_guard.hpp"
#include "platform/host/whole_output.hpp"

namespace {

struct TourOptions {
    std::string installer;
    std::string output;
    std::string on = "run";
    std::string dos;  // --on qemu: the kernel (instub qemu --dos)
    bool no_sandbox = false;
};

int run_tour(const TourOptions& options) {
    const char* command = "instub tour";
    if (!options.dos.empty() && options.on != "qemu") {
        std::fprintf(stderr, "%s: --dos goes with --on qemu\n", command);
        return kUsageStatus;
    }
    payload_reader::PayloadInfo info;
    payload_reader::Problem problem;
    if (!payload_reader::read_payload(options.installer, payload_reader::Depth::records, &info,
                                      &problem)) {
        std::fprintf(stderr, "%s\n",
                     payload_reader::problem_line(options.installer, problem).c_str());
        return 1;
    }
    bool on_host = options.on == "run";
    qemu::DosKernel kernel;
    emulator::set_sandbox_required(!options.no_sandbox);
    std::string why;
    if (!on_host && !options.no_sandbox && !emulator::sandbox_available(&why)) {
        std::fprintf(stderr, "%s: --on %s: %s\n", command, options.on.c_str(),
                     emulator::sandbox_refusal(why).c_str());
        return kUsageStatus;
    }
    if (options.on == "dosbox") {
        if (!dosbox::dosbox_available()) {
            std::fprintf(stderr, "%s: --on dosbox: dosbox is not installed\n", command);
            return kUsageStatus;
        }
        if (runner::harness_program().empty()) {
            std::fprintf(stderr, "%s: --on dosbox: no harness (HARNESS.EXE) found\n", command);
            return kUsageStatus;
        }
    } else if (options.on == "qemu") {
        if (!qemu::qemu_available()) {
            std::fprintf(stderr, "%s: --on qemu: qemu-system-i386 is not installed\n", command);
            return kUsageStatus;
        }
        std::string error;
        bool found = options.dos.empty() ? qemu::default_dos_kernel(&kernel, &error)
                                         : qemu::resolve_dos_kernel(options.dos, &kernel, &error);
        if (!found) {
            std::fprintf(stderr, "%s: --on qemu: %s%s\n", command,
                         options.dos.empty() ? "" : "--dos ", error.c_str());
            return kUsageStatus;
        }
        if (runner::harness_program().empty()) {
            std::fprintf(stderr, "%s: --on qemu: no harness (HARNESS.EXE) found\n", command);
            return kUsageStatus;
        }
    }
    shot::PsfFont font;
    std::string error;
    if (!shot::load_psf_font(shot::default_font_path(), &font, &error)) {
        std::fprintf(stderr, "%s: %s\n", command, error.c_str());
        return kUsageStatus;
    }
    std::error_code failure;
    std::filesystem::create_directories(options.output, failure);
    if (failure) {
        std::fprintf(stderr, "%s: cannot be created (%s)\n", options.output.c_str(),
                     failure.message().c_str());
        return 1;
    }
    std::string work = runner::make_work_folder("tour", &error);
    if (work.empty()) {
        std::fprintf(stderr, "%s: no temporary folder for the runs\n", command);
        return 1;
    }
    // Gone on every way out, Ctrl+C included.
    work_folder::Guard cleanup(work);

    tour::Plan plan;
    std::string program = std::filesystem::absolute(options.installer).string();
    if (!tour::plan_tour(info, program, work, on_host, options.on == "qemu", &plan, &error)) {
        std::fprintf(stderr, "%s: %s\n", command, error.c_str());
        return 1;
    }
    std::vector<runner::CaseResult> results;
    bool started = on_host
                       ? host_runner::run_session(plan.cases, &results, &error, &plan.host_options)
                   : options.on == "qemu" ? qemu::run_session(kernel, plan.cases, &results, &error)
                                          : dosbox::run_session(plan.cases, &results, &error);
    if (!started) {
        std::fprintf(stderr, "%s: --on %s: %s\n", command, options.on.c_str(), error.c_str());
        return kUsageStatus;
    }

    int status = 0;
    for (const tour::Shot& shot : plan.shots) {
        std::string name = std::to_string(shot.variant) + "-" + shot.screen;
        const runner::CaseResult& result = results[shot.run];
        if (!result.completed || result.snapshots.size() < shot.from_end) {
            std::fprintf(stderr, "%s: %s: the run %s\n", command, name.c_str(),
                         !result.completed ? result.error.c_str()
                                           : ("ended with status " + std::to_string(result.status) +
                                              " before the screen showed")
                                                 .c_str());
            status = 1;
            continue;
        }
        const std::string& dump = result.snapshots[result.snapshots.size() - shot.from_end];
        std::string dump_path = options.output + "/" + name + ".txt";
        std::string png_path = options.output + "/" + name + ".png";
        // The tour's own names in its folder: a link planted under one is replaced, never
        // written through, and a device or FIFO there is refused and left alone.
        if (!host::write_output_line(dump_path, dump.data(), dump.size(), host::OutputLink::replace,
                                     &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
            continue;
        }
        if (!shot::write_dump_png(dump_path, png_path, font, &error, host::OutputLink::replace)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        }
    }
    std::string index = options.output + "/index.html";
    std::string page = tour::index_html(options.installer, plan);
    if (!host::write_output_line(index, page.data(), page.size(), host::OutputLink::replace,
                                 &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

void add_tour_command(CLI::App* command, int* status) {
    auto options = std::make_shared<TourOptions>();
    command->add_option("INSTALLER", options->installer, "The installer (MZ executable)")
        ->required();
    command->add_option("-o,--output", options->output, "The folder for the pictures")->required();
    command
        ->add_option("--on", options->on, "Where the installer runs: run (default), dosbox, qemu")
        ->check(CLI::IsMember({"run", "dosbox", "qemu"}));
    command->add_option("--dos", options->dos,
                        "With --on qemu: the DOS kernel, as for instub qemu --dos");
    command->add_flag("--no-sandbox", options->no_sandbox,
                      "Run the emulator without its sandbox (the guest can reach the host)");
    command->footer(
        "Writes VARIANT-SCREEN.png and VARIANT-SCREEN.txt (the screen dump) for the menu,\n"
        "welcome, dir, nodir, rev and norev (updates), nospace, copyinfo, installing (the list\n"
        "after the last file), done and config of each variant, and index.html showing them\n"
        "in order with their captions.\n"
        "Exit status: 0 written; 1 an unreadable installer, a screen that was not reached, or\n"
        "a file that cannot be written; 2 a bad command line, or the runner or font missing.");
    command->callback([options, status] { *status = run_tour(*options); });
}
