# Compiler settings and helpers shared by every component.

if(KELVORA_SANITIZE_ADDRESS AND KELVORA_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(KELVORA_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(KELVORA_LANE asan)
elseif(KELVORA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(KELVORA_LANE tsan)
else()
  set(KELVORA_LANE release)
endif()

# The crash reporter walks the chain of frame pointers.
add_compile_options(-fno-omit-frame-pointer)

# mold links the many test executables several times faster than ld.bfd.
# One thread per link: the build runs a job per core, and mold's idle threads
# spun for a quarter of a sanitizer test link's CPU time.
find_program(KELVORA_MOLD mold)
if(KELVORA_MOLD)
  add_link_options(-fuse-ld=mold -Wl,--no-threads)
endif()

# The sanitizer trees link with a copy of clang's resource folder whose
# runtime symbol lists hold names alone: mold spends a third of a second per
# test link on a list with wildcards (cmake/link_resources.py).
if(KELVORA_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KELVORA_LANE MATCHES "^(asan|tsan)$")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                  OUTPUT_VARIABLE resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE resource_dir_result)
  set(link_resources ${PROJECT_BINARY_DIR}/kelvora_link_resources)
  if(resource_dir_result EQUAL 0 AND IS_DIRECTORY "${resource_dir}/lib")
    execute_process(COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/link_resources.py
                            --resource-dir ${resource_dir} --nm ${CMAKE_NM}
                            --arch ${CMAKE_SYSTEM_PROCESSOR} --out ${link_resources}
                            ${KELVORA_LANE} ${KELVORA_LANE}_cxx
                    RESULT_VARIABLE link_resources_result)
    if(link_resources_result EQUAL 0 AND CMAKE_GENERATOR MATCHES "Ninja")
      # Named from the tree's root, where Ninja runs every link: the links'
      # commands are then the same in every clone, for the link cache.
      add_link_options(-resource-dir=kelvora_link_resources)
    elseif(link_resources_result EQUAL 0)
      add_link_options(-resource-dir=${link_resources})
    else()
      message(WARNING "No link copy of clang's resource folder: test links take longer")
    endif()
  endif()
endif()

# The compiler cache, when installed. Its base directory is the source root and
# the working directory is left out of its keys, so that a clone in another
# folder (CI's) reuses what an earlier build compiled; the unity batches and
# the tests' paths (KelvoraUnity.cmake) keep this tree's folder out of every
# file but one. The precompiled header's defines and time macros are the same
# in every tree; the precompiled header is known by a checksum of what it was
# built from (pch_checksum.cmake), since the header itself holds its folder.
# Files go through the cache in depend mode: on a miss it reads the compiler's
# own dependency file instead of running the preprocessor once more (about a
# sixth of a test file's compile). The precompiled header itself is cached per
# folder (KELVORA_PCH_LAUNCHER, with no base directory): clang refuses one
# built in a folder that is gone.
option(KELVORA_CCACHE "Compile through ccache when it is installed" ON)
find_program(KELVORA_CCACHE_PROGRAM ccache)
if(KELVORA_CCACHE AND KELVORA_CCACHE_PROGRAM)
  set(KELVORA_PCH_LAUNCHER /usr/bin/env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_PCH_EXTSUM=1
      ${KELVORA_CCACHE_PROGRAM})
  set(KELVORA_LAUNCHER ${KELVORA_PCH_LAUNCHER})
  list(INSERT KELVORA_LAUNCHER 1 CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
       CCACHE_DEPEND=1)
  foreach(language C CXX OBJCXX)
    set(CMAKE_${language}_COMPILER_LAUNCHER ${KELVORA_LAUNCHER})
  endforeach()
endif()

# kelvora_cached_command(OUTPUT FILE... [OUTPUT_DIR DIR...] COMMAND ARG...
#                        DEPENDS FILE... [TOOLS TARGET...]
#                        [PACKAGES DEBIAN_PACKAGE...] [COMMENT TEXT])
# A custom command that makes test data from its DEPENDS files, the named
# packages and the TOOLS executables alone: with the compiler cache, its
# outputs (and the whole of each OUTPUT_DIR) are kept in the cache's folder
# under a key of those and of the command line (cmake/cached_output.py), so
# that a step runs once per machine rather than once per tree and clone. A
# tool is known by its sources and headers (kelvora_tool_sources): the trees
# share one entry, since their builds of a tool write the same data.
function(kelvora_cached_command)
  cmake_parse_arguments(ARG "" "COMMENT" "OUTPUT;OUTPUT_DIR;COMMAND;DEPENDS;TOOLS;PACKAGES" ${ARGN})
  set(command ${ARG_COMMAND})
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
    set(command ${prefix} -- ${ARG_COMMAND})
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT} COMMAND ${command}
    DEPENDS ${ARG_DEPENDS} ${ARG_TOOLS} ${PROJECT_SOURCE_DIR}/cmake/cached_output.py
    COMMENT "${ARG_COMMENT}" VERBATIM)
