# Wayland protocol bindings the program speaks as a client, generated from the protocol
# descriptions Debian ships (wayland-protocols, plasma-wayland-protocols) by
# wayland-scanner. `kestrel_wayland_protocols(<target>)` adds the generated glue to the
# target and the folder of the generated headers ("<name>-client-protocol.h") to its
# include path.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(WAYLAND_SCANNER_BIN wayland-scanner wayland_scanner)
find_package(PlasmaWaylandProtocols REQUIRED)
if(NOT WAYLAND_SCANNER_BIN)
  find_program(WAYLAND_SCANNER_BIN wayland-scanner REQUIRED)
endif()

set(KESTREL_WAYLAND_PROTOCOL_FILES
  "xdg-output-unstable-v1=${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml"
  "ext-idle-notify-v1=${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml"
  "kde-idle=${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml")

function(kestrel_wayland_protocols target)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/wayland)
  file(MAKE_DIRECTORY ${out_dir})
  set(sources)
  foreach(entry ${KESTREL_WAYLAND_PROTOCOL_FILES})
    string(REGEX REPLACE "=.*$" "" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" xml "${entry}")
    add_custom_command(
      OUTPUT ${out_dir}/${name}-client-protocol.h ${out_dir}/${name}-protocol.c
      COMMAND ${WAYLAND_SCANNER_BIN} client-header ${xml} ${out_dir}/${name}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER_BIN} private-code ${xml} ${out_dir}/${name}-protocol.c
      DEPENDS ${xml}
      COMMENT "wayland-scanner ${name}")
    list(APPEND sources ${out_dir}/${name}-protocol.c ${out_dir}/${name}-client-protocol.h)
  endforeach()
  # The target's precompiled headers are C++; the glue is C.
  set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
