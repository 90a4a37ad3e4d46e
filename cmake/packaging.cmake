# Installation and packages. cpack makes a .deb from a Linux build and a .zip
# from a Windows cross build, each with the README and the licence.
#
# On Linux the programs are installed as sigscan-sigtool and sigscan-scanner,
# with a manual page each: Debian's clamav already owns /usr/bin/sigtool, and
# a bare "scanner" in a shared bin folder says nothing of what it scans. The
# build's own executables, and the Windows ones, keep their short names.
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
    # The scanner's page names the drives folder built in. Debian ships
    # manual pages compressed; man reads them either way.
    set(source ${PROJECT_BINARY_DIR}/man/sigscan-${program}.1)
    configure_file(${PROJECT_SOURCE_DIR}/man/sigscan-${program}.1 ${source} @ONLY)
    set(page ${source}.gz)
    add_custom_command(OUTPUT ${page} COMMAND gzip -9nkf ${source} DEPENDS ${source} VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man1)
  install(FILES README.md LICENSE DESTINATION share/doc/sigscan)
  # install(PROGRAMS) copies a file as it is; strip the programs as
  # install(TARGETS) would, for `cmake --install --strip` and cpack.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${installed_programs})
        execute_process(COMMAND \"${CMAKE_STRIP}\"
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

set(CPACK_PACKAGE_NAME sigscan)
set(CPACK_PACKAGE_VENDOR "sigscan developers")
set(CPACK_PACKAGE_CONTACT "sigscan developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Signature-based scanner for known malicious files, with its signature tool")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The programs need only the C library; dpkg-shlibdeps names its version.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
