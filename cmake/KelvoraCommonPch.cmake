# Precompiled standard headers for the files of the component libraries.
#
# Most library files include a good share of the standard library, whose
# parsing was about a fifth of such a file's compile under clang with a
# sanitizer. A clang tree with tests precompiles cmake/common_pch.h once, with
# the options every library file gets, and kelvora_write_unity_batches has each
# unity batch and plain C++ file of the components include it first. A
# component with options or reserved macros of its own (-O3, -mavx2,
# _GNU_SOURCE...) parses its headers as before, and so does a tree without
# tests (the library as its users build it), where a file that forgets an
# include still fails. GCC trees keep parsing them: GCC 12 reports bounds
# warnings inside precompiled string code that the same headers parsed
# normally do not give.
#
# Clang does not list the precompiled header among a file's dependencies: the
# files depend on it through OBJECT_DEPENDS, and the compiler cache hashes its
# checksum (pch_checksum.cmake) through CCACHE_EXTRAFILES.
option(KELVORA_COMMON_PCH "Precompile the standard headers of library files (clang trees)" ON)

# kelvora_common_pch(HEADER_VAR PCH_VAR): the header to include and its
# precompiled form, made by the target kelvora_common_pch.
function(kelvora_common_pch header_var pch_var)
  set(header ${PROJECT_BINARY_DIR}/kelvora_common_pch/common_pch.h)
  set(pch ${header}.pch)
  set(${header_var} ${header} PARENT_SCOPE)
  set(${pch_var} ${pch} PARENT_SCOPE)
  if(TARGET kelvora_common_pch)
    return()
  endif()
  # The driver looks for the precompiled form beside the header it is told to
  # include, so the header named is one of the tree's own.
  file(CONFIGURE OUTPUT ${header} CONTENT "#include \"cmake/common_pch.h\"\n" @ONLY)
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  add_custom_command(OUTPUT ${pch} ${pch}.sum
    COMMAND ${CMAKE_CXX_COMPILER} ${KELVORA_CXX_BUILD_FLAGS} ${options} ${KELVORA_WARNINGS}
            ${CMAKE_CXX_COMPILE_OPTIONS_PIC}
            ${CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY}hidden
            ${CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY_INLINES_HIDDEN}
            ${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION} -I${PROJECT_SOURCE_DIR}
            -fpch-instantiate-templates -x c++-header -MD -MF ${pch}.d -MT ${pch}
            -o ${pch} -c ${header}
    COMMAND ${CMAKE_COMMAND} -DDEPFILE=${pch}.d -DOUTPUT=${pch}.sum -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/common_pch.h ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    DEPFILE ${pch}.d
    COMMENT "Precompiling the libraries' standard headers"
    VERBATIM)
  add_custom_target(kelvora_common_pch DEPENDS ${pch} ${pch}.sum)
endfunction()

# kelvora_use_common_pch(TARGET SOURCE_DIR FILE...): TARGET's FILEs (unity
# batches and plain C++ files without options of their own) include the
# precompiled standard headers first, when TARGET is a component without
# options of its own.
function(kelvora_use_common_pch target source_dir)
  get_target_property(component ${target} KELVORA_COMPONENT)
  if(NOT KELVORA_COMMON_PCH OR NOT KELVORA_BUILD_TESTS OR NOT ARGN OR NOT component
     OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options)
    get_directory_property(common DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${common} ${KELVORA_WARNINGS})
  endif()
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(options OR definitions MATCHES "(^|;)_")
    return()
  endif()
  kelvora_common_pch(header pch)
  set_source_files_properties(${ARGN} DIRECTORY ${source_dir} PROPERTIES
    COMPILE_OPTIONS "-include;${header};-Winvalid-pch" OBJECT_DEPENDS "${pch}")
  add_dependencies(${target} kelvora_common_pch)
  if(KELVORA_LAUNCHER)
    set(launcher ${KELVORA_LAUNCHER})
    list(INSERT launcher 1 CCACHE_EXTRAFILES=${pch}.sum)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
endfunction()
