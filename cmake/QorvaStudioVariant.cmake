# Generated settings and copies of the shell built with other settings.
#
# qorva_generated_settings(<lib> SETTINGS <file> [FRONTEND <dir>])
#   An OBJECT library holding the generated build_shell_settings() of <file>. Its target
#   properties QORVA_SETTINGS_FILE and QORVA_FRONTEND_DIR name the inputs (the front-end directory
#   is <dir>, else the settings' build.frontendDist relative to the settings file). Functions
#   registered with qorva_add_settings_hook(<fn>) run as <fn>(<lib> <settings file> <frontend dir>)
#   and may add generated sources of their own (e.g. embedded assets) to <lib>.
#
# qorva_studio_variant(<target> SETTINGS <file> [FRONTEND <dir>])
#   Another shell executable named <target>, linking the same libraries as qorva-studio; only the
#   generated settings differ.
#
# qorva_shell_executable(<target>)
#   What every shell executable gets besides its libraries: the update module copied beside it
#   (the shell loads it from its own directory, as it does in an installed bundle) and the
#   load order of QorvaLoadOrder.cmake.

function(qorva_add_settings_hook fn)
  set_property(GLOBAL APPEND PROPERTY QORVA_SETTINGS_HOOKS ${fn})
endfunction()

function(qorva_generated_settings lib)
  cmake_parse_arguments(arg "" "SETTINGS;FRONTEND" "" ${ARGN})
  if(NOT arg_SETTINGS)
    message(FATAL_ERROR "qorva_generated_settings(${lib}): SETTINGS is required")
  endif()
  get_filename_component(settings_file "${arg_SETTINGS}" ABSOLUTE)
  get_filename_component(settings_dir "${settings_file}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings_file}")
  file(READ "${settings_file}" source)

  if(arg_FRONTEND)
    get_filename_component(frontend "${arg_FRONTEND}" ABSOLUTE)
  else()
    string(JSON dist ERROR_VARIABLE dist_error GET "${source}" build frontendDist)
    if(dist_error)
      message(FATAL_ERROR "${settings_file}: build.frontendDist: ${dist_error}")
    endif()
    get_filename_component(frontend "${settings_dir}/${dist}" ABSOLUTE)
  endif()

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
    COMMAND qorva-settings-gen "${settings_file}" "${PROJECT_SOURCE_DIR}" "${out}"
    DEPENDS qorva-settings-gen "${settings_file}" "${icon_file}"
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
  cmake_parse_arguments(arg "" "SETTINGS;FRONTEND" "" ${ARGN})
  set(extra)
  if(arg_FRONTEND)
    set(extra FRONTEND "${arg_FRONTEND}")
  endif()
  qorva_generated_settings(${target}_settings SETTINGS "${arg_SETTINGS}" ${extra})
  get_property(main GLOBAL PROPERTY QORVA_STUDIO_MAIN)
  add_executable(${target} "${main}")
  target_link_libraries(${target} PRIVATE qorva_studio ${target}_settings)
  qorva_target_options(${target})
  qorva_shell_executable(${target})
endfunction()

function(qorva_shell_executable target)
  qorva_update_module_beside(${target})
  qorva_load_order(${target})
endfunction()

# qorva_update_module_beside(<target>): the update module copied into the directory of the
# executable <target>, once per directory however many executables share it.
function(qorva_update_module_beside target)
  get_target_property(dir ${target} BINARY_DIR)
  set(module "${dir}/qorva-studio-update.so")
  string(MD5 key "${module}")
  set(copy qorva_update_module_${key})
  if(NOT TARGET ${copy})
    add_custom_command(OUTPUT "${module}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qorva-studio-update> "${module}"
      DEPENDS qorva-studio-update
      COMMENT "Update module beside the shell in ${dir}"
      VERBATIM)
    add_custom_target(${copy} DEPENDS "${module}")
  endif()
  add_dependencies(${target} ${copy})
endfunction()
