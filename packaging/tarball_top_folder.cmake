# CPack post-build script: the tarball again, from the same staged tree, now with an entry for
# its top folder itself (CPack's archive lists only what is below it), so the folder is unpacked
# with its own mode and owner. Entries are sorted and owned by root, and gzip stores no name or
# time, so the same tree gives the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(tar_tool tar REQUIRED)
find_program(gzip_tool gzip REQUIRED)
set(top "${CPACK_PACKAGE_FILE_NAME}")
if(NOT IS_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/${top}")
  message(FATAL_ERROR "tarball: the staged tree ${CPACK_TOPLEVEL_DIRECTORY}/${top} is missing")
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${tar_tool}" --create --format=gnu --sort=name --owner=0 --group=0
            --numeric-owner -C "${CPACK_TOPLEVEL_DIRECTORY}" "${top}"
    COMMAND "${gzip_tool}" -9 -n
    OUTPUT_FILE "${archive}.new"
    RESULTS_VARIABLE results)
  if(NOT results STREQUAL "0;0")
    file(REMOVE "${archive}.new")
    message(FATAL_ERROR "tarball: tar | gzip failed (${results}) for ${archive}")
  endif()
  file(RENAME "${archive}.new" "${archive}")
endforeach()
