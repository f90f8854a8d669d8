# SPDX-License-Identifier: GPL-3.0-or-later
# The sorting core, the history and the non-window kit must build without Qt: none of their
# files may include a Qt header. The window kit lives in kit/window and is exempt.
file(GLOB_RECURSE sources ${ROOT}/core/* ${ROOT}/history/* ${ROOT}/kit/* ${ROOT}/watch/*
     ${ROOT}/cli/*)
foreach(path IN LISTS sources)
  if(path MATCHES "/kit/window/")
    continue()
  endif()
  file(STRINGS ${path} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]|qt)")
  if(hits)
    message(FATAL_ERROR "${path} includes Qt: ${hits}")
  endif()
endforeach()
