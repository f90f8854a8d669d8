# SPDX-License-Identifier: GPL-3.0-or-later
# cpack -G DEB in the build folder makes a Debian package; its library dependencies are
# computed from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME dorvalex)
set(CPACK_PACKAGE_VENDOR "The DORVALEX developers")
set(CPACK_PACKAGE_CONTACT "DORVALEX developers <dorvalex@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "DORVALEX distributes the files that lie directly in one folder over other folders by\n"
    "file extension, following a table of rules such as PDF,DOC,XLS to ~/Documents. A run\n"
    "moves each matching file (or copies it, keeping the original), once by hand, from the\n"
    "command line, or whenever files arrive in a watched folder. Moves are renames within\n"
    "one file system and flushed, verified copies across file systems.\n"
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
include(CPack)
