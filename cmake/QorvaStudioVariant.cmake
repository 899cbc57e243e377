# Generated settings and copies of the shell built with other settings.
#
# qorva_generated_settings(<lib> SETTINGS <file> [FRONTEND <dir>] [SET <field> <json> ...]
#                          [KEEP_FEED])
#   An OBJECT library holding the generated build_shell_settings() of <file>. SET replaces a
#   field (dotted path, JSON value) for this build only. Its target properties
#   QORVA_SETTINGS_FILE and QORVA_FRONTEND_DIR name the inputs (the front-end directory is <dir>,
#   else the settings' build.frontendDist relative to the settings file). The settings are
#   checked when the build is configured (cmake/QorvaSettingsCheck.cmake). With
#   QORVA_DEV_FEED_ENDPOINT set, updater endpoints on the settings' own host are replaced by it,
#   so dev and test builds never ask the maker's server; KEEP_FEED keeps the settings' own feed,
#   for tests that read the record and never run it as a shell. Functions registered with
#   qorva_add_settings_hook(<fn>) run as <fn>(<lib> <settings file> <frontend dir>) and may add
#   generated sources of their own (e.g. embedded assets) to <lib>.
#
# qorva_studio_variant(<target> SETTINGS <file> [FRONTEND <dir>] [SET <field> <json> ...])
#   Another shell executable named <target>, linking the same libraries as qorva-studio; only the
#   generated settings differ.
#
# qorva_shell_executable(<target>)
#   What every shell executable gets besides its libraries: the update process's program copied
#   beside it (as in an installed bundle, so that a bundle can be made from the two) and the load
#   order of QorvaLoadOrder.cmake.

include(QorvaSettingsCheck)

if(QORVA_DEV_FEED_ENDPOINT)
  qorva_url_host(dev_feed_host "${QORVA_DEV_FEED_ENDPOINT}")
  if(NOT dev_feed_host MATCHES "^(127\\.0\\.0\\.1|localhost|\\[::1\\])$")
    message(FATAL_ERROR "QORVA_DEV_FEED_ENDPOINT \"${QORVA_DEV_FEED_ENDPOINT}\" must be an http(s) "
                        "address on this machine (127.0.0.1, localhost or [::1])")
  endif()
endif()

# Endpoints on the settings' own host (or below it) become QORVA_DEV_FEED_ENDPOINT.
function(_qorva_dev_feed out source)
  set(${out} "${source}" PARENT_SCOPE)
  if(NOT QORVA_DEV_FEED_ENDPOINT)
    return()
  endif()
  string(JSON host ERROR_VARIABLE no_host GET "${source}" host)
  string(JSON count ERROR_VARIABLE no_list LENGTH "${source}" plugins updater endpoints)
  if(no_host OR no_list OR count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON endpoint GET "${source}" plugins updater endpoints ${i})
    qorva_url_host(endpoint_host "${endpoint}")
    string(LENGTH ".${host}" suffix_length)
    string(LENGTH "${endpoint_host}" endpoint_length)
    set(below FALSE)
    if(endpoint_length GREATER suffix_length)
      math(EXPR at "${endpoint_length} - ${suffix_length}")
      string(SUBSTRING "${endpoint_host}" ${at} -1 tail)
      if(tail STREQUAL ".${host}")
        set(below TRUE)
      endif()
    endif()
    if(endpoint_host STREQUAL host OR below)
      string(JSON source SET "${source}" plugins updater endpoints ${i}
             "\"${QORVA_DEV_FEED_ENDPOINT}\"")
    endif()
  endforeach()
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

function(qorva_add_settings_hook fn)
  set_property(GLOBAL APPEND PROPERTY QORVA_SETTINGS_HOOKS ${fn})
endfunction()

