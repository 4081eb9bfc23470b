# Installing the SDK for host applications (cmake --install): the shared
# libraries, their public headers under include/kelvora/ at their repository
# paths (so that "sdk/kelvora/..." includes work with -I<prefix>/include/kelvora),
# the CMake package Kelvora (imported targets Kelvora::...) and kelvora.pc
# (kelvora-objc.pc and the Objective-C target's GNUstep flags: sdk/kelvora).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVORA_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/kelvora")
set(KELVORA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kelvora")

# kelvora_install_headers(HEADER...): public headers of the calling folder,
# each installed at its path under the source root (and listed in
# KELVORA_INSTALLED_HEADERS, which the header check takes in every run).
function(kelvora_install_headers)
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    get_filename_component(folder "${path}" DIRECTORY)
    install(FILES "${header}" DESTINATION "${KELVORA_INSTALL_INCLUDEDIR}/${folder}")
    set_property(GLOBAL APPEND PROPERTY KELVORA_INSTALLED_HEADERS "${path}")
  endforeach()
endfunction()

# kelvora_install_library(TARGET): a shared library of the package, exported
# as Kelvora::TARGET with the installed include folder.
function(kelvora_install_library target)
  target_include_directories(${target} INTERFACE
    "$<INSTALL_INTERFACE:${KELVORA_INSTALL_INCLUDEDIR}>")
  install(TARGETS ${target} EXPORT KelvoraTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endfunction()

install(EXPORT KelvoraTargets NAMESPACE Kelvora:: FILE KelvoraTargets.cmake
  DESTINATION "${KELVORA_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/install/KelvoraConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/install/KelvoraConfig.cmake"
  INSTALL_DESTINATION "${KELVORA_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/install/KelvoraConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/install/KelvoraConfig.cmake"
              "${PROJECT_BINARY_DIR}/install/KelvoraConfigVersion.cmake"
  DESTINATION "${KELVORA_INSTALL_CMAKEDIR}")

# kelvora.pc finds its prefix from its own folder: the tree may be installed
# under another prefix than the configured one (cmake --install --prefix).
set(KELVORA_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH KELVORA_PKGCONFIG_TO_PREFIX "/prefix/${KELVORA_PKGCONFIG_DIR}" "/prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/install/kelvora.pc.in"
  "${PROJECT_BINARY_DIR}/install/kelvora.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/install/kelvora.pc" DESTINATION "${KELVORA_PKGCONFIG_DIR}")
