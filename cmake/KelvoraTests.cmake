# Test executables: one per component area and lane.
#
# A component's CMakeLists.txt declares a test group with kelvora_test(NAME
# ...): an object library of its test files. Every group of a folder goes
# into the executable of the folder's area (kelvora_test_area, inherited by
# subfolders), built at bin/AREA_tests of the tree. A sanitizer tree holds
# only the groups labelled for its lane, so each area's executable there
# holds only those. kelvora_register_tests() (called at the end of the
# configuration) gives each group a ctest entry "AREA_tests:NAME" that runs
# the group's cases in one process of the area's executable: the test main
# takes the cases defined in the files named by KELVORA_TEST_SOURCES
# (testing/base/test_main.cc). A group may split its cases into SHARDS
# entries ("AREA_tests:NAME:I/N", GoogleTest's sharding), and a case that
# needs a process of its own (ALONE) or no other test beside it (SERIAL)
# gets an entry of its own. Each executable holds the list of its ALONE
# cases, which a run of more than one case leaves out (the whole executable
# run by hand).

if(NOT KELVORA_BUILD_TESTS)
  function(kelvora_test)
  endfunction()
  function(kelvora_test_area)
  endfunction()
  function(kelvora_test_optimized_sources)
  endfunction()
  function(kelvora_register_tests)
  endfunction()
  function(kelvora_gather_test_batches)
  endfunction()
  return()
endif()

# The test files' compiler. Test programs are not what users get, and GCC
# spends three times as long as clang on GoogleTest's expansions: a GCC tree
# can hand its test files to clang (KELVORA_TEST_CXX_COMPILER, set by
# scripts/common.sh for the release tree) through the compiler cache, which
# runs the compiler it is told to. The libraries under test keep the tree's
# compiler. Safe to delete: the test files then build with the tree's
# compiler, at three times the cost in a GCC tree.
set(KELVORA_TEST_CXX_COMPILER "" CACHE FILEPATH
    "clang++ for the test files of a GCC tree (needs ccache); empty: the tree's compiler")
