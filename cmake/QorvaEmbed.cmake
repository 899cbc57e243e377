# Build-time embedding of front-end files and scripts.

find_program(QORVA_BROTLI brotli REQUIRED)

# qorva_embed_assets(<library> DIR <dir>): a static library defining
# qorva::settings::embedded_assets() from every file below <dir>, each compressed with Brotli.
# Link exactly one such library into an executable.
function(qorva_embed_assets lib)
  qorva_embed_assets_sources(out ${lib} ${ARGN})
  qorva_library(${lib} SOURCES "${out}" DEPS qorva_asset_table)
endfunction()

# qorva_embed_assets_sources(<out-var> <name> DIR <dir>): only the generated source, for adding to
# a target of one's own; <out-var> receives its path.
function(qorva_embed_assets_sources out_var name)
  cmake_parse_arguments(arg "" "DIR" "" ${ARGN})
  get_filename_component(dir "${arg_DIR}" ABSOLUTE)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${dir}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_assets.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DBROTLI=${QORVA_BROTLI}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake"
    COMMENT "Compressing front-end files of ${dir}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# qorva_embed_text(<out.cpp> FILE <file> NAMESPACE <ns> NAME <fn>): generates a source defining
# `std::string_view <ns>::<fn>()` that returns the file's bytes unchanged.
function(qorva_embed_text out)
  cmake_parse_arguments(arg "" "FILE;NAMESPACE;NAME" "" ${ARGN})
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${arg_FILE} -DOUT=${out} -DNS=${arg_NAMESPACE} -DNAME=${arg_NAME}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${arg_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding ${arg_FILE}"
    VERBATIM)
endfunction()
