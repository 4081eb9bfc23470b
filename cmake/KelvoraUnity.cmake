# Unity batches of the targets declared by kelvora_component, kelvora_test and
# kelvora_benchmark, written once every directory has been read (source
# properties may be set after a target is declared).
#
# A batch includes its files by their paths under the source root, which is an
# include directory of every target; with the compiler cache's base directory
# at the source root, a clone in another folder then hits the entries of the
# first. Files with their own compile options or definitions, generated files,
# files outside the source root and files marked SKIP_UNITY_BUILD_INCLUSION are
# compiled on their own, as is a batch of one file. Safe to delete for
# CMake's own UNITY_BUILD, at the cost of every compile in a second clone.

# Definitions holding an absolute path of this tree would make every file of a
# target miss the cache in another clone: tests and benchmarks name their
# files relative to the roots and resolve them with base::test::SourcePath
# and BuildPath (testing/base/source_paths.h).
function(kelvora_check_folder_free_definitions target)
  foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(definitions ${target} ${property})
    if(NOT definitions)
      continue()
    endif()
    foreach(definition IN LISTS definitions)
      string(FIND "${definition}" "${PROJECT_SOURCE_DIR}/" in_source)
      string(FIND "${definition}" "${PROJECT_BINARY_DIR}/" in_build)
      if(NOT in_source EQUAL -1 OR NOT in_build EQUAL -1 OR definition MATCHES "TARGET_FILE")
        message(SEND_ERROR "${target}: the definition '${definition}' names a path of this "
          "tree; define it relative to the source or build root and resolve it with "
          "base::test::SourcePath or BuildPath (testing/base/source_paths.h)")
      endif()
    endforeach()
  endforeach()
endfunction()

function(kelvora_write_unity_batch target language index files out_var)
  if(language STREQUAL "C")
    set(extension c)
  else()
    set(extension cc)
  endif()
  set(content "// Unity batch of ${target}, written by the build.\n")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch "${binary_dir}/${target}_unity/unity_${index}.${extension}")
  # Written only when its text changes, so that a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
  set(${out_var} "${batch}" PARENT_SCOPE)
endfunction()

# kelvora_unity_language(SOURCE SOURCE_DIR PATH_VAR LANGUAGE_VAR): SOURCE's
# absolute path, and the language of the batches that may take it (C, CXX,
# or empty when it is compiled on its own).
function(kelvora_unity_language source source_dir path_var language_var)
  set(path "${source}")
  if(NOT source MATCHES "\\$<" AND NOT IS_ABSOLUTE "${source}")
    set(path "${source_dir}/${source}")
  endif()
  set(language)
  if(path MATCHES "\\.(cc|cpp|cxx)$")
    set(language CXX)
  elseif(path MATCHES "\\.c$")
    set(language C)
  endif()
  if(language AND NOT path MATCHES "\\$<")
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" under_root)
    foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS
                     COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${path}" DIRECTORY "${source_dir}" ${property})
      if(value)
        set(language)
      endif()
    endforeach()
    if(NOT under_root EQUAL 0)
      set(language)
    endif()
  else()
    set(language)
  endif()
  set(${path_var} "${path}" PARENT_SCOPE)
  set(${language_var} "${language}" PARENT_SCOPE)
endfunction()

function(kelvora_write_unity_batches)
  get_property(targets GLOBAL PROPERTY KELVORA_UNITY_TARGETS)
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      continue()
    endif()
    kelvora_check_folder_free_definitions(${target})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(kept)
    set(batchable_C)
    set(batchable_CXX)
    foreach(source IN LISTS sources)
      kelvora_unity_language("${source}" "${source_dir}" path language)
      if(language)
        list(APPEND batchable_${language} "${path}")
      else()
        list(APPEND kept "${source}")
      endif()
    endforeach()
    set(index 0)
    foreach(language C CXX)
      set(files ${batchable_${language}})
      list(LENGTH files count)
      while(count GREATER 0)
        if(count GREATER KELVORA_UNITY_BATCH_SIZE)
          list(SUBLIST files 0 ${KELVORA_UNITY_BATCH_SIZE} batch)
          list(SUBLIST files ${KELVORA_UNITY_BATCH_SIZE} -1 files)
        else()
          set(batch ${files})
          set(files)
        endif()
        list(LENGTH batch batch_count)
        if(batch_count EQUAL 1)
          set(unity_file ${batch})
        else()
          kelvora_write_unity_batch(${target} ${language} ${index} "${batch}" unity_file)
          math(EXPR index "${index} + 1")
        endif()
        list(APPEND kept "${unity_file}")
        list(LENGTH files count)
      endwhile()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  endforeach()
endfunction()
