# Run by cpack before it makes a .deb of a cross build (CPACK_PROJECT_CONFIG_FILE):
# names the package's dependencies where dpkg-shlibdeps cannot, since it
# knows only the libraries of the machine's own architecture.
#
# The programs need the C library alone, and its dynamic loader where the
# stack protector's guard lives there (arm64); Debian's libc6 ships both.
# libc6 maps each symbol version GLIBC_x.y to "libc6 (>= x.y)", so the newest
# version that the programs ask for is the dependency dpkg-shlibdeps would
# write on the machine they are for.
set(newest "")
foreach(program ${CPACK_SIGSCAN_PROGRAMS})
  execute_process(COMMAND ${CPACK_SIGSCAN_READELF} --wide --dynamic --version-info ${program}
    OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" libraries "${elf}")
  foreach(library ${libraries})
    if(NOT library MATCHES "\\[(libc\\.so\\.6|ld-linux-[a-z0-9-]+\\.so\\.[0-9]+)\\]$")
      message(FATAL_ERROR "${program} needs ${library}, of no known Debian package")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  foreach(version ${versions})
    string(REGEX REPLACE "^Name: GLIBC_" "" version ${version})
    if(newest STREQUAL "" OR version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
endforeach()
if(newest STREQUAL "")
  message(FATAL_ERROR "No GLIBC symbol version found in ${CPACK_SIGSCAN_PROGRAMS}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
# As a script (cmake -P), it prints them: tests/package/same_depends compares
# them with what dpkg-shlibdeps finds for a build of the machine's own.
if(CMAKE_SCRIPT_MODE_FILE)
  message("${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
