# Shared compile settings for the project's own targets.

set(QORVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)

# Hardening, as Debian builds its packages: stack protector, format checks, read-only
# relocations bound at start (relro, now) and, where the code is optimised, fortified libc calls
# (_FORTIFY_SOURCE does nothing, and warns, without optimisation).
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)

if(QORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer has a runtime of its own that cannot share a process with AddressSanitizer's.
# The tsan preset runs only the tests labelled "threads" (see qorva_test): the ones that run our
# code on several real threads. The end-to-end tests stay out: GLib, GTK and WebKit are not built
# with the sanitizer, and GLib's own locks (futexes, not pthread mutexes) are invisible to it, so
# every hand-off through the GTK main loop would be reported as a race that is not one. The
# update task's hand-off is checked at the platform seam instead, with a loop thread of the test.
if(QORVA_SANITIZE_THREAD)
  if(QORVA_SANITIZE OR QORVA_FUZZ)
    message(FATAL_ERROR "QORVA_SANITIZE_THREAD cannot be combined with QORVA_SANITIZE or QORVA_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qorva_target_options(<target>): warnings (errors under QORVA_WERROR) for one of our targets.
function(qorva_target_options target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${QORVA_WARNINGS})
  if(QORVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qorva_library(<name> SOURCES ... [DEPS ...]): a static library of ours whose headers are
# included by path from the repository root ("lib/web/url/url.h", "src/update/feed.h").
function(qorva_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qorva_target_options(${name})
endfunction()

# qorva_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest binary registered with CTest.
# Tests run with the repository's tests/data as their data directory (QORVA_TEST_DATA).
# LABELS default to "unit"; "threads" marks a binary whose tests run code on several threads,
# which the tsan preset runs. Each label <l> gets a target qorva_tests_<l> that builds its
# binaries, so a sanitizer tree builds only what it runs.
function(qorva_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_definitions(${name} PRIVATE QORVA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  qorva_target_options(${name})
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  # One CTest entry per binary: a conformance table of thousands of cases is one process, not
  # thousands (GoogleTest still reports every failing case by name).
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  foreach(label ${arg_LABELS})
    if(NOT TARGET qorva_tests_${label})
      add_custom_target(qorva_tests_${label})
    endif()
    add_dependencies(qorva_tests_${label} ${name})
  endforeach()
endfunction()

# libFuzzer builds (clang): everything gets coverage and sanitizers; qorva_fuzzer adds the
# fuzzing engine's main.
if(QORVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# qorva_fuzzer(<name> SOURCES ... [DEPS ...]): a libFuzzer target (only under QORVA_FUZZ), and a
# CTest entry fuzz.<name> (label "fuzz") that runs it for a few seconds on its seed corpus in
# fuzz/corpus/<name>. Inputs the run finds go to a fresh directory in the build tree, crash
# files beside it; the committed corpus is only read.
set(QORVA_FUZZ_SMOKE_SECONDS 5 CACHE STRING "How long each fuzzer runs in the fuzz preset's tests")
function(qorva_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  qorva_target_options(${name})

  set(corpus "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "${name} has no seed corpus: fuzz/corpus/${name} (see fuzz/make_corpus.py)")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}-smoke")
  add_test(NAME fuzz.${name}
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\"/new && exec \"$2\" -max_total_time=$3 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=\"$1\"/ \"$1\"/new \"$4\""
                   smoke "${out}" "$<TARGET_FILE:${name}>" "${QORVA_FUZZ_SMOKE_SECONDS}" "${corpus}")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# qorva_add_child_groups(): adds every directory below the current one that has a
# CMakeLists.txt of its own (tests/unit/<area>, bench/<name>, ...), top-most first, so a new
# group needs no edit of its parent.
function(qorva_add_child_groups)
  file(GLOB_RECURSE children LIST_DIRECTORIES false RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir "${child}" DIRECTORY)
    # Deeper CMakeLists are added by their own parent.
    get_filename_component(parent "${dir}" DIRECTORY)
    if(parent STREQUAL "" OR NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${parent}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
