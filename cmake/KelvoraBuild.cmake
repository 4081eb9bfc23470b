# Compiler settings and helpers shared by every component.

if(KELVORA_SANITIZE_ADDRESS AND KELVORA_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(KELVORA_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KELVORA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Source locations read as the build writes them: "../../<path under the source root>".
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=../../")

set(KELVORA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(KELVORA_SANITIZE_ADDRESS OR KELVORA_SANITIZE_THREAD)
  # GCC's flow analysis gives false maybe-uninitialized reports on
  # instrumented standard-library code (std::regex, std::function).
  list(APPEND KELVORA_WARNINGS -Wno-maybe-uninitialized)
endif()

# kelvora_component(NAME SOURCES ... DEPS ... [PUBLIC_DEPS ...])
# One static library per component; the source root is the include root.
function(kelvora_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kelvora_test(NAME SOURCES ... DEPS ...)
# A Google Test binary; every test case becomes a ctest test.
function(kelvora_test name)
  if(NOT KELVORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
endfunction()

# kelvora_benchmark(NAME SOURCES ... DEPS ...)
function(kelvora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
