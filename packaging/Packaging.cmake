# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration and the Debian package.
#
# `cmake --install` adds, beside kx53 and kx53-site, a menu entry, its icon
# and the launcher the entry runs; `cpack` in a Release build folder makes
# kx53_<version>_<arch>.deb, which installs under the build's install prefix:
# configure with -DCMAKE_INSTALL_PREFIX=/usr for a package as Debian lays one
# out. Two absolute paths are built in, the service unit's program and the
# folder kx53 --headless hands over to (libexec), so the package installs
# exactly where the build says; the help and the launcher are found beside
# or below the program's own folder.
# The hardening flags of a release build are set in Hardening.cmake, before
# the targets exist.

# A menu launch goes through kx53-desktop, which gives the program a working
# folder of its own ($XDG_DATA_HOME/kx53, by default ~/.local/share/kx53):
# that is where it keeps its settings and data files.
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/kx53-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kx53.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kx53.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Alerting rules for a Prometheus that scrapes the Watcher's metrics.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kx53-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/kx53)
# What software centres show of the program.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.example.kx53.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog go in compressed, as Debian's policy has
# them; -n keeps the name and time out, so the package builds the same twice.
find_program(KX53_GZIP gzip REQUIRED)
set(kx53_compressed)
foreach(source man/kx53.1 man/kx53-site.1 man/kx53-desktop.1 changelog)
  get_filename_component(name ${source} NAME)
  set(out ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${KX53_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/${source} > ${out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${source} VERBATIM)
  list(APPEND kx53_compressed ${out})
endforeach()
add_custom_target(kx53_package_docs ALL DEPENDS ${kx53_compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/kx53.1.gz ${PROJECT_BINARY_DIR}/packaging/kx53-site.1.gz
              ${PROJECT_BINARY_DIR}/packaging/kx53-desktop.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The service's template unit names the program by its full path, the one
# file here that must. Debian 12 keeps units in /lib/systemd/system.
set(KX53_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kx53@.service.in ${PROJECT_BINARY_DIR}/packaging/kx53@.service @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kx53.service.in ${PROJECT_BINARY_DIR}/packaging/kx53.service @ONLY)
# Its comment names the program too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kx53.socket ${PROJECT_BINARY_DIR}/packaging/kx53.socket @ONLY)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KX53_UNITDIR /lib/systemd/system)
else()
  set(KX53_UNITDIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/kx53@.service ${PROJECT_BINARY_DIR}/packaging/kx53.service
              ${PROJECT_BINARY_DIR}/packaging/kx53.socket
        DESTINATION ${KX53_UNITDIR})

set(CPACK_GENERATOR DEB)
# Where the built-in paths point, not cpack's own default of /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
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
# Opened, not linked, when an MQTT broker is first configured: dpkg-shlibdeps
# cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmosquitto1")
# Whatever the builder's umask, the package's folders are 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
