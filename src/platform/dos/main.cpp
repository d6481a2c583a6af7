// main.cpp (DOS): INSTALL.EXE's main function: the arguments from the command tail and the
// program path, then the installer's own entry.
#include "dos_internal.hpp"
#include "driver/entry.hpp"
#include "runtime.hpp"

namespace {

// The tail holds at most 126 characters, so at most 63 words.
constexpr uint16_t kMaxArguments = 64;
constexpr uint16_t kTailCapacity = 128;

bool is_separator(char character) {
    return character == ' ' || character == '\t';
}

}  // namespace

extern "C" int program_main() {
    static char words[kTailCapacity];
    static const char* arguments[kMaxArguments + 1];
    const char* tail = runtime_command_tail();
    copy_bounded_text(words, sizeof words, tail, sizeof words);

    // The zeroth argument is the program's path, by which the installer opens itself;
    // the words of the tail, separated by blanks or tabs, follow.
    int16_t count = 0;
    arguments[count++] = runtime_program_path();
    char* each = words;
    while (*each != 0 && count < kMaxArguments) {
        while (is_separator(*each))
            *each++ = 0;
        if (*each == 0) break;
        arguments[count++] = each;
        while (*each != 0 && !is_separator(*each))
            ++each;
    }
    arguments[count] = nullptr;
    dos::install_break_handlers();
    return installer_main(count, arguments);
}
