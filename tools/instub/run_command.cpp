// run_command.cpp: `instub run`, the installer run on Linux over the host platform.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "driver/entry.hpp"
#include "instub/commands.hpp"
#include "instub/runner_options.hpp"
#include "lib/mz_file.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"
#include "platform/dos_layout.hpp"
#include "platform/host/host.hpp"
#include "platform/host/terminal.hpp"

namespace {

// --config-program CMD: the host command started in the place of the DOS program the
// installer hands over to.
std::string g_config_program;

// The font of --png, loaded once before the run; the snapshot hook is a plain function.
shot::PsfFont g_png_font;
// The folder that takes the dumps behind the pictures when --snapshots was not asked for.
// Each dump is removed once drawn, and the folder at exit, since the installer may end the
// process from deep inside the run.
std::string g_private_snapshots;

// The private folder's path as plain bytes, for the signal handlers.
char g_private_folder[4096];

// Async-signal-safe: the folder is empty but for a dump being drawn at that moment.
void remove_private_snapshots() {
    if (g_private_folder[0] != 0) rmdir(g_private_folder);
}

void on_ending_signal(int signal_number) {
    remove_private_snapshots();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void write_snapshot_png(const std::string& dump_path, const std::string& png_path) {
    std::string error;
    if (!shot::write_dump_png(dump_path, png_path, g_png_font, &error, host::OutputLink::replace))
        std::fprintf(stderr, "%s\n", error.c_str());  // the picture and what is wrong
    if (!g_private_snapshots.empty()) unlink(dump_path.c_str());
}

// What DOS takes of the conventional memory before the installer's first allocation:
// the copy of the environment DOS makes for it and the program's block, each in whole
// paragraphs behind a 16-byte header. DOS loads the program only when the block can hold
// the PSP, the load image counted in whole 512-byte pages (the byte count of the last page
// does not lower it) and the minimum allocation of its MZ header. Once started, the
// program shrinks its block to what it uses: the PSP, the image to its last byte and the
// minimum allocation. The rest is the heap the installer's blocks come out of, each again
// in whole paragraphs behind its header (the host counts them so:
// RunSettings::dos_heap_bytes).
//
// The environment block DOS makes for a program that a program started from the shell
// runs, as HARNESS.EXE's child gets it: MS-DOS 4.00 copies the strings ("COMSPEC=...",
// "PATH=") and the program's path into 4 paragraphs; FreeDOS (kernel 2040) hands out 8
// whatever they hold.
constexpr uint32_t kMsdosEnvironmentBytes = 64;
constexpr uint32_t kFreedosEnvironmentBytes = 128;

size_t paragraph_bytes(size_t size) {
    return size_t{dos_layout::paragraphs_for(static_cast<uint32_t>(size))} *
           dos_layout::kParagraphBytes;
}
size_t dos_block_bytes(size_t size) {
    return dos_layout::block_bytes(static_cast<uint32_t>(size));
}

// What the MZ program's block holds: to load it, and once it has shrunk its block.
struct ProgramMemory {
    size_t to_load = 0;
    size_t running = 0;
};
// Both 0 when the file is not an MZ program.
ProgramMemory program_memory(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint8_t header[mz::kFixedHeaderSize] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || !mz::has_signature(header))
        return {};
    uint32_t area = mz::header_area_bytes(header);
    uint32_t whole_pages = uint32_t{load_u16le(header + mz::kPageCountWord)} * mz::kPageBytes;
    uint32_t exact = mz::length_from_words(header);
    auto beyond_header = [&](uint32_t bytes) { return bytes > area ? bytes - area : 0; };
    size_t minimum =
        size_t{load_u16le(header + mz::kMinimumExtraParagraphsWord)} * mz::kParagraphBytes;
    return {psp::kBytes + paragraph_bytes(beyond_header(whole_pages)) + minimum,
            psp::kBytes + paragraph_bytes(beyond_header(exact)) + minimum};
}

// SIGALRM at --timeout: the run has not ended, whether the installer or a stand-in
// started in its place is running.
int g_timeout_seconds = 0;
void on_timeout(int) {
    // The terminal first, so that the line lands on the shell's screen, not in the picture.
    host::stop_stand_in();
    host::terminal_give_back();
    remove_private_snapshots();
    char line[128];
    int length = std::snprintf(line, sizeof line,
                               "instub run: the program did not end within %d s and was stopped\n",
                               g_timeout_seconds);
    if (write(2, line, static_cast<size_t>(length)) < 0) _exit(2);
    _exit(2);
}

int run_installer(const RunnerOptions& options) {
    const std::string& program = options.program_and_arguments.front();
    // The program is opened once: its look serves the check, its identity before the run
    // and the title's read, and the installer's first open of its own file takes it over.
    // (Not blocking: a FIFO named in a regular file's place is refused, not waited on.)
    int program_descriptor = open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat before {};
    if (program_descriptor < 0 || fstat(program_descriptor, &before) != 0 ||
        !S_ISREG(before.st_mode)) {
        if (program_descriptor >= 0) close(program_descriptor);
        if (!check_runner_program(program)) return 127;
        // There, but not to be read: DOS's loader's verdict says so.
        program_descriptor = -1;
    }
    mz_file::ProgramImage image = program_descriptor >= 0
                                      ? mz_file::read_program_image(program_descriptor, before)
                                      : mz_file::read_program_image(program);
    host::set_program(program, program, program_descriptor);

    host::RunSettings settings;
    settings.front_end =
        options.keys_file.empty() ? host::FrontEnd::terminal : host::FrontEnd::headless;
    if (!options.keys_file.empty() && !read_runner_keys(options.keys_file, &settings.keys))
        return 2;
    if (!check_runner_screens(options) || !check_runner_drives(options)) return 2;
    settings.screen_file = options.screen_file;
    settings.snapshot_dir = options.snapshot_dir;
    settings.png_dir = options.png_dir;
    // Pictures are drawn from the snapshot dumps; without --snapshots the dumps go to a
    // private folder.
    if (!options.png_dir.empty()) {
        if (!load_runner_png_font(&g_png_font)) return 2;
        host::set_png_writer(write_snapshot_png);
        if (options.snapshot_dir.empty()) {
            const char* temporary = std::getenv("TMPDIR");
            std::string pattern_text =
                std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") +
                "/instub-snapshots-XXXXXX";
            char* pattern = pattern_text.data();
            if (mkdtemp(pattern) == nullptr) {
                std::fprintf(stderr, "instub run: --png: no temporary folder for the snapshots\n");
                return 2;
            }
            g_private_snapshots = pattern;
            std::snprintf(g_private_folder, sizeof g_private_folder, "%s", pattern);
            settings.snapshot_dir = g_private_snapshots;
            // Gone on every way out: exit, the hand-off to CONFIG.EXE (end_run), the
            // timeout and the signals that end a headless run.
            std::atexit(remove_private_snapshots);
            host::set_end_hook(remove_private_snapshots);
            for (int each : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                if (std::signal(each, on_ending_signal) == SIG_IGN) std::signal(each, SIG_IGN);
        }
    }
    settings.real_time = options.real_time;
    // The stand-in starts from the DOS folder the installer was in: a path of the user's
    // is made absolute while it still means what the user meant; a bare name is looked
    // up on the PATH.
    settings.config_program = g_config_program;
    if (g_config_program.find('/') != std::string::npos)
        settings.config_program = std::filesystem::absolute(g_config_program).string();
    settings.like = options.like == "freedos" ? host::DosLike::freedos : host::DosLike::msdos;
    if (options.free_kb >= 0) settings.free_kb = static_cast<uint32_t>(options.free_kb);
    if (!read_only_letters(options, &settings.read_only_drives)) return 2;
    if (options.conventional_kb >= 0) {
        // The environment's block comes first; the program's block is the rest of the free
        // block (no header of its own to spare), the heap what the program leaves of it.
        size_t free = static_cast<size_t>(options.conventional_kb) * 1024;
        size_t environment = dos_block_bytes(options.like == "freedos" ? kFreedosEnvironmentBytes
                                                                       : kMsdosEnvironmentBytes);
        ProgramMemory memory = program_memory(program);
        if (free < environment + paragraph_bytes(memory.to_load)) {
            std::fprintf(stderr, "%s: DOS cannot load it: not enough memory (exec error 8)\n",
                         program.c_str());
            return 2;
        }
        size_t taken = environment + dos_block_bytes(memory.running);
        // 0 would mean no limit: with nothing left, one paragraph still fits no block.
        settings.dos_heap_bytes = free > taken ? free - taken : 1;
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
    // A run that hangs ends as one under the emulators does; the alarm stays set while a
    // stand-in started in the place of CONFIG.EXE runs.
    g_timeout_seconds = options.timeout_seconds;
    std::signal(SIGALRM, on_timeout);
    alarm(static_cast<unsigned>(options.timeout_seconds));
    // The installer reads its payload from its own file as it goes: a file changed in
    // place meanwhile (a zeroed record reads as the end record) would pass for a complete
    // install. Its identity is taken before and after, and a change fails the run.
    bool known = program_descriptor >= 0;
    host::begin_run(settings);
    int status = installer_main(static_cast<int16_t>(arguments.size()), arguments.data());
    host::end_run();
    struct stat after {};
    if (known && (stat(program.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
                  after.st_dev != before.st_dev || after.st_size != before.st_size ||
                  after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                  after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                  after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                  after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)) {
        std::fprintf(stderr,
                     "%s: changed while the installer ran from it; what it installed cannot be "
                     "trusted\n",
                     program.c_str());
        return 2;
    }
    return host::any_output_failed() ? 2 : status;
}

}  // namespace

void add_run_command(CLI::App* run, int* status) {
    RunnerHelp help{.drive = "Map drive X: to DIR (X=DIR; default C: = .)",
                    .real_time = "Headless: sleep for delays"};
    auto options = std::make_shared<RunnerOptions>();
    run->add_option("--like", options->like,
                    "Where DOS kernels differ, answer as msdos (default) or freedos does")
        ->check(CLI::IsMember({"msdos", "freedos"}));
    add_runner_options(run, options, help, status, run_installer);
    run->add_option("--config-program", g_config_program,
                    "Run CMD in the place of the DOS program the installer hands over to "
                    "(its CONFIG.EXE), which is never run on the host");
    run->footer(
        "PROGRAM [ARG...]: the installer and the arguments it is given.\n"
        "Exit status: the installer's (0 done or quit, 1 arguments given or out of memory,\n"
        "2 CONFIG.EXE could not be loaded, 3 a file not installed or a damaged payload;\n"
        "the --config-program's own when it ran in CONFIG.EXE's place); 125 the key script\n"
        "was used up; 127 PROGRAM does not exist; 2 a runner error (a bad option, key script\n"
        "or drive, a missing font for --png, no terminal of at least 80x25, a PROGRAM that\n"
        "DOS refuses to load, runs as a .COM image or starts outside its load image, too\n"
        "little --conventional-kb to load it) or a run that did not end within --timeout. A\n"
        "PROGRAM shorter than its MZ length words that DOS still runs is run, with a warning.");
}
