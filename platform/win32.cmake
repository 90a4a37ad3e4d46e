# Windows: the calls that core/ declares are KERNEL32's own, and a program is
# its entry, its logic and the import of KERNEL32.dll, with no C runtime.

add_library(sigscan_kernel32 INTERFACE)
target_link_libraries(sigscan_kernel32 INTERFACE sigscan_options kernel32)

# Nothing starts a C runtime, so nothing may call into one: GCC would turn the
# copy loops into memcpy calls, and a stack check would need the runtime's
# canary. A call the compiler still makes fails the link, not the program.
target_compile_options(sigscan_options INTERFACE
  -fno-tree-loop-distribute-patterns -fno-stack-protector)

# Both programs carry one manifest, which asks for UTF-8 as the ANSI code
# page: the ANSI calls then give and take every name the file system holds,
# where a legacy code page turns the names it lacks into '?'. Windows before
# 10 version 1903 ignores it and keeps its own code page. The loader reads a
# program's manifest from its resource 1 of type 24.
set(sigscan_manifest ${PROJECT_BINARY_DIR}/platform/sigscan.manifest)
set(sigscan_resources ${PROJECT_BINARY_DIR}/platform/sigscan.rc)
configure_file(win32.manifest.in ${sigscan_manifest} @ONLY)
file(CONFIGURE OUTPUT ${sigscan_resources} CONTENT "1 24 \"${sigscan_manifest}\"\n")

function(sigscan_program name entry)
  add_executable(${name} ${ARGN} ${PROJECT_BINARY_DIR}/platform/sigscan.rc)
  set_source_files_properties(${PROJECT_BINARY_DIR}/platform/sigscan.rc PROPERTIES
    OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/platform/sigscan.manifest)
  # i386 symbols carry a leading underscore, and the linker takes the entry
  # by its symbol name.
  set(symbol ${entry})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(symbol _${entry})
  endif()
  # The loader calls the entry itself; no start-up code runs before it, so the
  # programs must need none: no constructors, no exceptions, no runtime. A
  # missing entry is only a warning to the linker, and must fail the build.
  # The header's time stamp (and so its checksum) would otherwise be the
  # link's wall clock, and no two builds of one commit would be alike; the
  # packaged copies get the commit's from strip, through SOURCE_DATE_EPOCH.
  target_link_options(${name} PRIVATE
    -nostdlib -static -e ${symbol} -Wl,--subsystem,console -Wl,--fatal-warnings
    -Wl,--no-insert-timestamp)
  target_link_libraries(${name} PRIVATE kernel32)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
