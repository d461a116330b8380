# SPDX-License-Identifier: Apache-2.0
# The Debian package: `cpack -G DEB` in a Release tree gives
# kestrel2_<version>_<arch>.deb with everything `cmake --install` puts in
# place, under /usr, and the runtime libraries it needs declared as found by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME kestrel2)
set(CPACK_PACKAGE_VENDOR "The Kestrel2 developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen user-account editor for WWIV 4.24 BBS files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrel2 edits the user accounts of a WWIV 4.24 bulletin-board system in\n"
    "place, in its own binary files, from a Linux terminal, while the BBS's nodes\n"
    "may be running.  kstgen writes a complete demo BBS folder to try it on.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_NAME kestrel2)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Kestrel2 developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
