# cmake -DDEPFILE=<pch>.d -DOUTPUT=<pch>.sum -DROOT=<source root> -P pch_checksum.cmake
#
# Writes the checksum the compiler cache hashes in place of the precompiled
# header (its pch_external_checksum setting). The header itself holds the
# folder it was built in, so hashing it would make every test file of a clone
# in another folder miss the cache; this checksum covers only what the header
# was built from: the name and content of each file it read, names under the
# source root taken relative to it.
file(READ "${DEPFILE}" deps)
string(REPLACE "\\\n" " " deps "${deps}")
string(REGEX REPLACE "^[^:]*: " "" deps "${deps}")
string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")
set(digest "")
foreach(dep IN LISTS deps)
  if(dep STREQUAL "")
    continue()
  endif()
  get_filename_component(name "${dep}" ABSOLUTE)
  # The files CMake writes around the header name it by its absolute path.
  if(name MATCHES "/cmake_pch\\.[^/]*$")
    continue()
  endif()
  file(SHA256 "${name}" content)
  file(RELATIVE_PATH relative "${ROOT}" "${name}")
  if(NOT relative MATCHES "^\\.\\./")
    set(name "${relative}")
  endif()
  string(APPEND digest "${name} ${content}\n")
endforeach()
string(SHA256 checksum "${digest}")
file(WRITE "${OUTPUT}" "${checksum}\n")
