// runtime.hpp: the start-up contract of this project's real-mode DOS programs.
//
// Every program built by add_dos_program (dos/DosProgram.cmake) is a tiny-model program
// inside an MZ file: CS = DS = ES = SS = the PSP segment, code and data at offsets from
// 0x100, pointers are 16-bit offsets held in 32-bit registers (g++ -m16). The start-up
// code (runtime.cpp):
//
//   1. clears the direction flag and moves the stack to its reserved place behind .bss;
//   2. zeroes .bss;
//   3. shrinks the program's DOS memory block to the end of that stack (INT 21h 4Ah), so
//      that INT 21h 48h and child programs find the rest of conventional memory free;
//   4. runs the constructors listed in .init_array;
//   5. calls the program's main function and ends the process (INT 21h 4Ch) with its
//      result as the exit status.
//
// The main function is `extern "C" int program_main()`, taking nothing. A program whose
// main function has another name passes MAIN name to add_dos_program (the linker then
// binds program_main to it), so for example `extern "C" int harness_main()` works as it
// stands. Arguments come from the helpers below. Global objects must not need
// destructors: there is no atexit. Functions take their first three arguments in EAX,
// EDX and ECX (-mregparm=3), so assembly that calls C++ with arguments passes them so.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The program's main function; its result becomes the exit status (low 8 bits).
int program_main();

// The segment of the program's PSP, which is also CS, DS, ES and SS.
uint16_t runtime_psp_segment();

// The command tail as DOS passed it (PSP offset 81h), without the closing CR, as a
// NUL-terminated text of at most 126 characters.
const char* runtime_command_tail();

// The program's own path, as DOS wrote it behind the environment strings (fully
// qualified on the systems this project targets); empty when it cannot be found.
const char* runtime_program_path();

// The bytes of an environment block's strings, the empty one that ends them included
// (1 for segment 0, no environment); more than 32 KB when no end was found within that.
// The count word and the program's path follow them.
uint16_t runtime_environment_strings_bytes(uint16_t segment);

// Ends the process with the status (INT 21h 4Ch).
[[noreturn]] void runtime_exit(uint8_t status);

// The memory helpers the compiler may call on its own.
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* first, const void* second, size_t count);
}
