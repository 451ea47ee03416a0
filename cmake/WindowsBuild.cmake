# The Windows build: MinGW-w64 on Debian (cmake/toolchains/mingw-w64-x86_64.cmake), the
# Windows layer over the real Win32 API, tests run under Wine (tests/windows/run.sh).
add_compile_options(-Wall -Wextra)
# Unicode Win32 entry points only; windows.h without min/max macros or the rarely used parts.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

file(GLOB KESTREL_WINDOWS_LAYER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/kestrel/native/windows/*.cpp)
add_library(kestrel_windows_layer STATIC ${KESTREL_WINDOWS_LAYER_SOURCES})
target_include_directories(kestrel_windows_layer PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kestrel_windows_layer PUBLIC
  user32 gdi32 shell32 advapi32 ole32 iphlpapi ws2_32)

if(KESTREL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB KESTREL_WINDOWS_LAYER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
  add_executable(windows_layer_tests ${KESTREL_WINDOWS_LAYER_TESTS})
  target_link_libraries(windows_layer_tests PRIVATE kestrel_windows_layer GTest::gtest_main GTest::gmock)
  add_test(NAME windows_layer COMMAND windows_layer_tests)
  # A small program the tests start, to see what a started program receives.
  add_executable(record_args ${CMAKE_SOURCE_DIR}/tests/windows/support/record_args.cpp)
  target_link_libraries(record_args PRIVATE kestrel_windows_layer)
  add_dependencies(windows_layer_tests record_args)
  target_compile_definitions(windows_layer_tests PRIVATE
    KESTREL_RECORD_ARGS_EXE="$<TARGET_FILE_NAME:record_args>")
endif()
