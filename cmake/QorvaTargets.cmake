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
endfunction()

# libFuzzer builds (clang): everything gets coverage and sanitizers; qorva_fuzzer adds the
# fuzzing engine's main.
if(QORVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# qorva_fuzzer(<name> SOURCES ... [DEPS ...]): a libFuzzer target (only under QORVA_FUZZ).
function(qorva_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  qorva_target_options(${name})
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
