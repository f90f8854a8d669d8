# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack on the staged installation before it packs it: turns the plain installation into
# the layout Debian's policy asks of a package, which lintian checks.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# The licence is named by the copyright file; Debian keeps one copy in common-licenses.
file(REMOVE "${doc}/LICENSE")
file(COPY "${CPACK_DORVALEX_DEBIAN_DATA}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# gzip -n: no name or time stamp in the header, so the same sources give the same package.
function(gzip_best source target)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()
gzip_best("${CPACK_DORVALEX_DEBIAN_DATA}/changelog" "${doc}/changelog.gz")
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  gzip_best("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

# The compiler's identification notes are of no use in an installed program.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_DORVALEX_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${program}: ${failed}")
  endif()
endforeach()
