// runner_options.cpp: the options and checks of `instub run`, `instub dosbox` and `instub qemu`.
#include "instub/runner_options.hpp"

#include "lib/input_file.hpp"
#include "lib/messages.hpp"
#include "platform/host/whole_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// A key script is a few KB; the bound keeps /dev/zero or a sparse file of a terabyte
// from taking all memory.
constexpr uint64_t kMaxKeyScriptBytes = 1u << 20;

// The whole of a regular file (opened without blocking, so a FIFO is refused rather than
// waited on), or of standard input for "-", up to kMaxKeyScriptBytes; why says what is
// wrong.
bool read_whole(const std::string& path, std::string* text, std::string* why) {
    if (path != "-") {
        std::vector<uint8_t> bytes;
        if (!pack::read_regular_file(path, kMaxKeyScriptBytes, &bytes, why)) return false;
        text->assign(bytes.begin(), bytes.end());
        return true;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        text->append(buffer, static_cast<size_t>(got));
        if (text->size() > kMaxKeyScriptBytes) {
            *why = "more than the " + std::to_string(kMaxKeyScriptBytes) +
                   " bytes a key script may have";
            return false;
        }
    }
}

}  // namespace

namespace {

// "instub run" or "instub dosbox": the start of the runner's lines that name no file.
std::string g_runner_command = "instub";

// The usage line names PROGRAM [ARG...], which the command takes behind its options.
class RunnerFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        // The addition goes in front of the trailing newlines, which keeps the spacing below the
        // usage line. If the text were nothing but newlines, npos + 1 would wrap to 0 and the
        // addition would come first.
        size_t end = usage.find_last_not_of('\n') + 1;
        return usage.substr(0, end) + " PROGRAM [ARG...]" + usage.substr(end);
    }
};

}  // namespace

const std::string& runner_command() {
    return g_runner_command;
}

void add_runner_options(CLI::App* command, const std::shared_ptr<RunnerOptions>& options,
                        const RunnerHelp& help, int* status, int (*run)(const RunnerOptions&)) {
    // One X=DIR per --drive, so that PROGRAM may follow the last one.
    command->add_option("--drive", options->drives, help.drive)->allow_extra_args(false);
    command->add_option("--keys", options->keys_file,
                        "Headless: keys from this script (- for stdin)");
    command->add_option("--screen", options->screen_file, "Headless: write the last screen here");
    command->add_option("--snapshots", options->snapshot_dir,
                        "Headless: a screen before every key read");
    command->add_option("--png", options->png_dir,
                        "Headless: a picture before every key read, as DIR/0001.png ...");
    command->add_option("--free-kb", options->free_kb, "Report N KB free on every drive")
        ->check(CLI::Range(0LL, 4294967295LL));
    command->add_flag("--real-time", options->real_time, help.real_time);
    command
        ->add_option("--timeout", options->timeout_seconds,
                     "Stop a program still running after SECONDS (default 300)")
        ->check(CLI::Range(1, 86400));
    command->add_option("--read-only", options->read_only, help.read_only)->allow_extra_args(false);
    command
        ->add_option("--conventional-kb", options->conventional_kb,
                     "Start the program with only N KB of conventional memory free")
        ->check(CLI::Range(1LL, 640LL));
    command->prefix_command();
    command->formatter(std::make_shared<RunnerFormatter>());
    command->callback([command, options, status, run] {
        g_runner_command = "instub " + command->get_name();
        options->program_and_arguments = command->remaining();
        if (options->program_and_arguments.empty() && !options->list_dos) {
            std::fprintf(stderr, "instub %s: PROGRAM is required\n", command->get_name().c_str());
            *status = 2;
            return;
        }
        *status = run(*options);
    });
}

