// test_support.cpp: temporary folders, files and subprocess runs for the tests.
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/emulator_process.hpp"

namespace test {

namespace {

// Where the host cannot make the emulators' sandbox (a container without user
// namespaces), the emulator tests run them without it; the sandbox's own tests check
// both the refusal and the sandbox where it can be made.
class SandboxEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string why;
        if (emulator::sandbox_available(&why)) return;
        emulator::set_sandbox_required(false);
        std::fprintf(stderr, "note: the emulators run without their sandbox here: %s\n",
                     why.c_str());
    }
};
::testing::Environment* const g_sandbox_environment =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

}  // namespace

bool emulator_sandbox_works() {
    std::string why;
    return emulator::sandbox_available(&why);
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this string's own writable
    // buffer; afterwards the string holds the name of the folder that was made, which becomes
    // path_.
    std::string pattern = (std::filesystem::temp_directory_path() / "instub-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// must tell them apart asks file_exists first.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True for a folder as well as a file. Links are followed, so one whose target is gone counts as
// absent.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting is what lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// Both outputs are read in one poll loop, because reading one to its end first could hang on a
// child that has filled the other. The program is found by execv, which does not search the PATH,
// so the first argument must be a path such as /bin/sh.
ProcessResult run_process(const std::vector<std::string>& arguments, const std::string& input,
                          const std::string& working_dir) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork: a test that runs processes from several threads may fork while
    // another thread holds the allocator's lock, and the child must not allocate then.
    std::vector<char*> argv;
    // The pointers borrow the callers' strings, which outlive the exec; the list must end in a
    // null pointer.
    for (const std::string& each : arguments)
        argv.push_back(const_cast<char*>(each.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child drops the original descriptors once they are duplicated. If it kept
        // in_pipe[1], its own standard input would never reach an end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // A failed chdir or exec shows up as status 126. _exit leaves out the exit handlers and
        // buffered output that the fork copied from the test program.
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(126);
    }
    // While the parent held a write end of an output pipe, read would never return 0 and the loop
    // below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    size_t written = 0;
    if (input.empty()) close(in_pipe[1]);
    bool in_open = !input.empty();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
        poll(fds.data(), fds.size(), -1);
        for (const pollfd& each : fds) {
            // A hang-up may be reported without POLLIN, so any event leads to the read, whose
            // result of 0 marks the end.
            if (each.revents == 0) continue;
            if (each.fd == in_pipe[1]) {
                ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                if (put <= 0 || written == input.size()) {
                    close(in_pipe[1]);
                    in_open = false;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(each.fd, buffer, sizeof buffer);
            std::string& target = each.fd == out_pipe[0] ? result.out : result.err;
            if (got > 0) {
                target.append(buffer, static_cast<size_t>(got));
            } else {
                close(each.fd);
                (each.fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    // The outputs can end before all input is taken. Closing here lets a child still reading its
    // input see the end, so that waitpid can return.
    if (in_open) close(in_pipe[1]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    // Exit status 2 stays 2, while a child killed by signal 9 gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

ProcessResult run_instub(const std::vector<std::string>& arguments, const std::string& input,
                         const std::string& working_dir) {
    std::vector<std::string> all{INSTUB_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    bool emulator_command =
        arguments.size() > 1 &&
        (arguments[0] == "dosbox" || arguments[0] == "qemu" || arguments[0] == "tour");
    if (emulator_command && !emulator_sandbox_works()) all.insert(all.begin() + 2, "--no-sandbox");
    return run_process(all, input, working_dir);
}

namespace {
// A newline at the end of the dump adds no empty line, so "a\nb\n" gives two lines and the last
// element is the last real row.
std::vector<std::string> dump_lines(const std::string& dump) {
    std::vector<std::string> lines;
    std::istringstream stream(dump);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}
}  // namespace

std::string dump_row(const std::string& dump, int row) {
    auto lines = dump_lines(dump);
    return row >= 1 && row <= static_cast<int>(lines.size()) ? lines[row - 1] : std::string();
}

int dump_attribute(const std::string& dump, int column, int row) {
    auto lines = dump_lines(dump);
    if (lines.size() < 51) return -1;
    // Row 1 is read from lines[26] and row 25 from lines[50], hence the minimum of 51 lines. A
    // cell takes two hex digits: column 3 starts at character 4, and "1F" there gives 31.
    return std::stoi(lines[25 + row].substr(2 * (column - 1), 2), nullptr, 16);
}

std::string dump_cursor(const std::string& dump) {
    auto lines = dump_lines(dump);
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace test