set(KELVORA_TEST_COMPILER ${CMAKE_CXX_COMPILER})
set(KELVORA_TEST_COMPILER_ID ${CMAKE_CXX_COMPILER_ID})
set(KELVORA_TEST_LAUNCHER ${KELVORA_LAUNCHER})
if(KELVORA_TEST_CXX_COMPILER AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(NOT KELVORA_LAUNCHER)
    message(FATAL_ERROR "KELVORA_TEST_CXX_COMPILER=${KELVORA_TEST_CXX_COMPILER} needs ccache "
      "(it runs that compiler for the test files): install ccache, or configure with "
      "-DKELVORA_TEST_CXX_COMPILER= to build the test files with ${CMAKE_CXX_COMPILER}")
  endif()
  set(KELVORA_TEST_COMPILER ${KELVORA_TEST_CXX_COMPILER})
  set(KELVORA_TEST_COMPILER_ID Clang)
  list(INSERT KELVORA_TEST_LAUNCHER 1 CCACHE_COMPILER=${KELVORA_TEST_CXX_COMPILER})
endif()

# Options for the tests' own files, on top of the tree's (the libraries under
# test keep their tree's level). GoogleTest's expansions are costly to
# optimise: clang builds test files at -O0, GCC at -Og (its front end
# dominates). In the ASan tree UBSan checks the libraries' code and the test
# files get AddressSanitizer alone: UBSan roughly doubles the cost of
# compiling those expansions.
if(KELVORA_TEST_COMPILER_ID STREQUAL "Clang")
  set(KELVORA_TEST_OPTIONS ${KELVORA_WARNINGS} -O0)
else()
  set(KELVORA_TEST_OPTIONS ${KELVORA_WARNINGS} -Og)
  # GCC 12 reports bounds warnings inside precompiled standard-library string
  # code that it does not report for the same headers parsed normally, and
  # takes an assertion macro under an unbraced if for an ambiguous else,
  # which GoogleTest's macros are written to rule out.
  list(APPEND KELVORA_TEST_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-dangling-else)
endif()
if(KELVORA_LANE STREQUAL "asan")
  list(APPEND KELVORA_TEST_OPTIONS -fno-sanitize=undefined)
endif()
# In the scripts' trees (unity batches) test files carry no debug
# information, about a tenth of their compile: a failure still names its
# case and line through GoogleTest, and a sanitizer report names the test
# code's functions from the symbol table, with file and line for the
# libraries'. A plain developer tree keeps the tree's -g to step through a
# test. Safe to delete: test files then compile with line tables.
if(KELVORA_UNITY_BUILD)
  list(APPEND KELVORA_TEST_OPTIONS -g0)
endif()

# Everything the tests of this tree need; the sanitizer trees build only this.
add_custom_target(kelvora_tests)

# GoogleTest, GoogleMock and the common standard headers cost about two
# seconds in every test file: parse them once per tree (KelvoraPch.cmake).
# Safe to delete with the kelvora_reuse_pch below: every test file then
# parses the headers.
kelvora_shared_pch(kelvora_test_pch cmake/test_pch.h ${KELVORA_TEST_COMPILER}
  ${KELVORA_TEST_COMPILER_ID} ${KELVORA_TEST_OPTIONS})
target_link_libraries(kelvora_test_pch PRIVATE GTest::gmock)
if(KELVORA_TEST_LAUNCHER)
  kelvora_pch_launcher(kelvora_test_pch ${KELVORA_TEST_LAUNCHER})
endif()

# kelvora_test_area(NAME): the tests declared in this folder and its
# subfolders go into the executable NAME_tests.
function(kelvora_test_area name)
  set(KELVORA_TEST_AREA ${name} PARENT_SCOPE)
endfunction()

# kelvora_test(NAME SOURCES ... DEPS ... [LABELS asan tsan] [AREA NAME]
#              [SHARDS N] [SERIAL CASE...] [ALONE CASE...])
# A group of Google Test files, compiled as the object library NAME into its
# area's executable (the folder's, or AREA). Every test runs in the release
# tree. LABELS name the sanitizer lanes it also runs in:
#   asan  AddressSanitizer + UBSan: code that parses, owns buffers or does
#         arithmetic on sizes (nearly everything);
#   tsan  ThreadSanitizer: code where threads meet (threads, queues, timers,
#         callbacks from other threads, locks, atomics).
# A sanitizer tree defines only the groups of its lane. SERIAL names cases
# that ctest runs with no other test beside them (threads that hand work to
# each other tens of thousands of times wait for a time slice at every
# hand-over when other tests hold the cores); ALONE names cases that need a
# process of their own (they test what happens once per process).
function(kelvora_test name)
  cmake_parse_arguments(ARG "" "AREA;SHARDS" "SOURCES;DEPS;LABELS;SERIAL;ALONE" ${ARGN})
  foreach(label IN LISTS ARG_LABELS)
    if(NOT label MATCHES "^(asan|tsan)$")
      message(FATAL_ERROR "${name}: unknown test label '${label}' (asan or tsan)")
    endif()
  endforeach()
  if(NOT KELVORA_LANE STREQUAL "release" AND NOT KELVORA_LANE IN_LIST ARG_LABELS)
    return()
  endif()
  set(area ${ARG_AREA})
  if(NOT area)
    set(area ${KELVORA_TEST_AREA})
  endif()
  if(NOT area)
    message(FATAL_ERROR "${name}: no test area: call kelvora_test_area() in this folder or above")
  endif()

  # Objective-C++ tests are built by the tree's compiler with their C++ files,
  # where the other test files may go to clang (KELVORA_TEST_CXX_COMPILER):
  # GoogleTest's templates compiled by both compilers into one executable
  # clash. They go into an executable of their own.
  set(objc_sources ${ARG_SOURCES})
  list(FILTER objc_sources INCLUDE REGEX "\\.mm$")
  if(objc_sources)
    string(APPEND area _objc)
  endif()

  add_library(${name} OBJECT ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVORA_TEST_OPTIONS})
  # Public: the executable that takes the objects links what they use.
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock)
  # The precompiled header and the test compiler are for C++-only groups.
  if(NOT objc_sources)
    kelvora_reuse_pch(${name} kelvora_test_pch ${KELVORA_TEST_LAUNCHER})
  endif()
  kelvora_unity_target(${name})

  set(executable ${area}_tests)
  if(NOT TARGET ${executable})
    # Its ALONE cases, for the test main (written by kelvora_register_tests).
    add_executable(${executable} ${PROJECT_BINARY_DIR}/kelvora_alone_cases/${executable}.cc)
    target_link_libraries(${executable} PRIVATE kelvora_test_main)
    set_property(GLOBAL APPEND PROPERTY KELVORA_TEST_EXECUTABLES ${executable})
    set_target_properties(${executable} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    add_dependencies(kelvora_tests ${executable})
  endif()
  target_link_libraries(${executable} PRIVATE ${name})
  # An object library passes on its usage requirements, not its objects: the
  # executable takes those of the group's object library dependencies itself.
  foreach(dependency IN LISTS ARG_DEPS)
    if(TARGET ${dependency})
      get_target_property(type ${dependency} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        target_link_libraries(${executable} PRIVATE ${dependency})
      endif()
    endif()
  endforeach()

  # What kelvora_register_tests needs of the group.
  set(files)
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND files ${source})
  endforeach()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY KELVORA_TEST_GROUPS ${name})
  set_target_properties(${name} PROPERTIES KELVORA_AREA ${area} KELVORA_FILES "${files}"
    KELVORA_SHARDS ${ARG_SHARDS} KELVORA_SERIAL "${ARG_SERIAL}" KELVORA_ALONE "${ARG_ALONE}")
