// dos_execute.cpp (host): 4Bh's replacement of the installer by another program.
//
// The program handed over to is a DOS program from the mapped drives, which a payload
// may have put there: the host never runs it. It is found as DOS finds it, and then the
// stand-in the user named (RunSettings::config_program) is started in its place, from
// the current DOS folder with the DOS program's arguments and its host path in
// INSTUB_DOS_PROGRAM; without a stand-in the hand-off is said in one line and the run
// ends with status 0, as a hand-off to a program that ends at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos_state.hpp"
#include "host.hpp"
#include "host_internal.hpp"
#include "platform/dos_layout.hpp"
#include "platform/dos_services.hpp"

int16_t dos_replace_program(const char* path, int16_t argument_count,
                            const char* const* arguments) {
    std::string name = path;
    std::vector<std::string> candidates{name};
    size_t last_separator = name.find_last_of("\\/:");
    if (name.find('.', last_separator == std::string::npos ? 0 : last_separator) ==
        std::string::npos) {
        candidates.push_back(name + ".COM");
        candidates.push_back(name + ".EXE");
    }
    // The first name that names a file is the program, as on DOS. It is looked at from
    // its folder without following a link.
    std::string program;
    for (const std::string& candidate : candidates) {
        host::Resolved resolved;
        if (!host::resolve(candidate, &resolved) || !resolved.last_exists) continue;
        struct stat info;
        if (host::stat_last(resolved, &info) && S_ISREG(info.st_mode)) {
            program = resolved.host_path();
            break;
        }
    }
    if (program.empty()) return -1;
    const std::string& stand_in = host::g_settings.config_program;

    // The command tail takes the arguments after the zeroth, each after one blank, up to
    // 126 characters; an argument that would pass that is left out with all that follow.
    std::vector<std::string> host_arguments{stand_in};
    size_t tail_length = 0;
    for (int16_t index = 1; index < argument_count; ++index) {
        size_t length = 1 + std::string(arguments[index]).size();
        if (tail_length + length > psp::kMaxTailCharacters) break;
        tail_length += length;
        host_arguments.push_back(arguments[index]);
    }
    std::vector<char*> argv;
    for (std::string& each : host_arguments)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    // The run ends (screen dump, terminal, held-back output) while the host's own directory
    // is still current, since the dump's path may be relative to it. The new program then
    // starts in the current DOS directory; the host's directory comes back when it cannot
    // be started.
    host::Resolved current;
    if (!host::resolve(".", &current)) return -1;
    host::Descriptor current_folder = host::open_components(current.drive, current.components());
    if (current_folder.get() < 0) return -1;
    int own_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_directory < 0) return -1;
    host::end_run();
    std::string pending = host::take_pending_stdout();
    std::fputs(pending.c_str(), stdout);
    std::fflush(stdout);
    if (stand_in.empty()) {
        std::string tail;
        for (size_t index = 1; index < host_arguments.size(); ++index)
            tail += " " + host_arguments[index];
        std::fprintf(stderr,
                     "instub run: the installer hands over to %s%s, a DOS program, which is not "
                     "run on the host (--config-program CMD runs CMD in its place)\n",
                     program.c_str(), tail.c_str());
        std::fflush(stderr);
        close(own_directory);
        std::exit(0);
    }
    std::fflush(stderr);
    setenv("INSTUB_DOS_PROGRAM", program.c_str(), 1);
    if (fchdir(current_folder.get()) == 0) execvp(stand_in.c_str(), argv.data());
    // execvp returns only while this process is still intact (no such command, one the
    // host cannot run): a failure found before loading, which the caller goes on from.
    int restored = fchdir(own_directory);
    static_cast<void>(restored);
    close(own_directory);
    return -1;
}
