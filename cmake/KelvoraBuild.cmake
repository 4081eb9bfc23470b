# Compiler settings and the helpers every component's CMakeLists.txt uses:
# kelvora_component, kelvora_test, kelvora_test_area, kelvora_benchmark and
# the test data commands.

if(KELVORA_SANITIZE_ADDRESS AND KELVORA_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(KELVORA_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(KELVORA_LANE asan)
elseif(KELVORA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  set(KELVORA_LANE tsan)
else()
  set(KELVORA_LANE release)
endif()

# The crash reporter walks the chain of frame pointers.
add_compile_options(-fno-omit-frame-pointer)

# Source locations and debug information name files by their path under the
# source root ("../../<path>", as the log lines show them), never the clone's
# folder: two clones then compile and link the same bytes, and the compiler
# cache serves the second from the first. A build tree outside the source
# root is named "./" from its own root.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=../../")
file(RELATIVE_PATH binary_from_source "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
if(binary_from_source MATCHES "^\\.\\./")
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}/=./")
endif()

# mold links the test executables several times faster than ld.bfd. One
# thread per link: the build runs a job per core already. Safe to delete:
# the default linker then links, slower.
find_program(KELVORA_MOLD mold)
if(KELVORA_MOLD)
  add_link_options(-fuse-ld=mold -Wl,--no-threads)
endif()

# The compiler cache, when installed. Its base directory is the source root,
# so that a clone in another folder (CI's) reuses what an earlier build
# compiled (the unity batches include files by their path under the root,
# KelvoraUnity.cmake). Depend mode reads the compiler's own dependency file
# instead of running the preprocessor once more on a miss. The sloppiness is
# what ccache's manual asks for precompiled headers. Safe to delete (or
# -DKELVORA_CCACHE=OFF) where every build is a cold one, but for the release
# tree's test compiler below, which needs it.
option(KELVORA_CCACHE "Compile through ccache when it is installed" ON)
find_program(KELVORA_CCACHE_PROGRAM ccache)
set(KELVORA_LAUNCHER)
if(KELVORA_CCACHE AND KELVORA_CCACHE_PROGRAM)
  set(KELVORA_LAUNCHER /usr/bin/env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${KELVORA_CCACHE_PROGRAM})
  foreach(language C CXX OBJCXX)
    set(CMAKE_${language}_COMPILER_LAUNCHER ${KELVORA_LAUNCHER})
  endforeach()
endif()

# espeak-ng opens PulseAudio even when it writes a file, and PulseAudio's
# client links a runtime folder from ~/.config/pulse unless XDG_RUNTIME_DIR
# names one: the test data steps and the tests' entries get this tree's own,
# so that no build or test writes under the user's home.
set(KELVORA_RUNTIME_DIR ${PROJECT_BINARY_DIR}/kelvora_runtime)
file(MAKE_DIRECTORY ${KELVORA_RUNTIME_DIR})
file(CHMOD ${KELVORA_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# kelvora_cached_command(OUTPUT FILE... [OUTPUT_DIR DIR...] COMMAND ARG...
#                        DEPENDS FILE... [TOOLS TARGET...]
#                        [PACKAGES DEBIAN_PACKAGE...] [COMMENT TEXT])
# A custom command that makes test data from its DEPENDS files, the named
# packages and the TOOLS executables alone: with the compiler cache, its
# outputs (and the whole of each OUTPUT_DIR) are kept in the cache's folder
# under a key of those and of the command line (cmake/cached_output.py), so
# that a step runs once per machine rather than once per tree and clone. A
# tool is known by its sources and headers (kelvora_write_tool_sources).
# Safe to reduce to add_custom_command: the steps then run in every tree.
function(kelvora_cached_command)
  cmake_parse_arguments(ARG "" "COMMENT" "OUTPUT;OUTPUT_DIR;COMMAND;DEPENDS;TOOLS;PACKAGES" ${ARGN})
  set(command ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${KELVORA_RUNTIME_DIR} ${ARG_COMMAND})
  if(KELVORA_LAUNCHER)
    set(prefix /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/cached_output.py
        --ccache ${KELVORA_CCACHE_PROGRAM} --root ${PROJECT_SOURCE_DIR} --root ${PROJECT_BINARY_DIR})
    foreach(file IN LISTS ARG_DEPENDS)
      list(APPEND prefix --key ${file})
    endforeach()
    foreach(tool IN LISTS ARG_TOOLS)
      list(APPEND prefix --key-list ${PROJECT_BINARY_DIR}/kelvora_tool_sources/${tool}.txt)
      set_property(GLOBAL APPEND PROPERTY KELVORA_KEYED_TOOLS ${tool})
    endforeach()
    foreach(package IN LISTS ARG_PACKAGES)
      list(APPEND prefix --package ${package})
    endforeach()
    foreach(file IN LISTS ARG_OUTPUT)
      list(APPEND prefix --output ${file})
    endforeach()
    foreach(folder IN LISTS ARG_OUTPUT_DIR)
      list(APPEND prefix --output-dir ${folder})
    endforeach()
    set(command ${prefix} -- ${command})
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT} COMMAND ${command}
    DEPENDS ${ARG_DEPENDS} ${ARG_TOOLS} ${PROJECT_SOURCE_DIR}/cmake/cached_output.py
    COMMENT "${ARG_COMMENT}" VERBATIM)
endfunction()

# kelvora_test_data(NAME FOR GROUP DEFINE MACRO PATH FILE_OR_DIR
#                   <the arguments of kelvora_cached_command>)
# Test data made once per machine by kelvora_cached_command, as the target
# NAME that the test group GROUP waits for; GROUP's sources find PATH (an
# output or its folder) through MACRO, a path relative to the build tree.
function(kelvora_test_data name)
  cmake_parse_arguments(ARG "" "FOR;DEFINE;PATH" "" ${ARGN})
  kelvora_cached_command(${ARG_UNPARSED_ARGUMENTS})
  cmake_parse_arguments(DATA "" "COMMENT" "OUTPUT;OUTPUT_DIR;COMMAND;DEPENDS;TOOLS;PACKAGES"
                        ${ARG_UNPARSED_ARGUMENTS})
  add_custom_target(${name} DEPENDS ${DATA_OUTPUT})
  add_dependencies(${ARG_FOR} ${name})
  file(RELATIVE_PATH path "${PROJECT_BINARY_DIR}" "${ARG_PATH}")
  target_compile_definitions(${ARG_FOR} PRIVATE ${ARG_DEFINE}="${path}")
endfunction()

# kelvora_write_tool_sources(): for each TOOLS target of kelvora_cached_command,
# kelvora_tool_sources/TARGET.txt lists the C and C++ files of the folders
# that hold a source of the target or of a library it links, however
# indirectly: its sources and headers with room to spare. Called at the end
# of the configuration, when every target is known.
function(kelvora_write_tool_sources)
  get_property(tools GLOBAL PROPERTY KELVORA_KEYED_TOOLS)
  list(REMOVE_DUPLICATES tools)
  foreach(tool IN LISTS tools)
    set(pending ${tool})
    set(seen)
    set(folders)
    while(pending)
      list(POP_FRONT pending target)
      if(target IN_LIST seen OR NOT TARGET ${target})
        continue()
      endif()
      list(APPEND seen ${target})
      get_target_property(imported ${target} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(folder ${target} SOURCE_DIR)
      list(APPEND folders ${folder})
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endwhile()
    list(REMOVE_DUPLICATES folders)
    set(files)
    foreach(folder IN LISTS folders)
      file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cc ${folder}/*.h ${folder}/*.c)
      list(APPEND files ${found})
    endforeach()
    list(SORT files)
    list(JOIN files "\n" text)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kelvora_tool_sources/${tool}.txt
         CONTENT "${text}\n" @ONLY)
  endforeach()
endfunction()

# -Werror stays where it always stood: compiler caches key on the command
# line.
set(KELVORA_WARNINGS -Wall -Wextra)
if(KELVORA_WARNINGS_AS_ERRORS)
  list(APPEND KELVORA_WARNINGS -Werror)
endif()
list(APPEND KELVORA_WARNINGS -Wno-missing-field-initializers)
if((KELVORA_SANITIZE_ADDRESS OR KELVORA_SANITIZE_THREAD) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis gives false maybe-uninitialized reports on
  # instrumented standard-library code (std::regex, std::function).
  list(APPEND KELVORA_WARNINGS -Wno-maybe-uninitialized)
endif()

# Unity batches are written by kelvora_write_unity_batches() rather than by
# CMake, whose batches include each file by its absolute path: ours include it
# by its path under the source root, so that a compiler cache shares its
# entries between clones in different folders.
function(kelvora_unity_target name)
  if(KELVORA_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    set_property(GLOBAL APPEND PROPERTY KELVORA_UNITY_TARGETS ${name})
  endif()
endfunction()

# kelvora_component(NAME SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# One static library per component; the source root is the include root.
# A sanitizer tree builds a library only when one of its tests needs it.
function(kelvora_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kelvora_unity_target(${name})
  set_property(GLOBAL APPEND PROPERTY KELVORA_COMPONENTS ${name})
endfunction()

include(KelvoraPch)

# The trees that hold tests keep their component archives thin (a list of the
# objects with a symbol index): a full copy cost a second per archive. A tree
# of the library alone writes ordinary archives that can leave it. GNU ar
# loads every plugin in bfd-plugins on each call, LLVM's and so all of LLVM
# among them (llvm-ar too): a quarter second per archive; told to use GCC's
# LTO plugin alone, a hundredth. Safe to delete (CMake's own archive rules),
# at that cost per archive.
if(KELVORA_BUILD_TESTS)
  set(archive_mode T)
endif()
find_program(KELVORA_GNU_AR NAMES ar)
find_file(KELVORA_AR_PLUGIN liblto_plugin.so PATHS /usr/lib/bfd-plugins NO_DEFAULT_PATH)
set(archiver "<CMAKE_AR>")
if(KELVORA_GNU_AR AND KELVORA_AR_PLUGIN)
  set(archiver "${KELVORA_GNU_AR} --plugin ${KELVORA_AR_PLUGIN}")
endif()
foreach(language C CXX OBJCXX)
  set(CMAKE_${language}_ARCHIVE_CREATE "${archiver} qcs${archive_mode} <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_APPEND "${archiver} qs${archive_mode} <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_FINISH "")
endforeach()

include(KelvoraTests)

# kelvora_benchmark(NAME SOURCES ... DEPS ...)
# Built by the target kelvora_benchmarks, not by default: no test needs them,
# so scripts/test.sh builds them while the tests run.
#
# In a tree with unity batches whose test files go to clang, the benchmark
# files do too, at the tree's own optimisation level, with Google Benchmark's
# and the common standard headers precompiled once (cmake/benchmark_pch.h):
# about half of GCC's time for them. The code they time is the libraries',
# built by the tree's compiler. Safe to delete with the kelvora_reuse_pch
# below: the benchmark files are then the tree's compiler's, at twice the
# cost. A plain developer tree skips it, so that a benchmark that forgets an
# include still fails there.
function(kelvora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  set(shared_pch OFF)
  if(KELVORA_UNITY_BUILD AND KELVORA_TEST_COMPILER_ID STREQUAL "Clang")
    set(shared_pch ON)
  endif()
  if(NOT TARGET kelvora_benchmarks)
    add_custom_target(kelvora_benchmarks)
    if(shared_pch)
      # Compiled as its users, executables: -fPIE after the tree's -fPIC.
      kelvora_shared_pch(kelvora_benchmark_pch cmake/benchmark_pch.h ${KELVORA_TEST_COMPILER}
        ${KELVORA_TEST_COMPILER_ID} ${KELVORA_WARNINGS} -fPIE)
      target_link_libraries(kelvora_benchmark_pch PRIVATE benchmark::benchmark)
      set_target_properties(kelvora_benchmark_pch PROPERTIES EXCLUDE_FROM_ALL ON)
      if(KELVORA_TEST_LAUNCHER)
        kelvora_pch_launcher(kelvora_benchmark_pch ${KELVORA_TEST_LAUNCHER})
      endif()
    endif()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(kelvora_benchmarks ${name})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  if(shared_pch)
    kelvora_reuse_pch(${name} kelvora_benchmark_pch ${KELVORA_TEST_LAUNCHER})
  endif()
  kelvora_unity_target(${name})
endfunction()
