// main.cpp (DOS): INSTALL.EXE's main function: the arguments from the command tail and the
// program path, then the installer's own entry.
#include "dos_internal.hpp"
#include "driver/entry.hpp"
#include "runtime.hpp"

namespace {

bool is_separator(char character) {
    return character == ' ' || character == '\t';
}

}  // namespace

extern "C" int program_main() {
    // The zeroth argument is the program's path, by which the installer opens itself. The
    // installer takes no arguments and only counts them, so the tail is not split into
    // words: when it holds any, the first argument is the tail from its first word on. (A
    // copy of the tail to split and a pointer per possible word, 63 of them, took 388 bytes
    // of the memory the heap needs.)
    static const char* arguments[3];
    int16_t count = 0;
    arguments[count++] = runtime_program_path();
    const char* each = runtime_command_tail();
    while (is_separator(*each))
        ++each;
    if (*each != 0) arguments[count++] = each;
    arguments[count] = nullptr;
    dos::install_break_handlers();
    return installer_main(count, arguments);
}
