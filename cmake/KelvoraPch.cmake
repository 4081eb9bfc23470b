# Precompiled headers shared by many targets: an object library precompiles a
# header (target_precompile_headers) and its users take it with REUSE_FROM.
#
# The compiler cache serves those users in a clone in another folder too.
# ccache 4.7 (Debian 12) would hash the precompiled header itself, which holds
# the folder it was built in, and the header path that CMake passes to clang
# behind -Xclang, which it does not make relative to its base directory. Told
# to (pch_external_checksum), it hashes <precompiled header>.sum instead: a
# checksum of the files the header was built from, named relative to the
# source root (pch_checksum.cmake). The users' -Xclang arguments name only the
# header and its precompiled form, both hashed by content that way, so they
# stay out of the hash (ignore_options). Safe to delete with those settings in
# kelvora_reuse_pch: a clone in another folder then compiles every user again.

# kelvora_shared_pch(NAME HEADER COMPILER COMPILER_ID [OPTIONS...]): the
# object library NAME, precompiling HEADER (a path under the source root,
# named so, so that the header CMake writes around it names no folder of the
# clone) with the tree's options and OPTIONS, built by COMPILER (of
# COMPILER_ID); with the compiler cache, also its checksum (NAME_checksum).
function(kelvora_shared_pch name header compiler compiler_id)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_main.cc)
  target_compile_options(${name} PRIVATE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  # Clang's precompiled headers carry a timestamp that no other tree shares.
  # Instantiating the header's templates once in it saves about a fifth of
  # each user's compile; CMake asks for it only where the tree's compiler is
  # clang, not where the compiler cache hands a GCC tree's test files to it.
  if(compiler_id STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp -fpch-instantiate-templates)
  endif()
  # In a GCC tree whose test files go to clang, CMake writes GCC's form of
  # the commands, where -include names the header. Clang's driver then takes
  # an existing <header>.gch for it even while building that file anew, which
  # ends up referring only to itself ("module file out of date" in every
  # user). The driver takes a precompiled form for the first -include alone:
  # an empty one goes first (-w: it warns that the next one's is ignored; the
  # target's one source then parses the header).
  if(compiler_id STREQUAL "Clang" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/pch_first.h -w)
  endif()
  if(NOT KELVORA_LAUNCHER)
    return()
  endif()
  kelvora_pch_launcher(${name} ${KELVORA_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(pch_suffix pch)
  else()
    set(pch_suffix gch)
  endif()
  set(pch "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.${pch_suffix}")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  separate_arguments(build_flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  # The files it reads, listed by the preprocessor with the same options
  # (ninja keeps the compiler's own list in its database, out of reach here).
  add_custom_command(OUTPUT "${pch}.sum"
    COMMAND ${compiler} ${build_flags} $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>
            -I${PROJECT_SOURCE_DIR} -std=c++${CMAKE_CXX_STANDARD} -x c++-header
            -M -MF ${pch}.deps ${PROJECT_SOURCE_DIR}/${header}
    COMMAND ${CMAKE_COMMAND} -DDEPFILE=${pch}.deps -DOUTPUT=${pch}.sum -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    DEPENDS "${pch}" ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Checksum of the precompiled header of ${name}")
  add_custom_target(${name}_checksum DEPENDS "${pch}.sum")
  add_dependencies(${name}_checksum ${name})
endfunction()

# kelvora_pch_launcher(NAME LAUNCHER...): the precompiled header of NAME is
# built through LAUNCHER (the compiler cache, which may choose the compiler)
# but never served from the cache. Clang records the absolute names of the
# files it was built from and checks them whenever a user loads it, so a
# header cached by a clone in another folder fails every user once that
# folder is gone ("could not find file ... referenced by AST file"), and
# depends on that folder's files while it exists. Each tree builds its own,
# a few seconds each; the users still hit the cache (kelvora_reuse_pch).
function(kelvora_pch_launcher name)
  set(launcher ${ARGN})
  list(INSERT launcher 1 CCACHE_DISABLE=1)
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

# kelvora_reuse_pch(TARGET NAME [LAUNCHER...]): TARGET's C++ files include the
# precompiled header of NAME first, compiled through LAUNCHER (or the tree's
# compiler cache).
function(kelvora_reuse_pch target name)
  target_precompile_headers(${target} REUSE_FROM ${name})
  set(launcher ${ARGN})
  if(NOT launcher)
    set(launcher ${KELVORA_LAUNCHER})
  endif()
  if(NOT launcher)
    return()
  endif()
  add_dependencies(${target} ${name}_checksum)
  list(INSERT launcher 1 CCACHE_PCH_EXTSUM=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(INSERT launcher 1 CCACHE_IGNOREOPTIONS=-Xclang)
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

# The standard headers of the library files (cmake/library_pch.h), parsed
# once in a clang tree with tests instead of in every file: about a fifth of
# a file's compile under a sanitizer. Not in GCC trees, where GCC 12 reports
# bounds warnings inside precompiled string code that the same headers parsed
# in place do not give, and not without unity batches, so that the plain
# developer build still stops at a file that forgets an include.
# kelvora_use_library_pch() gives it to the components that have no options
# of their own (-O3, -mavx2 and reserved macros change what the headers
# declare), after the unity batches are written. Safe to delete: every
# library file then parses its standard headers.
if(KELVORA_BUILD_TESTS AND KELVORA_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  kelvora_shared_pch(kelvora_library_pch cmake/library_pch.h ${CMAKE_CXX_COMPILER} Clang
    ${KELVORA_WARNINGS})
endif()

function(kelvora_use_library_pch)
  if(NOT TARGET kelvora_library_pch)
    return()
  endif()
  get_directory_property(common DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  get_property(components GLOBAL PROPERTY KELVORA_COMPONENTS)
  foreach(target IN LISTS components)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${common} ${KELVORA_WARNINGS})
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(options OR definitions MATCHES "(^|;)_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(users 0)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      # Relative names are read in the current folder, not the one named.
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      set(own)
      foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS)
        get_source_file_property(value "${source}" DIRECTORY "${source_dir}" ${property})
        if(value)
          set(own 1)
        endif()
      endforeach()
      if(own OR NOT source MATCHES "\\.(cc|cpp|cxx)$")
        set_source_files_properties("${source}" DIRECTORY "${source_dir}"
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      else()
        set(users 1)
      endif()
    endforeach()
    if(users)
      kelvora_reuse_pch(${target} kelvora_library_pch)
    endif()
  endforeach()
endfunction()