endfunction()

# kelvora_test_data(NAME FOR TARGET DEFINE MACRO PATH FILE_OR_DIR
#                   <the arguments of kelvora_cached_command>)
# Test data made once per machine by kelvora_cached_command, as the target
# NAME that TARGET waits for; TARGET's sources find PATH (an output or its
# folder) through MACRO, a path relative to the build tree.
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

# Source locations read as the build writes them: "../../<path under the source root>".
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=../../")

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
  set_target_properties(${name} PROPERTIES KELVORA_COMPONENT ON)
  kelvora_unity_target(${name})
endfunction()

# The test files' compiler. Test programs are not what users get, and GCC
# spends three times as long as clang on GoogleTest's expansions, over half of
# the release tree's compile time: the release tree hands its test files to
# clang (KELVORA_TEST_CXX_COMPILER, set by scripts/common.sh) through the
# compiler cache, which runs the compiler it is told to. The libraries under
# test keep the tree's compiler.
set(KELVORA_TEST_CXX_COMPILER "" CACHE FILEPATH
    "clang++ for the test files of a GCC tree; empty: the tree's compiler")
set(KELVORA_TEST_COMPILER_ID ${CMAKE_CXX_COMPILER_ID})
set(KELVORA_TEST_CXX ${CMAKE_CXX_COMPILER})
set(KELVORA_TEST_LAUNCHER ${KELVORA_LAUNCHER})
set(KELVORA_TEST_PCH_LAUNCHER ${KELVORA_PCH_LAUNCHER})
if(KELVORA_TEST_CXX_COMPILER AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(KELVORA_LAUNCHER)
    set(KELVORA_TEST_COMPILER_ID Clang)
    set(KELVORA_TEST_CXX ${KELVORA_TEST_CXX_COMPILER})
    list(INSERT KELVORA_TEST_LAUNCHER 1 CCACHE_COMPILER=${KELVORA_TEST_CXX_COMPILER})
    list(INSERT KELVORA_TEST_PCH_LAUNCHER 1 CCACHE_COMPILER=${KELVORA_TEST_CXX_COMPILER})
  else()
    message(STATUS "Test files built by ${CMAKE_CXX_COMPILER}: the compiler cache is off")
  endif()
endif()

# Options for the tests' own files, on top of the tree's (the libraries under
# test keep their tree's level). GoogleTest's expansions are costly to
# optimise: GCC builds test files at -Og, a sixth cheaper than -O1 (its front
# end dominates: -O0 saves nothing more); clang at -O0, three to four times
# cheaper than -O1 with a sanitizer. In the ASan tree UBSan checks the
# libraries' code and the test files get AddressSanitizer alone: UBSan
# roughly doubles the cost of compiling those expansions.
if(KELVORA_TEST_COMPILER_ID STREQUAL "Clang")
  set(KELVORA_TEST_OPTIONS ${KELVORA_WARNINGS} -Winvalid-pch -O0)
else()
  set(KELVORA_TEST_OPTIONS ${KELVORA_WARNINGS} -Winvalid-pch -Og)
endif()
if(KELVORA_LANE STREQUAL "asan")
  list(APPEND KELVORA_TEST_OPTIONS -fno-sanitize=undefined)
endif()

# The trees that hold tests keep their component archives thin (a list of the
# objects with a symbol index): writing full copies cost a second per archive.
# A tree of the library alone writes ordinary archives that can leave it.
# GNU ar loads every plugin in bfd-plugins on each call, LLVM's gold plugin
# and so all of LLVM among them, and llvm-ar (clang's trees) loads LLVM too:
# a quarter second per archive. GNU ar told to use GCC's LTO plugin alone
# takes a hundredth. The rule is written whole so that no cmake process runs
# to delete the old archive.
find_program(KELVORA_GNU_AR NAMES ar)
find_file(KELVORA_AR_PLUGIN liblto_plugin.so PATHS /usr/lib/bfd-plugins NO_DEFAULT_PATH)
if(KELVORA_GNU_AR AND KELVORA_AR_PLUGIN)
  set(archive "${KELVORA_GNU_AR} --plugin ${KELVORA_AR_PLUGIN} qcs")
  if(KELVORA_BUILD_TESTS)
    string(APPEND archive T)
  endif()
  foreach(language C CXX OBJCXX)
    set(CMAKE_${language}_CREATE_STATIC_LIBRARY "rm -f <TARGET>"
        "${archive} <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
elseif(KELVORA_BUILD_TESTS)
  foreach(language C CXX OBJCXX)
    set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcsT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qsT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_FINISH "")
  endforeach()
endif()
# GCC 12 reports bounds warnings inside precompiled standard-library string
# code that it does not report for the same headers parsed normally; library
# code keeps these warnings.
set(KELVORA_TEST_PCH_OPTIONS)
if(KELVORA_TEST_COMPILER_ID STREQUAL "GNU")
  set(KELVORA_TEST_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# kelvora_build_tool(NAME SOURCE...): a tool that the build itself runs, so
# built without the tree's sanitizer, and linked without the link cache.
function(kelvora_build_tool name)
  add_executable(${name} ${ARGN})
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${name} ${property})
    list(FILTER options EXCLUDE REGEX "sanitize")
    set_target_properties(${name} PROPERTIES ${property} "${options}")
  endforeach()
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  set_target_properties(${name} PROPERTIES CXX_LINKER_LAUNCHER "")
endfunction()

# kelvora_tool_sha256(NAME): a build tool that runs once per link and hashes
# (cmake/sha256.h): OpenSSL's static library spares each run the loading of
# the whole shared one, a third of such a tool's start.
find_package(OpenSSL 3 REQUIRED)
find_library(KELVORA_STATIC_LIBCRYPTO libcrypto.a)
function(kelvora_tool_sha256 name)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sha256.cc)
  if(KELVORA_STATIC_LIBCRYPTO)
    target_include_directories(${name} PRIVATE ${OPENSSL_INCLUDE_DIR})
    target_link_libraries(${name} PRIVATE ${KELVORA_STATIC_LIBCRYPTO} ${CMAKE_DL_LIBS})
  else()
    target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
  endif()
