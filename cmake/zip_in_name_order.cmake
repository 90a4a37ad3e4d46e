# Run by cpack once it has made the .zip (CPACK_POST_BUILD_SCRIPTS). CPack
# adds a folder's entries in the order the file system lists them, and its zip
# writer records the builder's user and group ids and local time zone: two
# builds of one commit on two machines would differ in those bytes alone.
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/zip_in_name_order.py ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
