# SPDX-License-Identifier: GPL-3.0-or-later
# A release build - the package, ./run.sh - is hardened as Debian builds its
# own programs: the Watcher reads what the network sends it. The flags are
# dpkg-buildflags' with every hardening feature on (fortified functions,
# stack protector, read-only relocations bound at start, position-independent
# executables); the optimisation stays the build type's own. The sanitizer and
# test builds keep their flags: the sanitizers do not mix with fortification.
# Included before any target is made, so that every one takes the flags.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KX53_SANITIZE)
  set(_kx53_harden_default ON)
else()
  set(_kx53_harden_default OFF)
endif()
option(KX53_HARDEN "Build with Debian's hardening flags" ${_kx53_harden_default})

if(KX53_HARDEN)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  find_program(KX53_DPKG_BUILDFLAGS dpkg-buildflags)
  if(KX53_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${KX53_DPKG_BUILDFLAGS} --get ${kind}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      list(FILTER _flags EXCLUDE REGEX "^-(g|O[0-9sgz]?)$")
      set(_kx53_${kind} ${_flags})
    endforeach()
  else()
    # What dpkg-buildflags gives on Debian 12, for a machine without dpkg-dev.
    set(_kx53_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
    set(_kx53_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(_kx53_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  add_compile_options(${_kx53_CPPFLAGS} ${_kx53_CXXFLAGS})
  add_link_options(${_kx53_LDFLAGS})
  message(STATUS "Hardened: ${_kx53_CPPFLAGS} ${_kx53_CXXFLAGS} | ${_kx53_LDFLAGS}")
endif()
