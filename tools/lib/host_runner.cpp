// host_runner.cpp: one child process per case, over the host platform.
#include "lib/host_runner.hpp"
#include "lib/work_folder_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "driver/entry.hpp"
#include "lib/mz_file.hpp"
#include "payload/format.hpp"

namespace host_runner {

namespace {

// The stub's title constant, so that the screens show the title the packer put there (from
// the load image, as DOS finds it).
void take_title(const std::string& program) {
    // This runs in the forked child, so the write to g_title_block changes the child's copy and
    // leaves the block as it was for the parent and later cases. An image without a title keeps
    // the built-in text.
    mz_file::ProgramImage image = mz_file::read_program_image(program);
    if (!image.title.empty())
        memcpy(g_title_block + title_block::kMarkerBytes, image.title.data(),
               title_block::kTextBytes);
}

// In the child: the run itself; never returns.
[[noreturn]] void run_child(const runner::Case& each, const HostCaseOptions& options,
                            const std::string& folder) {
    int output = open((folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errors = open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    std::signal(SIGXFSZ, SIG_IGN);
    // The work folder is the parent's to remove: a signal ends a run as it would end the
    // installer.
    for (int each_signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (std::signal(each_signal, SIG_DFL) == SIG_IGN) std::signal(each_signal, SIG_IGN);

    host::clear_drives();
    bool drive_c = false;
    std::string error;
    for (const runner::DriveMapping& drive : each.drives) {
        if (!host::map_drive(drive.letter, drive.directory, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::_Exit(2);
        }
        drive_c = drive_c || drive.letter == 'C' || drive.letter == 'c';
    }
    if (!drive_c && !host::map_drive('C', ".", &error)) std::_Exit(2);

    host::RunSettings settings;
    settings.front_end = host::FrontEnd::headless;
    settings.keys = each.keys;
    settings.snapshot_dir = folder + "/snapshots";
    settings.screen_file = folder + "/screen.txt";
    settings.real_time = each.real_time;
    settings.free_kb = each.free_kb;
    settings.snapshots_at_delays = options.snapshots_at_delays;
    host::set_program(each.program, each.program);
    take_title(each.program);

    // The program's path takes the place of argv[0], as installer_main expects a C-style count and
    // array. The pointers refer to strings inside the case, which outlives the call.
    std::vector<const char*> arguments{each.program.c_str()};
    for (const std::string& argument : each.arguments)
        arguments.push_back(argument.c_str());
    host::begin_run(settings);
    int status = installer_main(static_cast<int16_t>(arguments.size()), arguments.data());
    host::end_run();
    std::fflush(stdout);
    std::exit(status);
}

void run_case(const runner::Case& each, const HostCaseOptions& options, const std::string& folder,
              runner::CaseResult* result) {
    *result = runner::CaseResult();
    if (mkdir((folder + "/snapshots").c_str(), 0755) != 0) {
        result->error = folder + "/snapshots: cannot be created";
        return;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        result->error = std::string("cannot start a process (") + std::strerror(errno) + ")";
        return;
    }
    if (child == 0) run_child(each, options, folder);
    int wait_status = 0;
    if (waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
        result->error = "the run did not end normally";
        return;
    }
    result->completed = true;
    result->status = WEXITSTATUS(wait_status);
    result->keys_used_up = result->status == 125;
    for (unsigned number = 1;; ++number) {
        char name[24];
        std::snprintf(name, sizeof name, "/snapshots/%04u.txt", number);
        std::string dump;
        if (!runner::read_bytes(folder + name, &dump)) break;
        result->snapshots.push_back(std::move(dump));
    }
    runner::read_bytes(folder + "/screen.txt", &result->final_screen);
    runner::read_bytes(folder + "/stdout.txt", &result->standard_output);
}

}  // namespace

bool run_session(const std::vector<runner::Case>& cases, std::vector<runner::CaseResult>* results,
                 std::string* error, const std::vector<HostCaseOptions>* options) {
    results->assign(cases.size(), runner::CaseResult());
    std::string work = runner::make_work_folder("host", error);
    if (work.empty()) return false;
    // Gone on every way out, the signals that end the tool included.
    work_folder::Guard cleanup(work);
    for (size_t index = 0; index < cases.size(); ++index) {
        std::string folder = work + "/" + std::to_string(index + 1);
        if (mkdir(folder.c_str(), 0755) != 0) {
            (*results)[index].error = folder + ": cannot be created";
            continue;
        }
        HostCaseOptions each_options;
        if (options != nullptr && index < options->size()) each_options = (*options)[index];
        run_case(cases[index], each_options, folder, &(*results)[index]);
    }
    return true;
}

}  // namespace host_runner
