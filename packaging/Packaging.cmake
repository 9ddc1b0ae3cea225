# Desktop integration and the Debian package.
#
# `cmake --install` adds, beside kx53 and kx53-site, a menu entry, its icon
# and the launcher the entry runs; `cpack` in a Release build folder makes
# kx53_<version>_<arch>.deb, which installs under /usr. Nothing here carries
# an absolute path, so any install prefix works: the program finds its help
# beside or below its own folder, and the launcher finds kx53 beside itself.

# A menu launch goes through kx53-desktop, which gives the program a working
# folder of its own ($XDG_DATA_HOME/kx53, by default ~/.local/share/kx53):
# that is where it keeps its settings and data files.
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/kx53-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kx53.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kx53.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx53)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Watcher's developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watcher of a remote site's status page")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Watcher's developers <kx53@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Its first line comes from the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The Watcher (kx53) fetches a remote site's small status web page over HTTP,
takes the site's date-time and two temperatures out of it, charts them, keeps
them in a data file and raises warnings and alarms when a read fails, a
temperature falls below a threshold or the site's clock drifts.
.
Also included is kx53-site, a stand-in for the watched site that can be told
to misbehave, for trying the Watcher out.")
# The Qt libraries the programs link to, found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
