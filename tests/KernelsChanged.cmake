# KernelsChanged.cmake: run by ctest before the test lists are read. The tests that boot a
# DOS kernel have one instance per kernel found (support/kernel_params.hpp), and ctest keeps
# the lists until the test programs change; when the kernels the lookup would find differ
# from those the lists were made with (INSTUB_DOS, XDG_DATA_HOME or HOME, or what their
# folders hold), the lists are dropped, so that they are made again for these kernels.
# INSTUB_TEST_LISTS_DIR is the folder of the lists.
set(places "$ENV{INSTUB_DOS}")
string(REPLACE ":" ";" places "${places}")
if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  list(APPEND places "$ENV{XDG_DATA_HOME}/instub/dos")
else()
  list(APPEND places "$ENV{HOME}/.local/share/instub/dos")
endif()
set(signature "")
foreach(place IN LISTS places)
  file(GLOB entries LIST_DIRECTORIES true "${place}" "${place}/*" "${place}/*/*")
  string(APPEND signature "${place}:${entries};")
endforeach()
string(SHA256 signature "${signature}")
set(stored_file "${INSTUB_TEST_LISTS_DIR}/dos_kernels.signature")
set(stored "")
if(EXISTS "${stored_file}")
  file(READ "${stored_file}" stored)
endif()
if(NOT stored STREQUAL signature)
  file(GLOB lists "${INSTUB_TEST_LISTS_DIR}/*_tests.cmake")
  if(lists)
    file(REMOVE ${lists})
  endif()
  file(WRITE "${stored_file}" "${signature}")
endif()
