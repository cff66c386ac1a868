# Installation in the standard layout, and the Debian package built from it with CPack.
#   bin/                              the programs
#   libexec/velt-ui/                  what only the programs start: velt-cli's real program
#                                     behind its static launcher in bin/ (Linux)
#   share/velt-ui/{assets,licenses}   the application root the programs find beside them
#   share/applications, share/icons   menu entry and themed icons
#   share/man/man1, share/doc/velt-ui manual pages, README, copyright, changelog
# On Windows all of it lies flat in the program's folder (scripts/windows/package.sh
# adds the DLLs and makes the installer from it).

# Adding a program to the installation (and the package) is adding it here; its
# manual page packaging/man/<name>.1 is installed when it exists.
set(VELT_PROGRAMS velt-ui velt-cli velt-sim)

set(velt_generated "${PROJECT_BINARY_DIR}/packaging")
set(velt_unix_desktop FALSE)
if(UNIX AND NOT APPLE)
  set(velt_unix_desktop TRUE)
  find_program(VELT_GZIP gzip REQUIRED)
endif()

# Builds everything the installation holds (the programs and the compressed documents).
add_custom_target(velt_package_contents)
add_custom_target(velt_compressed_docs ALL)
add_dependencies(velt_package_contents velt_compressed_docs)

# Installs `source` gzip-compressed (as Debian wants manual pages and changelogs),
# without a timestamp in the header, so an unchanged file compresses the same.
function(velt_install_gzipped source destination)
  get_filename_component(name "${source}" NAME)
  set(output "${velt_generated}/gz/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${velt_generated}/gz"
    COMMAND ${VELT_GZIP} -9 -n -c "${source}" > "${output}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(velt_gzip_${name} DEPENDS "${output}")
  add_dependencies(velt_compressed_docs velt_gzip_${name})
  install(FILES "${output}" DESTINATION "${destination}")
endfunction()

# Installs a program's target into `destination`; a stripped install (CPack strips) also
# drops the compiler's notes, as dh_strip does.
function(velt_install_program target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  if(CMAKE_OBJCOPY)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endif()
  add_dependencies(velt_package_contents ${target})
endfunction()

foreach(program IN LISTS VELT_PROGRAMS)
  if(NOT TARGET ${program})
    continue()
  endif()
  velt_install_program(${program} ${VELT_BIN_DIR})
  if(velt_unix_desktop AND EXISTS "${PROJECT_SOURCE_DIR}/packaging/man/${program}.1")
    velt_install_gzipped("${PROJECT_SOURCE_DIR}/packaging/man/${program}.1" ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# What velt-cli's launcher starts (src/cli/CMakeLists.txt).
if(TARGET velt-cli-program)
  velt_install_program(velt-cli-program ${VELT_PRIVATE_BIN_DIR})
endif()

install(FILES assets/velt-ui.png DESTINATION ${VELT_DATA_DIR}/assets)
install(DIRECTORY licenses/ DESTINATION ${VELT_DATA_DIR}/licenses)
install(FILES README.md DESTINATION ${VELT_DOC_DIR})

if(velt_unix_desktop)
  install(FILES packaging/velt-ui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY packaging/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES assets/velt-ui.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/debian/velt-ui.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velt-ui)

  # Debian wants "0.1.0+…" rather than the hyphens of the displayed version.
  set(VELT_DEB_VERSION "${PROJECT_VERSION}")
  if(VELT_PACKAGED_VERSION)
    string(REPLACE "-" "." velt_suffix "${VELT_PACKAGED_VERSION}")
    string(APPEND VELT_DEB_VERSION "+${velt_suffix}")
  endif()
  set(VELT_PACKAGE_MAINTAINER "ORVANE <velt@orvane.example>" CACHE STRING "Maintainer field of the Debian package")
  # Honours SOURCE_DATE_EPOCH, so a rebuild can give the same package.
  string(TIMESTAMP VELT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/debian/changelog.in "${velt_generated}/changelog" @ONLY)
  velt_install_gzipped("${velt_generated}/changelog" ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velt-ui)
  set(CPACK_PACKAGE_VENDOR ORVANE)
  set(CPACK_PACKAGE_VERSION "${VELT_DEB_VERSION}")
  set(CPACK_PACKAGE_CONTACT "${VELT_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator for ORVANE VELT bus modules")
  # CPack indents the lines but does not wrap them.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Desktop program that discovers the VELT modules on an RS-485 bus, shows\n"
    "their live values, changes their settings, updates their firmware and\n"
    "backs up their settings. It reaches the bus through an MQTT gateway or\n"
    "directly through a USB RS-485 adapter.\n"
    "\n"
    "The package also holds velt-cli, which scans, monitors, backs up and\n"
    "updates modules from scripts without a window, and velt-sim, which\n"
    "simulates VELT modules on a pseudo-terminal or behind a simulated MQTT\n"
    "gateway.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Read back by cmake/CPackChecks.cmake when cpack runs.
  set(CPACK_VELT_PACKAGED_VERSION "${VELT_PACKAGED_VERSION}")
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackChecks.cmake")
  include(CPack)
endif()
