# SPDX-License-Identifier: GPL-3.0-or-later
# Installation: both programs, man pages, a systemd user unit, the licence and, with the window,
# the desktop entry, the AppStream metainfo and the icons from 16 px to a scalable SVG.
include(GNUInstallDirs)
install(TARGETS dorvalex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/dorvalex-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the installed program, so it is written at install time, when the prefix
# (cmake --install --prefix) is known. systemctl --user finds units in <prefix>/lib/systemd/user
# for /usr and /usr/local, and in ~/.local/share/systemd/user for a prefix ~/.local.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\" OR prefix STREQUAL \"/usr/local\")
    set(unit_dir \"\${prefix}/lib/systemd/user\")
  else()
    set(unit_dir \"\${prefix}/${CMAKE_INSTALL_DATADIR}/systemd/user\")
  endif()
  set(CMAKE_INSTALL_FULL_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(${PROJECT_SOURCE_DIR}/data/dorvalex-watch@.service.in
                 \"\$ENV{DESTDIR}\${unit_dir}/dorvalex-watch@.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_dir}/dorvalex-watch@.service\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${unit_dir}/dorvalex-watch@.service\")
")

if(DORVALEX_WITH_WINDOW)
  install(TARGETS dorvalex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/dorvalex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES data/${DORVALEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/${DORVALEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Every size and the SVG are drawn by the one painting routine of the program's icon.
  add_executable(make_icons tools/make_icons.cpp)
  target_link_libraries(make_icons PRIVATE dorvalex_window Qt6::Svg)
  set(icon_stamp ${PROJECT_BINARY_DIR}/icons/scalable/apps/${DORVALEX_APP_ID}.svg)
  add_custom_command(OUTPUT ${icon_stamp}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/icons
                     # A sanitizer build's leak check has nothing to say about a drawing tool.
                     COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                             $<TARGET_FILE:make_icons> ${PROJECT_BINARY_DIR}/icons ${DORVALEX_APP_ID}
                     DEPENDS make_icons COMMENT "Drawing the icons")
  add_custom_target(icons ALL DEPENDS ${icon_stamp})
  install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()
