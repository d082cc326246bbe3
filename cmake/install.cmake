# SPDX-License-Identifier: GPL-2.0-only
# Installs qe-smart-chg-sim as a tool and packages it: the program in bin/,
# the module object and the host platform library it runs on in a private
# lib/qe-smart-chg-sim/, found relative to the program wherever the prefix
# is; the man page and the documentation; `cpack -G DEB` makes the package.

# The program finds the module at ../lib/qe-smart-chg-sim/ from its own
# directory (host/src/loader.cpp, default_module_path()), and the platform
# library through its run path.  Not GNUInstallDirs' libdir: on Debian that
# is lib/<triplet>, which the program does not look at.
set(QE_INSTALL_PRIVATE_DIR lib/qe-smart-chg-sim)
set(QE_INSTALL_DOC_DIR share/doc/qe-smart-chg-sim)

set_target_properties(qe-smart-chg-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${QE_INSTALL_PRIVATE_DIR}")
install(TARGETS qe-smart-chg-sim RUNTIME DESTINATION bin)
# Shared objects are read, not run: no execute bit.
install(TARGETS qe_host qe_smart_chg
  LIBRARY DESTINATION ${QE_INSTALL_PRIVATE_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The man page, compressed as Debian ships them (-n: no name or time in the
# header, so the same page gives the same bytes).
set(QE_MAN_PAGE ${CMAKE_SOURCE_DIR}/docs/qe-smart-chg-sim.1)
set(QE_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/docs/qe-smart-chg-sim.1.gz)
add_custom_command(
  OUTPUT ${QE_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${QE_MAN_PAGE} ${QE_MAN_PAGE_GZ}
  DEPENDS ${QE_MAN_PAGE}
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(qe_man_page ALL DEPENDS ${QE_MAN_PAGE_GZ})
install(FILES ${QE_MAN_PAGE_GZ} DESTINATION share/man/man1)

# The documentation as it is at install time: a new page or picture needs
# no new rule.  Beside it the machine-readable copyright and the changelog
# (compressed, as Debian ships them).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/deb/copyright
  DESTINATION ${QE_INSTALL_DOC_DIR})
set(QE_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/docs/changelog.gz)
add_custom_command(
  OUTPUT ${QE_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/packaging/deb/changelog ${QE_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/deb/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(qe_changelog ALL DEPENDS ${QE_CHANGELOG_GZ})
install(FILES ${QE_CHANGELOG_GZ} DESTINATION ${QE_INSTALL_DOC_DIR})
# What lintian is told about the package, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/deb/lintian-overrides
  DESTINATION share/lintian/overrides RENAME qe-smart-chg-sim)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${QE_INSTALL_DOC_DIR}
  FILES_MATCHING PATTERN "*.md" PATTERN "*.schema.json" REGEX "/images/[^/]+$")

# The Debian package: qe-smart-chg-sim_<version>_<arch>.deb under /usr, its
# dependencies read from the program's and libraries' shared objects by
# dpkg-shlibdeps (dpkg-dev).
set(QE_PACKAGE_MAINTAINER "qe_smart_chg developers <qe-smart-chg@example.org>"
  CACHE STRING "The Maintainer line of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qe-smart-chg-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "replays charging scenarios and device captures on the qe_smart_chg module")
# The long description as the control file shows it, a line at a time.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "qe-smart-chg-sim loads the qe_smart_chg charging module on a user-space"
  "host platform and replays charger events and power-supply changes on it:"
  "scenarios written by hand, udevadm monitor captures and uevent dumps, and"
  "the health daemon's battery lines of kernel logs and logcat. It prints"
  "what the module logs and which event records it uploads, deterministically:"
  "the same input gives the same output, byte for byte.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the platform library in the package itself, through
# the program's run path, so it is no dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No ldconfig calls for the private folder (see the script).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb/no-ldconfig.cmake)
include(CPack)