endfunction()

# kelvora_test_optimized_sources(FILE...): test files whose own loops (a
# reference product, a 100 MB copy, thousands of generated cases) dominate
# their run, which took up to ten times as long at -O0 under ThreadSanitizer:
# built at -O1 on their own, parsing the precompiled header's headers (the
# header is made at the test files' level). Call it where the test is
# declared.
function(kelvora_test_optimized_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
    COMPILE_OPTIONS "-O1;-include;${PROJECT_SOURCE_DIR}/cmake/test_pch.h")
endfunction()

# kelvora_test_entry(NAME GROUP COMMAND...): one ctest entry of GROUP's
# cases, labelled with the lane, the area and the group. The simulated audio
# hardware gets no system folder, so no test touches the user's own (tests
# that need one make their own), and the tools the tests run get the tree's
# runtime folder (KelvoraBuild.cmake).
function(kelvora_test_entry name group)
  get_target_property(area ${group} KELVORA_AREA)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KELVORA_AUDIO_HW_ROOT=;XDG_RUNTIME_DIR=${KELVORA_RUNTIME_DIR}" TIMEOUT 900
    FAIL_REGULAR_EXPRESSION "\\[==========\\] Running 0 tests")
  set_property(TEST ${name} PROPERTY LABELS ${KELVORA_LANE} ${area} ${group})
endfunction()

# kelvora_register_tests(): the ctest entries of every test group; called
# once every folder has been read. A group's entry runs the cases of its
# files but those with entries of their own. An entry fails when no case ran,
# so that a renamed case or file cannot drop out of the run unseen.
function(kelvora_register_tests)
  get_property(groups GLOBAL PROPERTY KELVORA_TEST_GROUPS)
  foreach(group IN LISTS groups)
    get_target_property(area ${group} KELVORA_AREA)
    get_target_property(files ${group} KELVORA_FILES)
    get_target_property(shards ${group} KELVORA_SHARDS)
    get_target_property(serial ${group} KELVORA_SERIAL)
    get_target_property(alone ${group} KELVORA_ALONE)
    set(executable ${area}_tests)
    set(filter)
    if(serial OR alone)
      set(excluded ${serial} ${alone})
      list(JOIN excluded ":" excluded)
      set(filter --gtest_filter=-${excluded})
    endif()
    list(JOIN files "," files)
    foreach(index RANGE 1 ${shards})
      set(entry ${executable}:${group})
      if(shards GREATER 1)
        string(APPEND entry ":${index}/${shards}")
      endif()
      kelvora_test_entry(${entry} ${group} ${executable} ${filter})
      set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT KELVORA_TEST_SOURCES=${files})
      if(shards GREATER 1)
        math(EXPR shard_index "${index} - 1")
        set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT
                     GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard_index})
      endif()
    endforeach()
    foreach(case IN LISTS serial alone)
      kelvora_test_entry(${executable}:${case} ${group} ${executable} --gtest_filter=${case})
    endforeach()
    foreach(case IN LISTS serial)
      set_tests_properties(${executable}:${case} PROPERTIES RUN_SERIAL TRUE)
    endforeach()
    if(alone)
      set_property(GLOBAL APPEND PROPERTY KELVORA_ALONE_${executable} ${alone})
    endif()
  endforeach()
  # Each executable's ALONE cases, so that a run of more than one case (the
  # whole executable, a pattern) leaves them out and says how to run them.
  # Written only when changed: every test executable links its file.
  get_property(executables GLOBAL PROPERTY KELVORA_TEST_EXECUTABLES)
  foreach(executable IN LISTS executables)
    get_property(alone GLOBAL PROPERTY KELVORA_ALONE_${executable})
    list(JOIN alone ":" alone)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kelvora_alone_cases/${executable}.cc
      CONTENT "// Generated by kelvora_register_tests (cmake/KelvoraTests.cmake).\n\
extern const char kKelvoraAloneCases[];\n\
const char kKelvoraAloneCases[] = \"${alone}\";\n")
  endforeach()
