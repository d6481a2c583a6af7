// stub_command.cpp: `instub stub`, the bare installer stub for other packers.
#include <cstdio>
#include <memory>
#include <string>

#include "instub/commands.hpp"
#include "lib/dos_names.hpp"
#include "lib/output_file.hpp"
#include "lib/payload_builder.hpp"

namespace {

// Writes the built-in stub to a file, with its title replaced when one was asked for. run_stub
// changes a copy in memory and writes it as the last step, so a title that is refused leaves the
// output path untouched. The command's callback completes the options before run_stub reads them.
struct StubOptions {
    std::string output;
    std::string title;
    bool has_title = false;
};

int run_stub(const StubOptions& options) {
    std::vector<uint8_t> stub = pack::default_stub();
    std::string error;
    if (options.has_title) {
        std::string title;
        if (!pack::utf8_to_cp437(options.title, &title, &error)) {
            std::fprintf(stderr, "instub stub: --title: %s\n", error.c_str());
            return 1;
        }
        if (!pack::set_stub_title(&stub, title, &error)) {
            std::fprintf(stderr, "instub stub: --title: %s\n", error.c_str());
            return 1;
        }
    }
    if (!pack::write_output(options.output, stub, &error)) {
        std::fprintf(stderr, "%s\n", pack::output_failure_line(options.output, error).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void add_stub_command(CLI::App* command, int* status) {
    auto options = std::make_shared<StubOptions>();
    command->add_option("-o,--output", options->output, "The stub to write (- for stdout)")
        ->required();
    CLI::Option* title =
        command->add_option("--title", options->title, "Title line text (up to 40 characters)");
    command->footer("Exit status: 0 written; 1 a title that does not fit or a write failure.");
    command->callback([options, status, title] {
        options->has_title = title->count() > 0;
        *status = run_stub(*options);
    });
}