endfunction()

# kelvora_link_tool(NAME SOURCE): a link launcher over the link cache's code,
# in the tree's root, named by its path there (the launcher property takes no
# generator expressions).
function(kelvora_link_tool name source)
  kelvora_build_tool(${name} ${source} ${PROJECT_SOURCE_DIR}/cmake/link_cache.cc)
  kelvora_tool_sha256(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# The build type's C++ flags as a list, for the commands the build writes
# itself (precompiled headers and their checksums).
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
separate_arguments(KELVORA_CXX_BUILD_FLAGS UNIX_COMMAND
  "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")

# The options of an executable's link command before its objects (CMake's
# rule), which the link launchers ask the driver about.
separate_arguments(KELVORA_LINK_FLAGS UNIX_COMMAND
  "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")
list(PREPEND KELVORA_LINK_FLAGS ${KELVORA_CXX_BUILD_FLAGS})
get_directory_property(link_options LINK_OPTIONS)
list(APPEND KELVORA_LINK_FLAGS ${link_options})

# Executables link through a cache of earlier links' outputs, keyed by the
# link's command, the driver's and linker's identity and the content of every
# file the linker read (cmake/link_cache.h): a tree built again, or a clone in
# another folder, copies what an earlier build linked from the same inputs.
# The identity is taken at every build, so that it follows the toolchain;
# the links wait for it.
option(KELVORA_LINK_CACHE "Reuse executables that an earlier build linked from the same inputs" ON)
if(KELVORA_LINK_CACHE AND KELVORA_MOLD)
  kelvora_link_tool(kelvora_link_cache ${PROJECT_SOURCE_DIR}/cmake/link_cache_main.cc)
  set(link_identity ${PROJECT_BINARY_DIR}/kelvora_link_identity.txt)
  add_custom_target(kelvora_link_identity
    COMMAND kelvora_link_cache --write-identity ${link_identity} ${CMAKE_CXX_COMPILER}
            ${KELVORA_LINK_FLAGS}
    BYPRODUCTS ${link_identity}
    VERBATIM)
  set(CMAKE_CXX_LINKER_LAUNCHER ${PROJECT_BINARY_DIR}/kelvora_link_cache ${link_identity})

  # Once every target is declared: each executable linked through the
  # cache waits for the identity (and so for the cache's tool).
  function(kelvora_link_cache_dependencies folder)
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(launcher ${target} CXX_LINKER_LAUNCHER)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND launcher)
        add_dependencies(${target} kelvora_link_identity)
      endif()
    endforeach()
    get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
      kelvora_link_cache_dependencies(${subfolder})
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                 CALL kelvora_link_cache_dependencies ${PROJECT_SOURCE_DIR})
endif()

