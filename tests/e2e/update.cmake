# End-to-end update tests: a build whose updater asks a loopback feed named 127.0.0.1:18443 (the
# test moves that address to its own server's port) and trusts a test key. The key pair is made here, inside the build tree, with minisign; it is never
# part of the sources. Included from this directory's CMakeLists.txt.

find_program(MINISIGN minisign REQUIRED)
set(update_key_dir "${CMAKE_CURRENT_BINARY_DIR}/update-test-key")
if(NOT EXISTS "${update_key_dir}/key.pub")
  file(MAKE_DIRECTORY "${update_key_dir}")
  execute_process(COMMAND ${MINISIGN} -G -W -f -p "${update_key_dir}/key.pub" -s "${update_key_dir}/key.sec"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update test key")
  endif()
endif()
execute_process(COMMAND base64 -w0 "${update_key_dir}/key.pub" OUTPUT_VARIABLE update_pubkey
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "base64 failed on the update test key")
endif()

# The shipped settings with the feed and the key replaced.
file(READ "${PROJECT_SOURCE_DIR}/settings/qorva-studio.json" update_settings)
string(JSON update_settings SET "${update_settings}" plugins updater endpoints
       "[\"https://127.0.0.1:18443/latest.json?v={{current_version}}&t={{target}}-{{arch}}\"]")
string(JSON update_settings SET "${update_settings}" plugins updater pubkey "\"${update_pubkey}\"")
# Small bounds, so that the endless, trickling and oversized releases end in seconds.
string(JSON update_settings SET "${update_settings}" plugins updater archiveLimitMiB 8)
string(JSON update_settings SET "${update_settings}" plugins updater stallTimeoutSecs 2)
set(update_settings_file "${CMAKE_CURRENT_BINARY_DIR}/update-feed.json")
file(WRITE "${update_settings_file}.new" "${update_settings}")
file(COPY_FILE "${update_settings_file}.new" "${update_settings_file}" ONLY_IF_DIFFERENT)

qorva_studio_variant(qorva-studio-update-feed SETTINGS "${update_settings_file}"
  FRONTEND "${PROJECT_SOURCE_DIR}/dist")
qorva_swap_helper(qorva-studio-update-feed-swap SETTINGS "${update_settings_file}")

# A thread of the shell's own that watches for a changed umask (LD_PRELOAD).
add_library(update-umask-probe MODULE umask_probe.c)
find_package(Threads REQUIRED)
target_link_libraries(update-umask-probe PRIVATE Threads::Threads)
qorva_e2e_test(e2e.update SCRIPT test_update.py BINARY qorva-studio-update-feed TIMEOUT 600
  ENV "QORVA_SWAP_BIN=$<TARGET_FILE:qorva-studio-update-feed-swap>"
      "QORVA_FAKE_PKEXEC=$<TARGET_FILE:update-fake-pkexec>"
      "QORVA_UMASK_PROBE=$<TARGET_FILE:update-umask-probe>"
      "QORVA_UPDATE_KEY=${update_key_dir}/key.sec"
      "QORVA_FEED_SERVER=${PROJECT_SOURCE_DIR}/tools/feed_server.py")
# The privileged path with the shell of another user and a stand-in for pkexec; the same feed.
qorva_e2e_test(e2e.update_privileged SCRIPT test_update_privileged.py BINARY qorva-studio-update-feed
  TIMEOUT 400
  ENV "QORVA_SWAP_BIN=$<TARGET_FILE:qorva-studio-update-feed-swap>"
      "QORVA_FAKE_PKEXEC=$<TARGET_FILE:update-fake-pkexec>"
      "QORVA_UPDATE_KEY=${update_key_dir}/key.sec"
      "QORVA_FEED_SERVER=${PROJECT_SOURCE_DIR}/tools/feed_server.py")
# The update process: what the window's process keeps of it, what it inherits, how it ends, and
# (with a probe preloaded into it) what its confinement lets it write.
add_library(update-confinement-probe MODULE confinement_probe.c)
target_link_libraries(update-confinement-probe PRIVATE ${CMAKE_DL_LIBS})
qorva_e2e_test(e2e.update_process SCRIPT test_update_process.py BINARY qorva-studio-update-feed TIMEOUT 300
  ENV "QORVA_SWAP_BIN=$<TARGET_FILE:qorva-studio-update-feed-swap>"
      "QORVA_UPDATE_FIXTURE=$<TARGET_FILE:update-process-fixture>"
      "QORVA_CONFINEMENT_PROBE=$<TARGET_FILE:update-confinement-probe>"
      "QORVA_UPDATE_KEY=${update_key_dir}/key.sec"
      "QORVA_FEED_SERVER=${PROJECT_SOURCE_DIR}/tools/feed_server.py")
