# cmake -DSETTINGS=<file> [-DFRONTEND=<dir>] -P cmake/check_settings.cmake
# The configure-time settings checks on their own (FRONTEND: the settings' build.frontendDist).
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/QorvaSettingsCheck.cmake")
file(READ "${SETTINGS}" json)
if(NOT FRONTEND)
  string(JSON dist GET "${json}" build frontendDist)
  get_filename_component(dir "${SETTINGS}" DIRECTORY)
  get_filename_component(FRONTEND "${dist}" ABSOLUTE BASE_DIR "${dir}")
endif()
qorva_check_settings(FILE "${SETTINGS}" JSON "${json}" FRONTEND "${FRONTEND}"
                     FRONTEND_FROM "build.frontendDist")
