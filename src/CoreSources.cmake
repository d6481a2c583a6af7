# CoreSources.cmake: the portable core's sources (driver, payload, ui and the shared
# console logic), listed once for the host libraries (src/CMakeLists.txt) and for the
# real-mode installer (dos/CMakeLists.txt), which is configured without src/ in a DOS-only
# build.
file(GLOB INSTUB_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/driver/*.cpp ${CMAKE_CURRENT_LIST_DIR}/payload/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/*.cpp ${CMAKE_CURRENT_LIST_DIR}/platform/*.cpp)
