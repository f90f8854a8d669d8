# SPDX-License-Identifier: GPL-3.0-or-later
# Installation: both programs, man pages, shell completions, a systemd user unit, the licence
# and, with the window, the desktop entry, the AppStream metainfo and the icons from 16 px to a
# scalable SVG.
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

# Shell completions, where each shell looks. bash-completion and fish name their folders in
# pkg-config; without them, the folders they use by default under the prefix.
function(dorvalex_completion_dir package variable default out)
  set(dir ${default})
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(found ${package} ${variable})
    pkg_get_variable(prefix ${package} prefix)
    if(found AND prefix AND found MATCHES "^${prefix}/")
      string(LENGTH "${prefix}/" skip)
      string(SUBSTRING "${found}" ${skip} -1 dir)
    endif()
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()
dorvalex_completion_dir(bash-completion completionsdir
                        ${CMAKE_INSTALL_DATADIR}/bash-completion/completions bash_dir)
dorvalex_completion_dir(fish completionsdir ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
                        fish_dir)
install(FILES data/completion/dorvalex-cli.bash DESTINATION ${bash_dir} RENAME dorvalex-cli)
install(FILES data/completion/dorvalex-cli.fish DESTINATION ${fish_dir})
# zsh: Debian's zsh reads packages' functions from /usr/share/zsh/vendor-completions and the
# administrator's from /usr/local/share/zsh/site-functions; other prefixes use site-functions.
install(CODE "
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    set(zsh_dir \"/usr/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
  else()
    set(zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
  endif()
  file(INSTALL ${PROJECT_SOURCE_DIR}/data/completion/_dorvalex-cli DESTINATION \"\${zsh_dir}\")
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