bool check_runner_program(const std::string& program) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
    if (stat(program.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        std::fprintf(stderr, "%s: is a folder, not a program\n", program.c_str());
    else if (stat(program.c_str(), &info) == 0)
        std::fprintf(stderr, "%s: is not a regular file\n", program.c_str());
    else
        std::fprintf(stderr, "%s: no such file\n", program.c_str());
    return false;
}

bool read_runner_keys(const std::string& keys_file, std::vector<host::KeyToken>* keys) {
    std::string script;
    std::string error;
    std::string why;
    if (!read_whole(keys_file, &script, &why)) {
        std::fprintf(stderr, "%s: cannot be read: %s\n", keys_file.c_str(), why.c_str());
        return false;
    }
    if (!host::parse_key_script(script, keys, &error)) {
        std::fprintf(stderr, "%s\n", messages::at_file_line(keys_file, error).c_str());
        return false;
    }
    return true;
}

bool check_runner_screens(const RunnerOptions& options) {
    if (options.keys_file.empty()) {
        if (options.screen_file.empty() && options.snapshot_dir.empty() && options.png_dir.empty())
            return true;
        std::fprintf(stderr, "%s: --screen, --snapshots and --png need --keys\n",
                     runner_command().c_str());
        return false;
    }
    // Refused before the run, so that a run is not made for a dump that cannot be kept and
    // nothing that the names hold is harmed.
    if (!options.screen_file.empty()) {
        std::string why = host::output_refusal(options.screen_file, host::OutputLink::follow);
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s\n", options.screen_file.c_str(), why.c_str());
            return false;
        }
    }
    // The dump would replace a file the run reads.
    struct stat screen;
    if (!options.screen_file.empty() && stat(options.screen_file.c_str(), &screen) == 0) {
        const std::string* inputs[] = {&options.program_and_arguments.front(), &options.keys_file};
        const char* roles[] = {"the program being run", "the key script"};
        for (int index = 0; index < 2; ++index) {
            struct stat input;
            if (stat(inputs[index]->c_str(), &input) == 0 && input.st_dev == screen.st_dev &&
                input.st_ino == screen.st_ino) {
                std::fprintf(stderr, "%s: is %s (%s); nothing written\n",
                             options.screen_file.c_str(), roles[index], inputs[index]->c_str());
                return false;
            }
        }
    }
    for (const std::string& dir : {options.snapshot_dir, options.png_dir}) {
        struct stat info;
        if (!dir.empty() && stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "%s: is not a folder\n", dir.c_str());
            return false;
        }
    }
    return true;
}

bool map_runner_drive(const std::string& mapping) {
    if (mapping.size() < 3 || mapping[1] != '=') {
        std::fprintf(stderr, "%s: --drive %s: expected X=DIR\n", runner_command().c_str(),
                     mapping.c_str());
        return false;
    }
    struct stat info;
    std::string folder = mapping.substr(2);
    if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        std::fprintf(stderr, "%s: --drive %s: %s: no such folder\n", runner_command().c_str(),
                     mapping.c_str(), folder.c_str());
        return false;
    }
    std::string error;
    if (!host::map_drive(mapping[0], folder, &error)) {
        std::fprintf(stderr, "%s: --drive %s: %s\n", runner_command().c_str(), mapping.c_str(),
                     error.c_str());
        return false;
    }
    return true;
}

bool check_runner_drives(const RunnerOptions& options) {
    std::string mapped;
    for (const std::string& mapping : options.drives) {
        if (mapping.size() < 2 || mapping[1] != '=') continue;  // map_runner_drive says so
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(mapping[0])));
        if (mapped.find(letter) != std::string::npos) {
            std::fprintf(stderr,
                         "%s: --drive %s: drive %c: is mapped twice (one --drive a letter)\n",
                         runner_command().c_str(), mapping.c_str(), letter);
            return false;
        }
        mapped.push_back(letter);
    }
    if (mapped.empty()) mapped = "C";  // the current folder
    std::string read_only;
    if (!read_only_letters(options, &read_only)) return false;
    for (size_t index = 0; index < read_only.size(); ++index) {
        char letter = read_only[index];
        if (mapped.find(letter) == std::string::npos) {
            std::fprintf(stderr,
                         "%s: --read-only %s: drive %c: is not mapped (map it with --drive "
                         "%c=DIR)\n",
                         runner_command().c_str(), options.read_only[index].c_str(), letter,
                         letter);
            return false;
        }
        if (read_only.find(letter) != index) {
            std::fprintf(stderr, "%s: --read-only %s: drive %c: is given twice\n",
                         runner_command().c_str(), options.read_only[index].c_str(), letter);
            return false;
        }
    }
    return true;
}

bool read_only_letters(const RunnerOptions& options, std::string* letters) {
    letters->clear();
    for (const std::string& each : options.read_only) {
        // Accepts "d" and "D:" alike and stores "D" for both; a letter given twice is stored
        // twice. For an empty string each[0] is the terminating null, and the size test has
        // already made letter false, so it is refused.
        bool letter = each.size() == 1 || (each.size() == 2 && each[1] == ':');
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(each[0])));
        if (!letter || upper < 'A' || upper > 'Z') {
            std::fprintf(stderr, "%s: --read-only %s: expected a drive letter\n",
                         runner_command().c_str(), each.c_str());
            return false;
        }
        letters->push_back(upper);
    }
    return true;
}

bool load_runner_png_font(shot::PsfFont* font) {
    std::string error;
    if (shot::load_psf_font(shot::default_font_path(), font, &error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());  // the font file and what is wrong
    return false;
}

bool create_runner_folders(const RunnerOptions& options) {
    for (const std::string& dir : {options.snapshot_dir, options.png_dir}) {
        // mkdir makes one level, so the parent must exist. EEXIST passes, which also covers both
        // options naming the same folder: the second call finds what the first one made.
        if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot be created\n", dir.c_str());
            return false;
        }
    }
    return true;
}
