# DosProgram.cmake: add_dos_program(), building real-mode DOS programs with the machine's
# own g++ in -m16 mode, GNU ld and objcopy, wrapped into MZ files by dos/mzwrap.cpp.
#
#   add_dos_program(TARGET_NAME OUTPUT FILE.EXE SOURCES source... [INCLUDES directory...]
#                   [MAIN symbol] [STACK_BYTES count] [UNIQUE_TEXT text])
#
# builds FILE.EXE (relative paths are under the current binary directory) as part of
# `all`, from the sources and the start-up runtime of dos/runtime (see runtime.hpp for
# the main-function convention; MAIN names a main function other than program_main).
# UNIQUE_TEXT makes the build fail unless the image holds that text exactly once (a
# constant found by its marker). The target's DOS_EXECUTABLE property holds the output's full path, DOS_MAP its linker
# map. The flags are this file's own: nothing of the host build's warnings, sanitizers or
# build type reaches the DOS objects.
#
# INSTUB_DOS_AVAILABLE tells whether the toolchain works on this machine; without it
# add_dos_program only reports that it skipped the program.

set(INSTUB_DOS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

find_program(INSTUB_DOS_CXX NAMES g++ DOC "g++ used in -m16 mode for the DOS programs")
find_program(INSTUB_DOS_LD NAMES ld.bfd ld DOC "GNU ld for the DOS programs")
find_program(INSTUB_DOS_OBJCOPY NAMES objcopy DOC "objcopy for the DOS programs")

set(INSTUB_DOS_CXX_FLAGS
  -m16 -march=i386 -Os -std=c++20
  -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-threadsafe-statics -fno-use-cxa-atexit -fomit-frame-pointer
  -fno-delete-null-pointer-checks -ffunction-sections -fdata-sections
  # Otherwise copy and fill loops become calls to memcpy and memset, also inside them.
  -fno-tree-loop-distribute-patterns
  # Otherwise reads of fixed low addresses are taken for null-pointer reads.
  --param=min-pagesize=0
  # Branch-protection opcodes are not no-ops on a 386; a 4-byte stack needs no padding,
  # and large arrays need no 32-byte alignment in a program without vector code.
  -fcf-protection=none -mpreferred-stack-boundary=2 -malign-data=abi
  # A switch's table takes 4 bytes per case here; compare chains are smaller.
  -fno-jump-tables
  # The first three arguments in EAX, EDX and ECX (about 5 % less code). Assembly that
  # calls a C++ function with arguments must pass them so.
  -mregparm=3
  -Wall -Wextra -Wno-unused-parameter)
set(INSTUB_DOS_LD_FLAGS
  -m elf_i386 --gc-sections -nostdlib -z noexecstack --no-warn-rwx-segments)
set(INSTUB_DOS_DEFAULT_STACK_BYTES 4096)

# Freestanding: only the compiler's own headers (stddef.h, stdint.h, stdarg.h).
set(INSTUB_DOS_AVAILABLE OFF)
if(INSTUB_DOS_CXX AND INSTUB_DOS_LD AND INSTUB_DOS_OBJCOPY)
  execute_process(COMMAND ${INSTUB_DOS_CXX} -m16 -print-file-name=include
                  OUTPUT_VARIABLE INSTUB_DOS_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE include_result)
  list(APPEND INSTUB_DOS_CXX_FLAGS -nostdinc -nostdinc++ -isystem ${INSTUB_DOS_COMPILER_INCLUDE})
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.cpp
    "#include <stdint.h>\nextern \"C\" int program_main() { return static_cast<int>(sizeof(uint16_t)); }\n")
  execute_process(COMMAND ${INSTUB_DOS_CXX} ${INSTUB_DOS_CXX_FLAGS} -c ${probe_dir}/probe.cpp
                          -o ${probe_dir}/probe.o
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_VARIABLE probe_error)
  if(include_result EQUAL 0 AND probe_result EQUAL 0)
    set(INSTUB_DOS_AVAILABLE ON)
  else()
    message(STATUS "DOS programs: ${INSTUB_DOS_CXX} -m16 does not work here: ${probe_error}")
  endif()
endif()
if(NOT INSTUB_DOS_AVAILABLE)
  message(STATUS "DOS programs: toolchain missing, the real-mode programs are not built")
endif()

