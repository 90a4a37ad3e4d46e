# Run by cpack once it has made its packages (CPACK_POST_BUILD_SCRIPTS): see
# reproducible_packages.py beside it.
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.py ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
