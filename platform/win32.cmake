# Windows: the calls that core/ declares are KERNEL32's own, and a program is
# its entry, its logic and the import of KERNEL32.dll, with no C runtime.

add_library(sigscan_kernel32 INTERFACE)
target_link_libraries(sigscan_kernel32 INTERFACE sigscan_options kernel32)

# Nothing starts a C runtime, so nothing may call into one: GCC would turn the
# copy loops into memcpy calls, and a stack check would need the runtime's
# canary. A call the compiler still makes fails the link, not the program.
target_compile_options(sigscan_options INTERFACE
  -fno-tree-loop-distribute-patterns -fno-stack-protector)

function(sigscan_program name entry)
  add_executable(${name} ${ARGN})
  # i386 symbols carry a leading underscore, and the linker takes the entry
  # by its symbol name.
  set(symbol ${entry})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(symbol _${entry})
  endif()
  # The loader calls the entry itself; no start-up code runs before it, so the
  # programs must need none: no constructors, no exceptions, no runtime. A
  # missing entry is only a warning to the linker, and must fail the build.
  target_link_options(${name} PRIVATE
    -nostdlib -static -e ${symbol} -Wl,--subsystem,console -Wl,--fatal-warnings)
  target_link_libraries(${name} PRIVATE kernel32)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