endfunction()

# An object library needs a source: a header builds nothing.
function(kelvora_empty_object_library target)
  set_target_properties(${target} PROPERTIES SOURCES ${PROJECT_SOURCE_DIR}/cmake/test_pch.h
    LINKER_LANGUAGE CXX)
endfunction()

# kelvora_gather_test_batches(): with unity batches, the C++ test files of an
# area's groups are batched together in the object library AREA_test_batches
# instead of group by group. Most groups hold one file, and a file compiled
# alone pays for its headers, GoogleTest's expansions and the precompiled
# header's load by itself: batched across groups, KELVORA_TEST_UNITY_BATCH_SIZE
# (16) at a time, they cost about half. Groups keep their ctest entries,
# which select cases by file. A group takes part only when its own options,
# definitions and include folders are those of the area's batches (a group
# that defines its own macros keeps its files), and a file only when the
# unity batches would take it. Called before kelvora_write_unity_batches().
# Safe to delete: each group is then batched on its own.
function(kelvora_gather_test_batches)
  if(NOT KELVORA_UNITY_BUILD)
    return()
  endif()
  get_property(groups GLOBAL PROPERTY KELVORA_TEST_GROUPS)
  set(areas)
  foreach(group IN LISTS groups)
    get_target_property(pch ${group} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT pch STREQUAL "kelvora_test_pch")
      continue()
    endif()
    get_target_property(area ${group} KELVORA_AREA)
    set(batches ${area}_test_batches)
    if(NOT TARGET ${batches})
      add_library(${batches} OBJECT)
      target_compile_options(${batches} PRIVATE ${KELVORA_TEST_OPTIONS})
      kelvora_reuse_pch(${batches} kelvora_test_pch ${KELVORA_TEST_LAUNCHER})
      kelvora_unity_target(${batches})
      set_target_properties(${batches} PROPERTIES
        KELVORA_UNITY_BATCH_SIZE ${KELVORA_TEST_UNITY_BATCH_SIZE})
      target_link_libraries(${area}_tests PRIVATE ${batches})
      list(APPEND areas ${area})
    endif()
    set(own)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
      get_property(mine TARGET ${group} PROPERTY ${property})
      get_property(theirs TARGET ${batches} PROPERTY ${property})
      if(NOT "${mine}" STREQUAL "${theirs}")
        set(own 1)
      endif()
    endforeach()
    if(own)
      continue()
    endif()
    get_target_property(sources ${group} SOURCES)
    get_target_property(source_dir ${group} SOURCE_DIR)
    set(kept)
    set(gathered)
    foreach(source IN LISTS sources)
      kelvora_unity_language("${source}" "${source_dir}" path language)
      if(language STREQUAL "CXX")
        list(APPEND gathered "${path}")
      else()
        list(APPEND kept "${source}")
      endif()
    endforeach()
    if(gathered)
      # The group's usage requirements (its DEPS) reach its files in the batches.
      target_link_libraries(${batches} PRIVATE ${group})
      target_sources(${batches} PRIVATE ${gathered})
      set_property(TARGET ${group} PROPERTY SOURCES ${kept})
      if(NOT kept)
        kelvora_empty_object_library(${group})
      endif()
    endif()
  endforeach()
  # Files in path order: neighbours in a batch mostly share their headers.
  foreach(area IN LISTS areas)
    get_property(sources TARGET ${area}_test_batches PROPERTY SOURCES)
    list(SORT sources)
    if(NOT sources)
      kelvora_empty_object_library(${area}_test_batches)
    else()
      set_property(TARGET ${area}_test_batches PROPERTY SOURCES ${sources})
    endif()
  endforeach()
endfunction()
