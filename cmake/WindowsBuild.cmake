# The Windows build: MinGW-w64 on Debian (cmake/toolchains/mingw-w64-x86_64.cmake), the
# portable program with the Windows layer over the real Win32 API, tests run under Wine
# (tests/windows/run.sh). The libraries come from scripts/windows_deps.sh.
add_compile_options(-Wall -Wextra)
# Unicode Win32 entry points only; windows.h without min/max macros or the rarely used parts.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

find_package(Threads REQUIRED)

# Static libraries cross-built from Debian's source packages, and zlib from libz-mingw-w64-dev.
set(KESTREL_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/build/windows-deps/prefix" CACHE PATH
    "Libraries for the Windows build (made by scripts/windows_deps.sh)")
if(NOT EXISTS "${KESTREL_WINDOWS_DEPS}/stamps/sqlite3")
  message(FATAL_ERROR "No Windows libraries in ${KESTREL_WINDOWS_DEPS}: run scripts/windows_deps.sh")
endif()
add_library(kestrel_windows_deps INTERFACE)
target_include_directories(kestrel_windows_deps SYSTEM INTERFACE ${KESTREL_WINDOWS_DEPS}/include)
target_compile_definitions(kestrel_windows_deps INTERFACE SPNG_STATIC PCRE2_STATIC)
foreach(lib spng deflate pcre2-8 plist-2.0 sqlite3)
  target_link_libraries(kestrel_windows_deps INTERFACE ${KESTREL_WINDOWS_DEPS}/lib/lib${lib}.a)
endforeach()
target_link_libraries(kestrel_windows_deps INTERFACE z)

