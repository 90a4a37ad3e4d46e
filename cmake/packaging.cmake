# Installation and packages. cpack makes a .deb from a Linux build and a .zip
# from a Windows cross build, each with the README and the licence.
#
# On Linux the programs are installed as sigscan-sigtool and sigscan-scanner,
# with a manual page each: Debian's clamav already owns /usr/bin/sigtool, and
# a bare "scanner" in a shared bin folder says nothing of what it scans. The
# build's own executables, and the Windows ones, keep their short names.
set(CPACK_PACKAGE_NAME sigscan)
set(CPACK_PACKAGE_VENDOR "sigscan developers")
# No mailbox of the project's own exists yet: example.org is reserved, so the
# address reaches no one by mistake until a real one replaces it here.
set(CPACK_PACKAGE_CONTACT "sigscan developers <sigscan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Signature-based scanner for known malicious files, with its signature tool")
# Like the scanner's manual page, it names the drives folder built in.
set(CPACK_PACKAGE_DESCRIPTION
    "sigscan-scanner walks the folder that stands for the Windows path
d:\\Tolvaris\\_dev\\av and prints one line for each file below it: its path,
then \"ok\", \"infected with\" and the name of a known sample, or \"error
opening\". A file is matched by a 32-bit checksum over its bytes 75 to 149,
looked up in a table built into the program. sigscan-sigtool prints that
checksum for the sample vir\\iloveyou.vbs.

Windows drive paths are looked up below ${SIGSCAN_DRIVES_DIR}, or below the folder that
the environment variable SIGSCAN_DRIVES_DIR names. Neither program takes
arguments.")

if(WIN32)
  install(TARGETS sigtool scanner RUNTIME DESTINATION bin)
  # A .zip is unpacked and used where it lies, so the notes sit beside the
  # programs.
  install(FILES README.md LICENSE DESTINATION .)
else()
  set(installed_programs)
  set(pages)
  foreach(program sigtool scanner)
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION bin RENAME sigscan-${program})
    list(APPEND installed_programs sigscan-${program})
    # The scanner's page names the drives folder built in.
    set(page ${PROJECT_BINARY_DIR}/man/sigscan-${program}.1)
    configure_file(${PROJECT_SOURCE_DIR}/man/sigscan-${program}.1 ${page} @ONLY)
    list(APPEND pages ${page})
  endforeach()

  # Debian reads the licence from a copyright file in its machine-readable
  # form, which takes the place of LICENSE; it is made from LICENSE, so that
  # the two cannot part.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the terms")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" terms "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(copyright ${PROJECT_BINARY_DIR}/doc/copyright)
  file(CONFIGURE OUTPUT ${copyright} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: sigscan

Files: *
Copyright: ${holders}
License: Expat
 ${terms}
")

  # The changelog's first entry must be this version's: a release with a
  # stale one would tell its users of an older one.
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
  file(STRINGS ${changelog} entry LIMIT_COUNT 1)
  if(NOT entry MATCHES "^sigscan \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/changelog.in: its first entry is not for version "
                        "${PROJECT_VERSION}; add one above it")
  endif()

  # Debian ships manual pages and changelogs compressed; -n leaves out the
  # name and time that would make each build's bytes differ.
  set(compressed)
  foreach(file ${pages} ${changelog})
    add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file} VERBATIM)
    list(APPEND compressed ${file}.gz)
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS ${compressed})
  list(TRANSFORM pages APPEND .gz)
  install(FILES ${pages} DESTINATION share/man/man1)
  install(FILES README.md ${copyright} ${changelog}.gz DESTINATION share/doc/sigscan)
  # lintian takes one of its notes on hardening for a flaw here; the file says
  # why it is not.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME sigscan)
  # install(PROGRAMS) copies a file as it is; strip the programs as
  # install(TARGETS) would, for `cmake --install --strip` and cpack, and drop
  # the compiler's notes as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${installed_programs})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
          --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# The description holds quotes and backslashes, which CPackConfig.cmake must
# keep as they are.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  if(NOT CMAKE_CROSSCOMPILING)
    # The programs need only the C library; dpkg-shlibdeps names its version.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # dpkg-shlibdeps knows the libraries of the machine's own architecture
    # alone; the Debian names of the others' and their versions come from
    # debian_depends.cmake, which reads the programs once they are built.
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    else()
      message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(CPACK_SIGSCAN_READELF ${CMAKE_READELF})
    set(CPACK_SIGSCAN_PROGRAMS ${PROJECT_BINARY_DIR}/bin/sigtool ${PROJECT_BINARY_DIR}/bin/scanner)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian_depends.cmake)
  endif()
endif()
include(CPack)
