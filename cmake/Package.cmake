# SPDX-License-Identifier: GPL-3.0-or-later
# cpack -G DEB in the build folder makes a Debian package; its library dependencies are
# computed from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME dorvalex)
set(CPACK_PACKAGE_VENDOR "The DORVALEX developers")
set(CPACK_PACKAGE_CONTACT "DORVALEX developers <dorvalex@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines within 80 columns, as Debian's policy for descriptions asks.
set(CPACK_PACKAGE_DESCRIPTION
    "DORVALEX distributes the files that lie directly in one folder over other\n"
    "folders by file extension, following a table of rules that sends, for example,\n"
    "PDF, DOC and XLS files to ~/Documents. A run moves each matching file (or\n"
    "copies it, keeping the original), once by hand, from the command line, or\n"
    "whenever files arrive in a watched folder. Moves are renames within one file\n"
    "system and flushed, verified copies across file systems.\n"
    "This package holds the window program, dorvalex, and the command-line tool,\n"
    "dorvalex-cli, with a systemd user unit that watches a folder.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/dorvalex/dorvalex")
# Qt's platform plugins (the window on X11 and Wayland) come in a package of their own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
# What a Debian package holds beyond the plain installation: a machine-readable copyright file
# and a changelog instead of the licence text, compressed man pages, no compiler notes.
set(CPACK_DORVALEX_DEBIAN_DATA ${PROJECT_SOURCE_DIR}/data/debian)
set(CPACK_DORVALEX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)
include(CPack)
