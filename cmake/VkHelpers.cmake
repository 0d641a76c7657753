# Shared build settings and the helpers through which every area declares its
# library and its tests. Each core area is its own static library, so a change
# in one area rebuilds only that area and the targets that link it.

set(VK_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

# Settings of every target of ours.
function(vk_target_settings target)
  target_compile_options(${target} PRIVATE ${VK_WARNINGS} -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 at -O3 finds overlaps in std::string's operator+ that cannot happen (GCC PR 105651).
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(VK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VK_SANITIZE)
    # Line tables are all a sanitizer's stack trace needs (file and line of each frame); the
    # full debug information of -g cost some 7 % of the tree's build time. -Og, which keeps
    # every frame and line, compiles the instrumented core in the time of -O0, and the tests
    # run under the sanitizers in half the time (test code stays at -O0, vk_test_code).
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined $<$<CONFIG:Debug>:-Og -g1>)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(VK_FUZZ)
    # Coverage feedback from the libraries too, not only from the fuzz target's own file.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# vk_test_target(<target>): a test, replay driver or benchmark executable, built by vk_tests and,
# except in the module's tree, by `all`.
function(vk_test_target target)
  add_dependencies(vk_tests ${target})
  if(VK_BUILD_MODULE)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# vk_test_code(<target>): the settings of test code (tests, their shared header and main, replay
# drivers). Unoptimised (-O0) over a core built at -O3: the gtest-heavy bodies compile in three
# quarters of the time they took at -O1, which saves three times what the slower test code
# costs in the runs. Under the sanitizers the test code goes without UBSan's pointer checks,
# which instrument every member call and dereference of gtest and the standard library and
# cost an eighth of the tree's time; ASan still checks every access, and the core keeps every
# check.
function(vk_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  if(VK_SANITIZE)
    target_compile_options(${target} PRIVATE
                           -fno-sanitize=null,alignment,pointer-overflow,object-size,vptr)
  endif()
endfunction()

# GoogleTest's headers and the standard ones the tests share, parsed once per tree: vk_test_pch
# owns the precompiled header and every GoogleTest program reuses it. GCC takes it only with
# the same flags (-Winvalid-pch, an error with VK_WERROR, says when they part), so the owner is
# an executable with the tests' settings: a library would compile with -fPIC, not -fPIE. Only
# angle-bracket headers, so that the generated header names no path of the checkout and a
# second clone hits the compile cache. ccache caches a unit that uses a precompiled header only
# when sloppy about its defines and time macros; the setting goes to the test compiles alone,
# through their launcher.
set(VK_TEST_PCH_HEADERS
    <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <bit> <cmath> <cstddef> <cstdint>
    <functional> <limits> <map> <memory> <optional> <random> <set> <string> <string_view>
    <thread> <utility> <vector>)

function(vk_test_pch target)
  if(NOT VK_TEST_PCH)
    return()
  endif()
  if(NOT TARGET vk_test_pch)
    set(source "${CMAKE_BINARY_DIR}/vk_test_pch.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// The owner of the tests' precompiled header.\nint main() {}\n")
    add_executable(vk_test_pch "${source}")
    target_link_libraries(vk_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(vk_test_pch PRIVATE ${VK_TEST_PCH_HEADERS})
    vk_target_settings(vk_test_pch)
    vk_test_code(vk_test_pch)
    vk_test_launcher(vk_test_pch)
    vk_test_pch_warnings(vk_test_pch)
    if(VK_BUILD_MODULE)
      set_target_properties(vk_test_pch PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM vk_test_pch)
  vk_test_launcher(${target})
  vk_test_pch_warnings(${target})
endfunction()

# g++ 12 reads through a precompiled header no record of the warnings it had suppressed in
# libstdc++, and then finds out-of-bounds copies and overflows in std::string's inlined code that
# cannot happen.
function(vk_test_pch_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

function(vk_test_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# vk_unity(<target> <batch size>): the target's files compiled in batches of that size; with
# VK_UNITY off, one unit per file. Relocatable batches name their files relative to the
# checkout, so that another clone of it hits the compile cache. scripts/unit_check
# (make test) compiles each file of a batch on its own too, syntax only, so that a file cannot
# lean on what a neighbour in its batch includes or declares.
function(vk_unity target size)
  if(NOT VK_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size}
                                             UNITY_BUILD_RELOCATABLE ON)
endfunction()

# vk_core_area(<area> [DEPS <targets>...] [ALONE <files>...]): the library vk_<area> from every
# .cpp file of src/core/<area> and its subfolders. Headers are included as "<area>/<file>.h".
# Areas are declared bottom up: a core area among the DEPS must be declared already. The
# area's files compile in batches (vk_unity); ALONE names the files (relative to the area) that
# compile alone: their file-local names clash with another file's, or a batch slows their hot
# loops. In a sanitizer tree, where no loop's speed counts, the area is one batch, ALONE files
# included, but for those named by APART, whose file-local names clash with another file's:
# each compiles alone there (elsewhere they are batched or ALONE as any file).
function(vk_core_area area)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE;APART" ${ARGN})
  get_property(below GLOBAL PROPERTY VK_CORE_AREAS)
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^vk_" AND NOT dep IN_LIST below)
      message(FATAL_ERROR "core area '${area}' links ${dep}, which is not a layer below it")
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # an area still without code
  endif()
  add_library(vk_${area} STATIC ${sources})
  target_include_directories(vk_${area} PUBLIC "${PROJECT_SOURCE_DIR}/src/core")
  target_link_libraries(vk_${area} PUBLIC ${ARG_DEPS})
  vk_target_settings(vk_${area})
  # A unit's time went mostly to parsing the area's headers and instantiating their templates,
  # once per file: a batch of eight takes a quarter of the time of its files unoptimised and
  # half at -O3.
  foreach(file ${ARG_ALONE} ${ARG_APART})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      message(FATAL_ERROR "vk_core_area(${area}): file ${file} does not exist")
    endif()
  endforeach()
  if(VK_SANITIZE AND VK_UNITY)
    # Unoptimised and instrumented, a unit's time goes mostly to making code, but each batch
    # still parses the area's headers once more; the area's batch of eight and its ALONE files
    # took a quarter more than one batch.
    set_target_properties(vk_${area} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
                                                UNITY_BUILD_RELOCATABLE ON)
    foreach(source ${sources})
      file(RELATIVE_PATH file "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
      if(NOT file IN_LIST ARG_APART)
        set_source_files_properties("${source}" PROPERTIES UNITY_GROUP ${area})
      endif()
    endforeach()
  else()
    vk_unity(vk_${area} 8)
    foreach(file ${ARG_ALONE})
      set_source_files_properties("${file}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY VK_CORE_AREAS vk_${area})
endfunction()

# The environment of every GoogleTest run.
function(vk_test_environment test embed)
  set(env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(embed)
    # The interpreter keeps its objects until exit by design.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# vk_test_source(<out> <caller> <path>): tests/<path> as a test source, in <out>; vk_check_tests
# then knows it is declared.
function(vk_test_source out caller path)
  set(source "${PROJECT_SOURCE_DIR}/tests/${path}")
  if(NOT EXISTS "${source}")
    # A misspelt name would otherwise drop the test without a word.
    message(FATAL_ERROR "${caller}: tests/${path} does not exist")
  endif()
  set_property(GLOBAL APPEND PROPERTY VK_TESTS "${path}")
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

# vk_test_program(<target>): the settings of a test executable, built by vk_tests.
function(vk_test_program target)
  vk_target_settings(${target})
  vk_test_target(${target})
  vk_test_code(${target})
endfunction()

# vk_core_test(<name> LIBS <targets>...): tests/core/<name>_test.cpp, one file of its area's
# test program <area>_tests (the area: the folder of the calling CMakeLists.txt), run as the
# test <name> over the tests that file defines (tests/core/test_main.cpp's --file). The
# program's files compile in batches (a unity build): a test unit's time went mostly to
# instantiating and generating the same GoogleTest and core templates once per file. Two files
# of an area whose file-local names (anonymous namespace, static) clash cannot share a batch.
function(vk_core_test name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(program ${area}_tests)
  vk_test_source(source "vk_core_test(${name})" "core/${name}_test.cpp")
  if(NOT TARGET ${program})
    if(NOT TARGET vk_test_main)
      add_library(vk_test_main STATIC "${PROJECT_SOURCE_DIR}/tests/core/test_main.cpp")
      target_link_libraries(vk_test_main PUBLIC GTest::gmock GTest::gtest)
      vk_target_settings(vk_test_main)
      vk_test_code(vk_test_main)
      if(VK_BUILD_MODULE)
        set_target_properties(vk_test_main PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endif()
    add_executable(${program})
    target_link_libraries(${program} PRIVATE vk_test_main)
    target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}/tests/core")
    vk_unity(${program} 16)
    # In a batch every file is an included one, whose gtest classes deriving from a fixture in
    # its anonymous namespace g++ would flag.
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    vk_test_program(${program})
    vk_test_pch(${program})
  endif()
  target_sources(${program} PRIVATE "${source}")
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  set_property(TARGET ${program} APPEND PROPERTY VK_TEST_FILES ${name})
  add_test(NAME ${name} COMMAND ${program} --file=${name})
  vk_test_environment(${name} OFF)
endfunction()

# vk_frame_test(<name> LIBS <targets>... [EMBED_PYTHON]): tests/frame/<name>_test.cpp as the
# GoogleTest executable <name>_test, declared by the CMakeLists.txt of the binding layer.
function(vk_frame_test name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "EMBED_PYTHON" "" "LIBS" ${ARGN})
  vk_test_source(source "vk_frame_test(${name})" "frame/${name}_test.cpp")
  add_executable(${name}_test "${source}")
  target_link_libraries(${name}_test PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_test PRIVATE "${PROJECT_SOURCE_DIR}/tests/frame")
  vk_test_program(${name}_test)
  if(ARG_EMBED_PYTHON)
    target_link_libraries(${name}_test PRIVATE Python::Python)
  else()
    # <Python.h> comes before any standard header, so the embedding tests parse their own.
    vk_test_pch(${name}_test)
  endif()
  add_test(NAME ${name} COMMAND ${name}_test)
  vk_test_environment(${name} "${ARG_EMBED_PYTHON}")
endfunction()

# vk_core_bench(<name> LIBS <targets>...): bench/<name>_bench.cpp as the executable
# bench/<name>_bench of the build folder, built along with the tests (not under the sanitizers).
function(vk_core_bench name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name}_bench "${PROJECT_SOURCE_DIR}/bench/${name}_bench.cpp")
  target_link_libraries(${name}_bench PRIVATE ${ARG_LIBS})
  vk_target_settings(${name}_bench)
  if(VK_SANITIZE)
    # Timings under the sanitizers mean nothing: the other trees keep the benchmarks compiling.
    set_target_properties(${name}_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    vk_test_target(${name}_bench)
  endif()
  if(VK_BUILD_MODULE)
    # The module's tree only keeps them compiling (make bench times a Release tree of its own):
    # their own code unoptimised, as the tests'.
    vk_test_code(${name}_bench)
  endif()
  # All in one folder, and all built by the target vk_benches, for `make bench`.
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  if(NOT TARGET vk_benches)
    add_custom_target(vk_benches)
  endif()
  add_dependencies(vk_benches ${name}_bench)
endfunction()

# vk_fuzz_target(<name> RUNS <n> LIBS <targets>...): tests/fuzz/<name>_fuzz.cpp as the replay
# driver <name>_fuzz_replay, run as a test over <n> mutated inputs (under the sanitizers in the
# sanitizer build), and with clang as the libFuzzer target <name>_fuzz (VK_FUZZ instruments the
# libraries too, see scripts/fuzz).
function(vk_fuzz_target name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RUNS" "LIBS" ${ARGN})
  vk_test_source(source "vk_fuzz_target(${name})" "fuzz/${name}_fuzz.cpp")
  add_executable(${name}_fuzz_replay "${source}")
  target_compile_definitions(${name}_fuzz_replay PRIVATE VK_FUZZ_DRIVER)
  target_link_libraries(${name}_fuzz_replay PRIVATE ${ARG_LIBS})
  vk_test_program(${name}_fuzz_replay)
  set_target_properties(${name}_fuzz_replay PROPERTIES VK_TEST_ARGS ${ARG_RUNS})
  add_test(NAME ${name}_fuzz_replay COMMAND ${name}_fuzz_replay ${ARG_RUNS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name}_fuzz "${source}")
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_LIBS})
    if(VK_BUILD_MODULE)
      set_target_properties(${name}_fuzz PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
endfunction()

# vk_portable_twin(<program> <library> <twin> TESTS <test>...): <program>'s objects linked once
# more, with the library <twin> in place of <library>, as <program>_portable, built by the target
# vk_portable_tests; its tests are those named (of vk_core_test or vk_fuzz_target), as
# <test>_portable with the label portable, which make test-cpp leaves to make test-portable.
function(vk_portable_twin program library twin)
  cmake_parse_arguments(ARG "" "" "TESTS" ${ARGN})
  set(target ${program}_portable)
  get_target_property(libs ${program} LINK_LIBRARIES)
  list(TRANSFORM libs REPLACE "^${library}$" ${twin})
  add_executable(${target} EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${program}>)
  target_link_libraries(${target} PRIVATE ${libs})
  if(NOT TARGET vk_portable_tests)
    add_custom_target(vk_portable_tests)
  endif()
  add_dependencies(vk_portable_tests ${target})
  get_target_property(files ${program} VK_TEST_FILES)
  get_target_property(args ${program} VK_TEST_ARGS)
  foreach(test ${ARG_TESTS})
    if(files AND test IN_LIST files)
      set(command ${target} --file=${test})
    elseif(test STREQUAL program AND args)
      set(command ${target} ${args})
    else()
      message(FATAL_ERROR "vk_portable_twin(${program}): no test ${test} runs ${program}")
    endif()
    add_test(NAME ${test}_portable COMMAND ${command})
    get_test_property(${test} ENVIRONMENT env)
    set_tests_properties(${test}_portable PROPERTIES ENVIRONMENT "${env}" LABELS portable)
  endforeach()
endfunction()

# Every tests/<folder>/*_test.cpp and tests/fuzz/*_fuzz.cpp must be declared by some area,
# or it would never run.
function(vk_check_tests)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  get_property(declared GLOBAL PROPERTY VK_TESTS)
  file(GLOB files CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/tests"
       "${PROJECT_SOURCE_DIR}/tests/*/*_test.cpp" "${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp")
  foreach(file ${files})
    if(NOT file IN_LIST declared)
      message(FATAL_ERROR "tests/${file} is declared by no vk_core_test, vk_frame_test or vk_fuzz_target call")
    endif()
  endforeach()
endfunction()