if(KELVORA_BUILD_TESTS)
  # Everything the tests of this tree need; the sanitizer trees build only this.
  add_custom_target(kelvora_tests)

  # GoogleTest, GoogleMock and the common standard headers cost about two
  # seconds in every test file: parse them once per tree.
  add_executable(kelvora_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cc)
  target_compile_options(kelvora_test_pch PRIVATE ${KELVORA_TEST_OPTIONS} ${KELVORA_TEST_PCH_OPTIONS})
  target_link_libraries(kelvora_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  # Named under the source root, so that the header CMake writes around it
  # (which every test file includes) is the same in every clone.
  target_include_directories(kelvora_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(kelvora_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<cmake/test_pch.h$<ANGLE-R>>")
  if(KELVORA_TEST_PCH_LAUNCHER)
    set_target_properties(kelvora_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${KELVORA_TEST_PCH_LAUNCHER}")
  endif()
  if(KELVORA_TEST_COMPILER_ID STREQUAL "Clang")
    # The driver's -include finds the header's .pch by itself, and the
    # compiler cache rewrites its path relative to the source root as it does
    # GCC's; CMake's own form hides the path behind -Xclang, where every
    # clone's folder ends up in the cache keys.
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Only test targets have a precompiled header: make it as clang does.
      set(CMAKE_PCH_EXTENSION .pch)
      set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH
          -Xclang -emit-pch -Xclang -include -Xclang <PCH_HEADER> -x c++-header)
      set(CMAKE_CXX_COMPILE_OPTIONS_INSTANTIATE_TEMPLATES_PCH -fpch-instantiate-templates)
    endif()
    set(pch_suffix pch)
  else()
    set(pch_suffix gch)
  endif()
  set(pch "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kelvora_test_pch.dir/cmake_pch.hxx.${pch_suffix}")
  # The headers it reads, listed by the preprocessor with the same options
  # (ninja keeps the compiler's own list in its database, out of reach here).
  add_custom_command(OUTPUT "${pch}.sum"
    COMMAND ${KELVORA_TEST_CXX} ${KELVORA_CXX_BUILD_FLAGS}
            $<TARGET_PROPERTY:kelvora_test_pch,COMPILE_OPTIONS>
            -std=c++${CMAKE_CXX_STANDARD} -x c++-header -M -MF ${pch}.deps
            ${PROJECT_SOURCE_DIR}/cmake/test_pch.h
    COMMAND ${CMAKE_COMMAND} -DDEPFILE=${pch}.deps -DOUTPUT=${pch}.sum -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    DEPENDS "${pch}" ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    COMMAND_EXPAND_LISTS
    COMMENT "Checksum of the tests' precompiled header")
  add_custom_target(kelvora_test_pch_sum DEPENDS "${pch}.sum")

  # Lists each test executable's cases after its link (kelvora_test); its
  # listings are kept by the executables' content (SHA-256).
  kelvora_build_tool(kelvora_discover_tests ${PROJECT_SOURCE_DIR}/cmake/discover_tests.cc)
  kelvora_tool_sha256(kelvora_discover_tests)
  # Cases per test process (cmake/test_batch.cc); 1 runs each case alone.
  set(KELVORA_TEST_BATCH_SIZE 10 CACHE STRING "Google Test cases run in one process")
  kelvora_build_tool(kelvora_test_batch ${PROJECT_SOURCE_DIR}/cmake/test_batch.cc)

  # The sanitizer trees' test links run mold without the clang driver, whose
  # start alone cost 0.15-0.2 CPU-seconds per link (cmake/link_launcher.cc).
  # The driver's command is taken again at every build, so that it follows
  # the compiler, the system's libraries and the build's environment; the
  # links wait for it but do not depend on it.
  option(KELVORA_LINK_LAUNCHER "Run the sanitizer trees' test links without the clang driver" ON)
  set(KELVORA_TEST_LINKER_LAUNCHER)
  if(KELVORA_LINK_LAUNCHER AND KELVORA_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     AND KELVORA_LANE MATCHES "^(asan|tsan)$")
    kelvora_link_tool(kelvora_link_launcher ${PROJECT_SOURCE_DIR}/cmake/link_launcher.cc)
    set(link_template ${PROJECT_BINARY_DIR}/kelvora_link_template.txt)
    add_custom_target(kelvora_link_template
      COMMAND kelvora_link_launcher --write-template ${link_template} ${CMAKE_CXX_COMPILER}
              ${KELVORA_LINK_FLAGS}
      BYPRODUCTS ${link_template}
      VERBATIM)
    set(KELVORA_TEST_LINKER_LAUNCHER ${PROJECT_BINARY_DIR}/kelvora_link_launcher)
    if(KELVORA_LINK_CACHE)
      list(APPEND KELVORA_TEST_LINKER_LAUNCHER --link-cache)
    endif()
    list(APPEND KELVORA_TEST_LINKER_LAUNCHER ${link_template})
  endif()

  # The sanitizer trees' test processes set their paging up before any
  # initialiser (cmake/test_paging.h): the TSan tree's through a dynamic
  # linker audit module (LD_AUDIT, set per test by kelvora_test), the ASan
  # tree's through a start-up entry linked into each test executable (with an
  # audit module loaded, the leak checker's tracer now and then crashed at
  # exit). Both run beside the sanitizer runtime, before or while it starts:
  # built without the tree's instrumentation.
  if(KELVORA_LANE STREQUAL "tsan")
    add_library(kelvora_test_paging MODULE ${PROJECT_SOURCE_DIR}/cmake/test_paging_audit.c)
    set_target_properties(kelvora_test_paging PROPERTIES COMPILE_OPTIONS "${KELVORA_WARNINGS}"
                          LINK_OPTIONS "")
  elseif(KELVORA_LANE STREQUAL "asan")
    add_library(kelvora_test_paging_preinit OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_paging_preinit.c)
    set_target_properties(kelvora_test_paging_preinit PROPERTIES COMPILE_OPTIONS "${KELVORA_WARNINGS}")
  endif()
endif()

# kelvora_test(NAME SOURCES ... DEPS ... [LABELS asan tsan])
# A Google Test binary; every test case becomes a ctest test. Every test runs
# in the release tree. LABELS name the sanitizer lanes it also runs in:
#   asan  AddressSanitizer + UBSan: code that parses, owns buffers or does
#         arithmetic on sizes (nearly everything);
#   tsan  ThreadSanitizer: code where threads meet (threads, queues, timers,
#         callbacks from other threads, locks, atomics).
# A sanitizer tree defines only the tests of its lane. Each test also carries
# its executable's name as a label, so one component's tests can be run alone.
# SERIAL names cases that ctest runs alone: threads that hand work to each other
# tens of thousands of times, which waits for a time slice at every hand-over
# when other tests hold the cores.
function(kelvora_test name)
  if(NOT KELVORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;SERIAL" ${ARGN})
  foreach(label IN LISTS ARG_LABELS)
    if(NOT label MATCHES "^(asan|tsan)$")
      message(FATAL_ERROR "${name}: unknown test label '${label}' (asan or tsan)")
    endif()
  endforeach()
  if(NOT KELVORA_LANE STREQUAL "release" AND NOT KELVORA_LANE IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVORA_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock kelvora_test_main)
  if(TARGET kelvora_test_paging_preinit)
    target_link_libraries(${name} PRIVATE kelvora_test_paging_preinit)
  endif()
  # The precompiled header is C++ only; Objective-C++ tests parse their own.
  list(FILTER ARG_SOURCES INCLUDE REGEX "\\.mm$")
  if(NOT ARG_SOURCES)
    target_precompile_headers(${name} REUSE_FROM kelvora_test_pch)
    if(KELVORA_TEST_LAUNCHER)
      set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${KELVORA_TEST_LAUNCHER}")
    endif()
    add_dependencies(${name} kelvora_test_pch_sum)
    target_compile_options(${name} PRIVATE ${KELVORA_TEST_PCH_OPTIONS})
  endif()
  if(KELVORA_TEST_LINKER_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_LINKER_LAUNCHER "${KELVORA_TEST_LINKER_LAUNCHER}")
    add_dependencies(${name} kelvora_link_template)
  endif()
  kelvora_unity_target(${name})
  add_dependencies(kelvora_tests ${name})
  # The cases are listed right after the link, in the parallel build, rather
  # than by every ctest start over all executables, and written as
  # gtest_discover_tests(... DISCOVERY_MODE POST_BUILD PROPERTIES TIMEOUT 120)
  # writes them, by our own tool (cmake/discover_tests.cc): CMake's step cost
  # a cmake process and its parsing, over a tenth of a CPU-second per
  # executable. The limit only catches a listing that hangs: scripts/test.sh
  # builds the next lane at idle priority while a lane's tests hold the cores,
  # and there a listing of a fifth of a CPU-second waited over two minutes for
  # a core.
  set(discovered "${CMAKE_CURRENT_BINARY_DIR}/${name}[1]")
  add_dependencies(${name} kelvora_discover_tests)
  set(batching)
  if(KELVORA_TEST_BATCH_SIZE GREATER 1)
    add_dependencies(${name} kelvora_test_batch)
    set(batching --batch $<TARGET_FILE:kelvora_test_batch> ${KELVORA_TEST_BATCH_SIZE})
    foreach(case IN LISTS ARG_SERIAL)
      list(APPEND batching --alone ${case})
    endforeach()
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${discovered}_tests.cmake" "${discovered}_tests.cmake.batches"
    COMMAND kelvora_discover_tests ${batching} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_BINARY_DIR}
            "${discovered}_tests.cmake" ${name}_TESTS 1800 TIMEOUT 120
    VERBATIM)
  file(WRITE "${discovered}_include.cmake"
    "if(EXISTS \"${discovered}_tests.cmake\")\n"
    "  include(\"${discovered}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${discovered}_include.cmake")
  # Labels are set after discovery: the discovery script flattens list
  # properties, which would keep only the first label. The simulated audio
  # hardware gets no system folder, so no test touches the user's own; tests
  # that need one make their own. The TSan tree's tests start with the
  # paging audit module.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  set(environment "KELVORA_AUDIO_HW_ROOT=")
  if(TARGET kelvora_test_paging)
    add_dependencies(${name} kelvora_test_paging)
    string(APPEND environment ";LD_AUDIT=$<TARGET_FILE:kelvora_test_paging>")
  endif()
  string(CONCAT labels
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS};${name}\"\n"
         "                       ENVIRONMENT \"${environment}\")\n"
         "endif()\n")
  foreach(case IN LISTS ARG_SERIAL)
    # A renamed case must not silently lose its place. (ctest reads these
    # files without policies: no IN_LIST.)
    string(APPEND labels
           "if(${name}_TESTS)\n"
           "  list(FIND ${name}_TESTS \"${case}\" index)\n"
           "  if(index EQUAL -1)\n"
           "    message(FATAL_ERROR \"${name}: no case ${case} to run alone\")\n"
           "  endif()\n"
           "  set_tests_properties(\"${case}\" PROPERTIES RUN_SERIAL TRUE)\n"
           "endif()\n")
  endforeach()
  file(GENERATE OUTPUT "${labels_file}" CONTENT "${labels}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# kelvora_test_optimized_sources(FILE...): test files whose own loops (a
# reference product, a 100 MB copy, thousands of generated cases) dominate
# their run, which took up to ten times as long at -O0 under ThreadSanitizer:
# built at -O1, so outside the unity batches, and with the precompiled
# header's headers parsed, since the header is made at the test files' level.
# Call it where the test is declared.
function(kelvora_test_optimized_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
    COMPILE_OPTIONS "-O1;-include;${PROJECT_SOURCE_DIR}/cmake/test_pch.h")
endfunction()

# kelvora_benchmark(NAME SOURCES ... DEPS ...)
# Built by the target kelvora_benchmarks, not by default: no test needs them,
# so scripts/test.sh builds them while the tests run.
function(kelvora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  if(NOT TARGET kelvora_benchmarks)
    add_custom_target(kelvora_benchmarks)
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(kelvora_benchmarks ${name})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  kelvora_unity_target(${name})
endfunction()
