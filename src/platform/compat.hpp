// compat.hpp: the few language-level facts the portable core relies on, for every target.
//
// The core (src/driver, src/payload, src/ui) is freestanding: it includes only the
// compiler's own headers through this file and calls no libc function but the four
// memory helpers below, which every target supplies (libc on the host, the DOS
// start-up code on the real-mode build).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if __STDC_HOSTED__
#include <string.h>
#else
extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* first, const void* second, size_t count);
}
#endif

// Length of a NUL-terminated text, without libc.
inline uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// a to z as A to Z, every other byte as it is: the letters DOS itself upper-cases in names
// and paths whatever the code page.
inline uint8_t upper_case(uint8_t code) {
    return code >= 'a' && code <= 'z' ? static_cast<uint8_t>(code - ('a' - 'A')) : code;
}

// Copies at most capacity - 1 bytes of source and always writes the NUL;
// reads source no further than source_capacity bytes (a field that may lack its NUL).
inline void copy_bounded_text(char* destination, uint16_t capacity, const char* source,
                              uint16_t source_capacity) {
    uint16_t index = 0;
    while (index + 1 < capacity && index < source_capacity && source[index] != 0) {
        destination[index] = source[index];
        ++index;
    }
    destination[index] = 0;
}
