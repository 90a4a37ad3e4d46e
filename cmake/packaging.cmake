# Installation and packages. `cmake --install` puts sigtool and scanner in
# <prefix>/bin; cpack makes a .deb from a Linux build and a .zip from a
# Windows cross build, each with the README and the licence.
install(TARGETS sigtool scanner RUNTIME DESTINATION bin)
if(WIN32)
  # A .zip is unpacked and used where it lies, so the notes sit beside the
  # programs.
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(FILES README.md LICENSE DESTINATION share/doc/sigscan)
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