# The host tool that writes the MZ header, once per build tree.
if(INSTUB_DOS_AVAILABLE AND NOT TARGET instub_mzwrap)
  add_executable(instub_mzwrap ${INSTUB_DOS_SOURCE_DIR}/mzwrap.cpp)
  # The MZ header's words are named where the stub and the packer read them.
  target_include_directories(instub_mzwrap PRIVATE ${INSTUB_DOS_SOURCE_DIR}/../src)
endif()

# One object per source, in the target's own folder; header dependencies from -MD.
function(_instub_dos_compile target source include_flags out_object)
  get_filename_component(absolute ${source} ABSOLUTE)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${absolute})
  string(REGEX REPLACE "[/.]" "_" flat ${relative})
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/${flat}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${INSTUB_DOS_CXX} ${INSTUB_DOS_CXX_FLAGS} ${include_flags}
            -MD -MF ${object}.d -c ${absolute} -o ${object}
    DEPENDS ${absolute}
    DEPFILE ${object}.d
    COMMENT "DOS C++ ${relative}"
    VERBATIM COMMAND_EXPAND_LISTS)
  set(${out_object} ${object} PARENT_SCOPE)
endfunction()

function(add_dos_program target)
  cmake_parse_arguments(PARSE_ARGV 1 DOS "" "OUTPUT;MAIN;STACK_BYTES;UNIQUE_TEXT" "SOURCES;INCLUDES")
  if(NOT DOS_OUTPUT OR NOT DOS_SOURCES)
    message(FATAL_ERROR "add_dos_program(${target}): OUTPUT and SOURCES are required")
  endif()
  if(NOT INSTUB_DOS_AVAILABLE)
    message(STATUS "DOS programs: skipping ${target}")
    return()
  endif()
  if(NOT DOS_STACK_BYTES)
    set(DOS_STACK_BYTES ${INSTUB_DOS_DEFAULT_STACK_BYTES})
  endif()
  cmake_path(ABSOLUTE_PATH DOS_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  # DOS's own numbers (platform/dos_layout.hpp) serve the runtime as they serve the rest.
  set(include_flags -I${INSTUB_DOS_SOURCE_DIR}/runtime -I${INSTUB_DOS_SOURCE_DIR}/../src)
  foreach(directory IN LISTS DOS_INCLUDES)
    get_filename_component(directory ${directory} ABSOLUTE)
    list(APPEND include_flags -I${directory})
  endforeach()

  set(objects)
  foreach(source ${INSTUB_DOS_SOURCE_DIR}/runtime/runtime.cpp ${DOS_SOURCES})
    _instub_dos_compile(${target} ${source} "${include_flags}" object)
    list(APPEND objects ${object})
  endforeach()

  set(link_flags ${INSTUB_DOS_LD_FLAGS} --defsym=__stack_bytes=${DOS_STACK_BYTES})
  if(DOS_MAIN AND NOT DOS_MAIN STREQUAL "program_main")
    # -u keeps the function's section through --gc-sections.
    list(APPEND link_flags -u ${DOS_MAIN} --defsym=program_main=${DOS_MAIN})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  set(unique_check)
  if(DOS_UNIQUE_TEXT)
    set(unique_check --unique ${DOS_UNIQUE_TEXT})
  endif()
  set(script ${INSTUB_DOS_SOURCE_DIR}/link.ld)
  add_custom_command(
    OUTPUT ${work}/${target}.elf ${work}/${target}.map
    COMMAND ${INSTUB_DOS_LD} ${link_flags} -T ${script} -Map=${work}/${target}.map
            -o ${work}/${target}.elf ${objects}
    DEPENDS ${objects} ${script}
    COMMENT "DOS link ${target}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_command(
    OUTPUT ${DOS_OUTPUT}
    BYPRODUCTS ${work}/${target}.bin
    COMMAND ${INSTUB_DOS_OBJCOPY} -O binary ${work}/${target}.elf ${work}/${target}.bin
    COMMAND instub_mzwrap ${work}/${target}.bin ${DOS_OUTPUT} ${unique_check}
    DEPENDS ${work}/${target}.elf instub_mzwrap
    COMMENT "DOS program ${DOS_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${DOS_OUTPUT})
  set_target_properties(${target} PROPERTIES DOS_EXECUTABLE ${DOS_OUTPUT}
                                             DOS_MAP ${work}/${target}.map)
endfunction()