function(qorva_generated_settings lib)
  cmake_parse_arguments(arg "KEEP_FEED" "SETTINGS;FRONTEND" "SET" ${ARGN})
  if(NOT arg_SETTINGS)
    message(FATAL_ERROR "qorva_generated_settings(${lib}): SETTINGS is required")
  endif()
  get_filename_component(settings_file "${arg_SETTINGS}" ABSOLUTE)
  get_filename_component(settings_dir "${settings_file}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings_file}")
  if(NOT EXISTS "${settings_file}")
    message(FATAL_ERROR "the settings source ${settings_file} does not exist")
  endif()
  file(READ "${settings_file}" source)
  string(JSON type ERROR_VARIABLE parse_error TYPE "${source}")
  if(parse_error OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "${settings_file}: not a JSON object: ${parse_error}")
  endif()

  # This build's own values, then the dev and test feed.
  set(overrides ${arg_SET})
  while(overrides)
    list(POP_FRONT overrides field value)
    string(REPLACE "." ";" keys "${field}")
    string(JSON source SET "${source}" ${keys} "${value}")
  endwhile()
  if(NOT arg_KEEP_FEED)
    _qorva_dev_feed(source "${source}")
  endif()

  if(arg_FRONTEND)
    get_filename_component(frontend "${arg_FRONTEND}" ABSOLUTE)
    set(frontend_from "the front-end directory given for ${lib}")
  else()
    string(JSON dist ERROR_VARIABLE dist_error GET "${source}" build frontendDist)
    if(dist_error)
      message(FATAL_ERROR "${settings_file}: build.frontendDist: ${dist_error}")
    endif()
    get_filename_component(frontend "${dist}" ABSOLUTE BASE_DIR "${settings_dir}")
    set(frontend_from "build.frontendDist")
  endif()
  qorva_check_settings(FILE "${settings_file}" JSON "${source}" FRONTEND "${frontend}"
                       FRONTEND_FROM "${frontend_from}")

  # What the generator reads: the checked text, rewritten only when it changes.
  set(effective "${CMAKE_CURRENT_BINARY_DIR}/${lib}_settings.json")
  file(WRITE "${effective}.new" "${source}\n")
  file(COPY_FILE "${effective}.new" "${effective}" ONLY_IF_DIFFERENT)
  file(REMOVE "${effective}.new")

  # The icon is an input of the generator too; find it the way the generator does.
  string(JSON icon ERROR_VARIABLE icon_error GET "${source}" bundle defaultWindowIcon)
  if(icon_error)
    message(FATAL_ERROR "${settings_file}: bundle.defaultWindowIcon: ${icon_error}")
  endif()
  if(EXISTS "${settings_dir}/${icon}")
    set(icon_file "${settings_dir}/${icon}")
  else()
    set(icon_file "${PROJECT_SOURCE_DIR}/${icon}")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${lib}_generated.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND qorva-settings-gen "${effective}" "${PROJECT_SOURCE_DIR}" "${out}"
            --base-dir "${settings_dir}"
    DEPENDS qorva-settings-gen "${effective}" "${icon_file}"
    COMMENT "Generating settings from ${settings_file}"
    VERBATIM)
  add_library(${lib} OBJECT "${out}")
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${lib} PUBLIC qorva_settings)
  set_target_properties(${lib} PROPERTIES QORVA_SETTINGS_FILE "${settings_file}"
                                          QORVA_FRONTEND_DIR "${frontend}"
                                          POSITION_INDEPENDENT_CODE ON)
  get_property(hooks GLOBAL PROPERTY QORVA_SETTINGS_HOOKS)
  foreach(hook IN LISTS hooks)
    cmake_language(CALL ${hook} ${lib} "${settings_file}" "${frontend}")
  endforeach()
endfunction()

function(qorva_studio_variant target)
  cmake_parse_arguments(arg "" "SETTINGS;FRONTEND" "SET" ${ARGN})
  set(extra)
  if(arg_FRONTEND)
    set(extra FRONTEND "${arg_FRONTEND}")
  endif()
  if(arg_SET)
    list(APPEND extra SET ${arg_SET})
  endif()
  qorva_generated_settings(${target}_settings SETTINGS "${arg_SETTINGS}" ${extra})
  get_property(main GLOBAL PROPERTY QORVA_STUDIO_MAIN)
  add_executable(${target} "${main}")
  target_link_libraries(${target} PRIVATE qorva_studio ${target}_settings)
  qorva_target_options(${target})
  qorva_shell_executable(${target})
endfunction()

function(qorva_shell_executable target)
  qorva_update_program_beside(${target})
  qorva_load_order(${target})
endfunction()

# qorva_update_program_beside(<target>): the update process's program copied beside the
# executable <target> (wherever its output directory ends up), where an installed bundle has it,
# before <target> is linked, and again whenever the program changes.
function(qorva_update_program_beside target)
  add_custom_target(${target}_update_program
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:qorva-studio-update>"
            "$<TARGET_FILE_DIR:${target}>/qorva-studio-update"
    DEPENDS qorva-studio-update
    VERBATIM)
  add_dependencies(${target} ${target}_update_program)
endfunction()
