// bench_dos.hpp: the few DOS calls the DOS benchmark's own small programs make (FEED.EXE,
// FREE.EXE, DCOPY.EXE), with DS = ES = the program's segment as runtime.hpp sets them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "real_mode.hpp"
#include "runtime.hpp"

namespace bench_dos {

using real_mode::near_offset;

using real_mode::dos_call;

inline uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

inline void write_stdout(const char* text) {
    dos_call(0x4000, 1, text_length(text), near_offset(text));
}

// The next blank-separated word of *text (at most capacity - 1 characters) into word;
// false when none is left.
inline bool next_word(const char** text, char* word, uint16_t capacity) {
    const char* at = *text;
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at == 0) return false;
    uint16_t length = 0;
    while (*at != 0 && *at != ' ' && *at != '\t') {
        if (length + 1 < capacity) word[length++] = *at;
        ++at;
    }
    word[length] = 0;
    *text = at;
    return true;
}

}  // namespace bench_dos