# Everything but main in one static library, as on Linux: the portable sources and the
# Windows layer. Left out: the Linux and macOS layers, and the portable files that only
# wrap a facility Windows has its own of (POSIX processes, curl).
file(GLOB_RECURSE KESTREL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/kestrel/*.cpp ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*/src/Kestrel_Assistant\\.cpp$")
list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*/native/linux/.*")
list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*/native/macos/.*\\.cpp$")
list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*_(posix|curl|openssl)\\.cpp$")

list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*/curl_http_client\\.cpp$")
# The entry goes into each executable, which says which layout it is.
list(FILTER KESTREL_SOURCES EXCLUDE REGEX ".*/native/windows/windows_main\\.cpp$")
add_library(kestrel STATIC ${KESTREL_SOURCES})
target_include_directories(kestrel PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The checkout as the Windows program sees it: Wine shows this machine's root as drive Z:.
set(KESTREL_WINDOWS_SOURCE_ROOT "Z:${CMAKE_SOURCE_DIR}" CACHE STRING
    "The checkout's path for the Windows program (tests and development runs)")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/kestrel/backend/runtime/paths.cpp
  PROPERTIES COMPILE_DEFINITIONS KESTREL_SOURCE_ROOT="${KESTREL_WINDOWS_SOURCE_ROOT}")
target_compile_definitions(kestrel PUBLIC
  KESTREL_VERSION="${PROJECT_VERSION}"
  KESTREL_DEFAULT_CLOUD_API_BASE="${KESTREL_CLOUD_API_BASE}"
  KESTREL_DEFAULT_ARK_ENDPOINT="${KESTREL_ARK_ENDPOINT}"
  KESTREL_PACKAGED=$<BOOL:${KESTREL_PACKAGED}>)
target_link_libraries(kestrel PUBLIC kestrel_windows_deps Threads::Threads
  winhttp bcrypt user32 gdi32 shell32 shlwapi advapi32 ole32 uuid iphlpapi ws2_32)
# The Windows layer's own tests link it under its old name.
add_library(kestrel_windows_layer ALIAS kestrel)

# The program: Kestrel_Assistant.exe in the build folder runs from the checkout (the
# development layout); the one in package/ is the packaged layout, its resources beside it
# and its data under %APPDATA%. Both are console programs, so that their output can be read.
set(KESTREL_WINDOWS_MAIN ${CMAKE_SOURCE_DIR}/src/Kestrel_Assistant.cpp
    ${CMAKE_SOURCE_DIR}/src/kestrel/native/windows/windows_main.cpp)
add_executable(Kestrel_Assistant ${KESTREL_WINDOWS_MAIN})
target_link_libraries(Kestrel_Assistant PRIVATE kestrel)
add_executable(Kestrel_Assistant_packaged ${KESTREL_WINDOWS_MAIN})
target_link_libraries(Kestrel_Assistant_packaged PRIVATE kestrel)
target_compile_definitions(Kestrel_Assistant_packaged PRIVATE KESTREL_WINDOWS_PACKAGED_EXE=1)
set_target_properties(Kestrel_Assistant_packaged PROPERTIES
  OUTPUT_NAME Kestrel_Assistant RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package)

if(KESTREL_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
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

  # The portable unit tests: the same sources as on Linux, less the tests of Linux-only
  # code (the Wayland, speech stand-in and /sys readers, the macOS stderr filter's pipes).
  set(KESTREL_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)
  add_library(kestrel_test_support STATIC
    ${KESTREL_TESTS_DIR}/support/temp_dir.cpp
    ${KESTREL_TESTS_DIR}/support/test_main.cpp)
  target_include_directories(kestrel_test_support PUBLIC ${KESTREL_TESTS_DIR})
  target_link_libraries(kestrel_test_support PUBLIC kestrel GTest::gmock GTest::gtest)
  block()
    set(KESTREL_SPEECH_STAND_IN_DIR "")
    set(CMAKE_SOURCE_DIR ${KESTREL_WINDOWS_SOURCE_ROOT})
    set(CMAKE_CURRENT_SOURCE_DIR ${KESTREL_WINDOWS_SOURCE_ROOT}/tests)
    set(KESTREL_FRAMES_DIR "Z:${KESTREL_FRAMES_DIR}")
    configure_file(${KESTREL_TESTS_DIR}/support/test_paths.h.in
      ${CMAKE_BINARY_DIR}/tests/generated/test_paths.h @ONLY)
  endblock()
  target_include_directories(kestrel_test_support PUBLIC ${CMAKE_BINARY_DIR}/tests/generated)

  file(GLOB_RECURSE KESTREL_UNIT_TESTS CONFIGURE_DEPENDS ${KESTREL_TESTS_DIR}/unit/*.cpp)
  list(FILTER KESTREL_UNIT_TESTS EXCLUDE REGEX
    ".*/(wayland_screen_cast|idle_notify_state|speech_stand_in|macos_lifecycle|linux_[a-z_]+)_test\\.cpp$")
  add_executable(kestrel_unit_tests ${KESTREL_UNIT_TESTS})
  target_link_libraries(kestrel_unit_tests PRIVATE kestrel_test_support)
  # Left out under Wine, with why:
  # - AppResources.ResolvesFilesInsideTheRootOnly, MacStartup.WritesAndRecognisesTheLaunchAgent:
  #   they make symbolic links, which Wine does not implement.
  # - LinuxStartup.AutostartEntryRoundTripsAndHonoursTheUsersSwitches: its folder name holds
  #   '"', which Windows file names cannot.
  # - MacStartup.OnlyThisProgramsAgentCountsAsEnabled: macOS paths are compared as this
  #   system's paths, whose separator differs.
  # - RecordedAt.ParsesIsoForms: it reads the zone's history (Shanghai's local mean time in
  #   1013) and years past 3000, beyond the C runtime's calendar.
  # - Shutdown.QueuedAnalysesAreCancelledAndReleaseThePendingCount (always) and
  #   CaptureTick.QueuedAnalysisKeepsTheSettingsOfItsTick (now and then) do not end under
  #   Wine: both park every analysis worker on a mutex the test thread holds, then go on
  #   with the workers still waiting for it.
  set(KESTREL_WINE_LEFT_OUT
    AppResources.ResolvesFilesInsideTheRootOnly MacStartup.WritesAndRecognisesTheLaunchAgent
    LinuxStartup.AutostartEntryRoundTripsAndHonoursTheUsersSwitches
    MacStartup.OnlyThisProgramsAgentCountsAsEnabled RecordedAt.ParsesIsoForms
    Shutdown.QueuedAnalysesAreCancelledAndReleaseThePendingCount
    CaptureTick.QueuedAnalysisKeepsTheSettingsOfItsTick)
  list(JOIN KESTREL_WINE_LEFT_OUT ":" KESTREL_WINE_LEFT_OUT)
  # Listed when ctest starts (under Wine), so that building needs no Wine.
  gtest_discover_tests(kestrel_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "-${KESTREL_WINE_LEFT_OUT}" PROPERTIES LABELS unit)
endif()

# The zip users unpack: the packaged Kestrel_Assistant.exe with the built web UI and the
# assets beside it, where the packaged layout looks for them. The web UI is built first
# (cd webui && npm run build).
set(KESTREL_WINDOWS_PACKAGE_NAME Kestrel_Assistant-${PROJECT_VERSION}-windows-x64)
set(KESTREL_WINDOWS_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/build/windows-package)
set(stage ${KESTREL_WINDOWS_PACKAGE_DIR}/${KESTREL_WINDOWS_PACKAGE_NAME})
file(MAKE_DIRECTORY ${KESTREL_WINDOWS_PACKAGE_DIR})
add_custom_target(windows_package
  COMMAND ${CMAKE_COMMAND} -DFILE=${CMAKE_SOURCE_DIR}/webui/dist/index.html
          -P ${CMAKE_SOURCE_DIR}/cmake/RequireFile.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${stage}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/webui ${stage}/assets
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Kestrel_Assistant_packaged> ${stage}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/webui/dist ${stage}/webui/dist
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/assets ${stage}/assets
  COMMAND ${CMAKE_COMMAND} -E rm -f ${stage}/assets/make_icons.py
  COMMAND ${CMAKE_COMMAND} -E tar cf ${stage}.zip --format=zip ${KESTREL_WINDOWS_PACKAGE_NAME}
  WORKING_DIRECTORY ${KESTREL_WINDOWS_PACKAGE_DIR}
  DEPENDS Kestrel_Assistant_packaged
  COMMENT "Packing ${KESTREL_WINDOWS_PACKAGE_NAME}.zip"
  VERBATIM)
