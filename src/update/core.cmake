# The portable part of the updater: archive rules and extraction, manifest reading and endpoint
# expansion. Included by src/update/ and by the fuzz targets, which build without src/.
if(NOT TARGET qorva_update_core)
  find_package(LibArchive REQUIRED)
  find_package(nlohmann_json REQUIRED)
  set(dir ${CMAKE_CURRENT_LIST_DIR})
  # Descriptor-relative file-system steps; plain POSIX, so the shell itself can use them too.
  qorva_library(qorva_update_fs SOURCES ${dir}/fs_at.cpp DEPS qorva_base)
  qorva_library(qorva_update_core
    SOURCES ${dir}/entry_rules.cpp ${dir}/entry_writer.cpp ${dir}/extract.cpp ${dir}/manifest.cpp
    DEPS qorva_base qorva_semver qorva_rfc3339 qorva_url qorva_update_fs nlohmann_json::nlohmann_json
    PRIVATE_DEPS LibArchive::LibArchive)
endif()
