// dos_execute.cpp (host): 4Bh's replacement of the installer by another program, as a
// host exec from the current DOS folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
    // The first name that names a file is the program, as on DOS: a file found that the
    // host cannot run is not passed over for the next suffix.
    // It is opened from its folder without following a link, and started from that
    // descriptor, so what runs is the file that was found.
    std::string program;
    host::Descriptor program_file;
    for (const std::string& candidate : candidates) {
        host::Resolved resolved;
        if (!host::resolve(candidate, &resolved) || !resolved.last_exists) continue;
        struct stat info;
        if (host::stat_last(resolved, &info) && S_ISREG(info.st_mode)) {
            program = resolved.host_path();
            // Not closed on exec: a script's interpreter reads it through /dev/fd.
            program_file = host::Descriptor(
                openat(resolved.folder.get(), resolved.last.c_str(), O_PATH | O_NOFOLLOW), true);
            if (faccessat(resolved.folder.get(), resolved.last.c_str(), X_OK, 0) != 0) return -1;
            break;
        }
    }
    struct stat opened;
    if (program.empty() || program_file.get() < 0 || fstat(program_file.get(), &opened) != 0 ||
        !S_ISREG(opened.st_mode))
        return -1;

    // The command tail takes the arguments after the zeroth, each after one blank, up to
    // 126 characters; an argument that would pass that is left out with all that follow.
    std::vector<std::string> host_arguments{argument_count > 0 ? arguments[0] : program};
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
    std::fflush(stderr);
    if (fchdir(current_folder.get()) == 0)
        execveat(program_file.get(), "", argv.data(), environ, AT_EMPTY_PATH);
    // execveat returns only while this process is still intact (a file the host cannot run,
    // too little memory): a failure found before loading, which the caller goes on from.
    // A load that fails later is ended by the kernel, so status 2 never arises here.
    int restored = fchdir(own_directory);
    static_cast<void>(restored);
    close(own_directory);
    return -1;
}
