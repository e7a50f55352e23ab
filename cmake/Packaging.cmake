# `make package`: a Debian package of the program for this machine's kind of system.
#   /usr/lib/gemini-quillet/      the program, the native-messaging host, VERSION.txt, and a link to the extension
#   /usr/bin/gemini-quillet       the launcher (a link; the program finds its files through its real path)
#   /usr/share/gemini-quillet/gemini_extension/   the unpacked extension to load in chrome://extensions
#   /usr/share/applications/, /usr/share/icons/hicolor/   the desktop entry and its icon
#   /etc/chromium/native-messaging-hosts/, /etc/opt/chrome/native-messaging-hosts/   the host, for every user
# Logs go to the user's state folder: the program's own folder is not writable once installed.
include(GNUInstallDirs)

set(QUILLET_PACKAGE_NAME gemini-quillet)
set(QUILLET_INSTALL_LIB_DIR lib/${QUILLET_PACKAGE_NAME})
set(QUILLET_INSTALL_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/${QUILLET_PACKAGE_NAME})
set(QUILLET_HOST_NAME com.quillet.gemini_nmh)

install(TARGETS gemini_quillet gemini_quillet_nmh RUNTIME DESTINATION ${QUILLET_INSTALL_LIB_DIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/VERSION.txt DESTINATION ${QUILLET_INSTALL_LIB_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/extension/manifest.json ${PROJECT_SOURCE_DIR}/extension/page_layout.js
              ${PROJECT_SOURCE_DIR}/extension/conversation_parse.js
        DESTINATION ${QUILLET_INSTALL_SHARE_DIR}/gemini_extension)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/extension/src ${PROJECT_SOURCE_DIR}/extension/icons
                  ${PROJECT_SOURCE_DIR}/extension/_locales
        DESTINATION ${QUILLET_INSTALL_SHARE_DIR}/gemini_extension)

# Relative links, so the tree works wherever it is unpacked (the CI starts it from an extracted copy).
set(QUILLET_LINKS ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${QUILLET_LINKS})
file(CREATE_LINK ../../${QUILLET_INSTALL_SHARE_DIR}/gemini_extension ${QUILLET_LINKS}/gemini_extension SYMBOLIC)
file(CREATE_LINK ../${QUILLET_INSTALL_LIB_DIR}/gemini_quillet ${QUILLET_LINKS}/gemini-quillet SYMBOLIC)
install(FILES ${QUILLET_LINKS}/gemini_extension DESTINATION ${QUILLET_INSTALL_LIB_DIR})
install(FILES ${QUILLET_LINKS}/gemini-quillet DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/gemini-quillet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/gemini-quillet.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/extension/icons/icon128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME ${QUILLET_PACKAGE_NAME}.png)

# The host manifest names the installed host and the extension's id (from the key in its manifest).
set(QUILLET_HOST_MANIFEST ${CMAKE_BINARY_DIR}/package-host/${QUILLET_HOST_NAME}.json)
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/native-host.sh manifest
          --host /usr/${QUILLET_INSTALL_LIB_DIR}/gemini_quillet_nmh
  OUTPUT_VARIABLE QUILLET_HOST_MANIFEST_TEXT
  RESULT_VARIABLE QUILLET_HOST_MANIFEST_RESULT)
if(NOT QUILLET_HOST_MANIFEST_RESULT EQUAL 0)
  message(FATAL_ERROR "the native-messaging host manifest could not be made")
endif()
file(CONFIGURE OUTPUT ${QUILLET_HOST_MANIFEST} CONTENT "${QUILLET_HOST_MANIFEST_TEXT}" @ONLY)
foreach(folder /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts)
  install(FILES ${QUILLET_HOST_MANIFEST} DESTINATION ${folder})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLET_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Saves Gemini conversations as HTML, Markdown, text or PDF files")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop companion for the Gemini web chat. Its browser extension (installed with the package, to load
unpacked in Chrome or Chromium) adds a small widget to the chat page; the program saves conversations as
files in the documents folder, captures long and running conversations, and imports the official exports.")
set(CPACK_PACKAGE_CONTACT "Quillet for Gemini developers <quillet@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the linked libraries: the picture plugins the toolkit loads, and the fonts the PDF uses.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt5-image-formats-plugins, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | google-chrome-stable, fonts-noto-color-emoji, xdg-utils")
set(CPACK_STRIP_FILES ON)
# The host manifests under /etc are configuration files: dpkg keeps a person's edits on upgrade.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package-control/conffiles
     CONTENT "/etc/chromium/native-messaging-hosts/${QUILLET_HOST_NAME}.json\n/etc/opt/chrome/native-messaging-hosts/${QUILLET_HOST_NAME}.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package needs the program, its host and the extension only, not every tool of the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
