# Run by CPack in its staging tree, after the install and before the Debian package is made:
# adds what Debian wants in every package (the copyright file and the changelog in the doc
# folder), strips the build notes from the programs and compresses the manual pages as Debian ships them (gzip -9, no name or time
# stamp, so the same build gives the same package).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/${CPACK_BRENNOLT_DEB_DOCDIR})
if(NOT EXISTS ${doc}/README.md)
  message(FATAL_ERROR "the staged package has no ${doc}/README.md")
endif()

function(gzip_into source target)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

file(COPY_FILE ${CPACK_BRENNOLT_DEB_COPYRIGHT} ${doc}/copyright)
gzip_into(${CPACK_BRENNOLT_DEB_CHANGELOG} ${doc}/changelog.gz)

# The linker's and compiler's notes in the programs, which Debian's own packaging strips too.
file(GLOB programs ${root}/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_BRENNOLT_STRIP} --remove-section=.comment --remove-section=.note
                          ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${program}: ${failed}")
  endif()
endforeach()

file(GLOB pages ${root}/${CPACK_BRENNOLT_DEB_MANDIR}/*.1)
if(NOT pages)
  message(FATAL_ERROR "the staged package has no manual pages")
endif()
foreach(page ${pages})
  gzip_into(${page} ${page}.gz)
  file(REMOVE ${page})
endforeach()
