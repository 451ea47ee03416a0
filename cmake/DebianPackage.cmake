# The Debian package (`cmake --preset packaged`, then `cpack` in its build folder): the
# program with its web UI, assets and speech stand-in in /usr/lib/kestrel-assistant, a
# /usr/bin/kestrel-assistant link, the desktop entry, icons and AppStream metadata.
set(KESTREL_APP_DIR lib/kestrel-assistant)
set(KESTREL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

# The stand-in is installed as a folder of links; strip it where it is built.
target_link_options(speech_stand_in PRIVATE -s)
# Everything sits beside the real executable, which finds it from /proc/self/exe.
set_target_properties(Kestrel_Assistant PROPERTIES INSTALL_RPATH "$ORIGIN/speech-stand-in")
install(TARGETS Kestrel_Assistant RUNTIME DESTINATION ${KESTREL_APP_DIR})
install(DIRECTORY ${KESTREL_SPEECH_STAND_IN_DIR}/ DESTINATION ${KESTREL_APP_DIR}/speech-stand-in)
install(DIRECTORY assets DESTINATION ${KESTREL_APP_DIR}
        FILES_MATCHING PATTERN "*.png" PATTERN "*.ico")
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/webui/dist/index.html)
  message(FATAL_ERROR "The package needs the built web UI: cd webui && npm run build")
endif()
install(DIRECTORY webui/dist DESTINATION ${KESTREL_APP_DIR}/webui)

# /usr/bin/kestrel-assistant -> ../lib/kestrel-assistant/Kestrel_Assistant
set(KESTREL_BIN_LINK ${CMAKE_BINARY_DIR}/package/kestrel-assistant)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ../${KESTREL_APP_DIR}/Kestrel_Assistant ${KESTREL_BIN_LINK} SYMBOLIC)
install(FILES ${KESTREL_BIN_LINK} DESTINATION bin)

install(FILES ${KESTREL_PACKAGING_DIR}/kestrel-assistant.desktop DESTINATION share/applications)
install(FILES ${KESTREL_PACKAGING_DIR}/ai.norvane.KestrelAssistant.metainfo.xml
        DESTINATION share/metainfo)
foreach(size 48x48 128x128 256x256)
  install(FILES ${KESTREL_PACKAGING_DIR}/icons/${size}.png
          DESTINATION share/icons/hicolor/${size}/apps RENAME kestrel-assistant.png)
endforeach()
install(FILES ${KESTREL_PACKAGING_DIR}/icons/scalable.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME kestrel-assistant.svg)

# Debian's documentation files: the copyright notice and a compressed changelog.
set(KESTREL_DOC_DIR share/doc/kestrel-assistant)
install(FILES ${KESTREL_PACKAGING_DIR}/copyright DESTINATION ${KESTREL_DOC_DIR})
set(KESTREL_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog.gz)
string(TIMESTAMP KESTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
     "kestrel-assistant (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Norvane <support@norvane.ai>  ${KESTREL_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT ${KESTREL_CHANGELOG}
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${KESTREL_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${KESTREL_CHANGELOG})
install(FILES ${KESTREL_CHANGELOG} DESTINATION ${KESTREL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "Norvane <support@norvane.ai>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop assistant that records your work and writes reports")
set(CPACK_PACKAGE_DESCRIPTION
    "NorvaneAI日报助手 takes screenshots of your monitors on a timer\n"
    "and when you press Return, has a vision model describe them and uploads\n"
    "the descriptions to your organisation's cloud service. It counts idle\n"
    "time and writes hourly work summaries and daily, weekly and monthly\n"
    "reports.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://norvane.ai/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening folders and pages, and installing the next package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec")
set(CPACK_STRIP_FILES ON)
include(CPack)
