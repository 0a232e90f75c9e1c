# `cmake --install` of the relay as a library for other programs: the relay library and the
# platform libraries it links (static, found by walking its link dependencies), their headers
# under include/ with the same "platform/..." and "zmlib_react_player/..." paths, the CMake
# package ZmRelay (find_package(ZmRelay CONFIG) gives ZmRelay::zmrelay) and zmrelay.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The pkg-config modules behind the PkgConfig:: targets the libraries may link.
set(zmrelay_pkg_modules_PLIST libplist++-2.0)
set(zmrelay_pkg_modules_PLIST_C libplist-2.0)
set(zmrelay_pkg_modules_CURL libcurl)
set(zmrelay_pkg_modules_JSC javascriptcoregtk-4.1)

# Appends `target` and then the project targets it links to ZMRELAY_ORDER (a global property)
# once each, after every target that links it: the order a static link line needs. Imported
# dependencies go to ZMRELAY_IMPORTED.
function(zmrelay_walk target)
  get_property(order GLOBAL PROPERTY ZMRELAY_VISITED)
  if(target IN_LIST order)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ZMRELAY_VISITED ${target})
  get_target_property(dependencies ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT dependencies)
    set(dependencies "")
  endif()
  foreach(dependency IN LISTS dependencies)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
    # Imported targets have a namespace (PkgConfig::, Boost::, Threads::); some are visible only
    # in the folder that made them.
    if(dependency MATCHES "::")
      set_property(GLOBAL APPEND PROPERTY ZMRELAY_IMPORTED ${dependency})
    elseif(NOT TARGET ${dependency})
      message(FATAL_ERROR "ZmRelay install: ${target} links '${dependency}', not a target")
    else()
      zmrelay_walk(${dependency})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZMRELAY_POSTORDER ${target})
endfunction()

zmrelay_walk(zmlib_react_player)
get_property(zmrelay_postorder GLOBAL PROPERTY ZMRELAY_POSTORDER)
get_property(zmrelay_imported GLOBAL PROPERTY ZMRELAY_IMPORTED)
list(REMOVE_DUPLICATES zmrelay_imported)
set(zmrelay_targets ${zmrelay_postorder})
list(REVERSE zmrelay_targets)  # dependents first

# The relay library is ZmRelay::zmrelay; the platform libraries keep their names. Its headers
# need C++20, which its users get with it.
set_target_properties(zmlib_react_player PROPERTIES EXPORT_NAME zmrelay)
target_compile_features(zmlib_react_player INTERFACE cxx_std_20)
install(TARGETS ${zmrelay_targets} EXPORT ZmRelayTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(target IN LISTS zmrelay_targets)
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  if(headers)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endif()
endforeach()

# What the package config finds again for the imported dependencies, and the pkg-config
# equivalents.
set(ZMRELAY_PKG_MODULES "")
set(ZMRELAY_PC_LIBS "")
set(ZMRELAY_NEEDS_THREADS OFF)
set(ZMRELAY_BOOST_COMPONENTS "")
foreach(dependency IN LISTS zmrelay_imported)
  if(dependency MATCHES "^PkgConfig::(.*)$")
    set(prefix ${CMAKE_MATCH_1})
    if(NOT DEFINED zmrelay_pkg_modules_${prefix})
      message(FATAL_ERROR "ZmRelay install: name the pkg-config module of ${dependency} in "
        "cmake/ZmRelayInstall.cmake")
    endif()
    list(APPEND ZMRELAY_PKG_MODULES "${prefix}=${zmrelay_pkg_modules_${prefix}}")
    list(APPEND zmrelay_pc_requires ${zmrelay_pkg_modules_${prefix}})
  elseif(dependency STREQUAL "Threads::Threads")
    set(ZMRELAY_NEEDS_THREADS ON)
    list(APPEND zmrelay_pc_extra -pthread)
  elseif(dependency MATCHES "^Boost::(.*)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "headers")
      list(APPEND ZMRELAY_BOOST_COMPONENTS ${CMAKE_MATCH_1})
      list(APPEND zmrelay_pc_extra -lboost_${CMAKE_MATCH_1})
    endif()
  else()
    message(FATAL_ERROR "ZmRelay install: say in cmake/ZmRelayInstall.cmake how a user of the "
      "package finds ${dependency}")
  endif()
endforeach()
list(REMOVE_DUPLICATES zmrelay_pc_requires)
list(JOIN zmrelay_pc_requires " " ZMRELAY_PC_REQUIRES)
foreach(target IN LISTS zmrelay_targets)
  string(APPEND ZMRELAY_PC_LIBS " -l${target}")
endforeach()
list(JOIN zmrelay_pc_extra " " zmrelay_pc_extra)
string(APPEND ZMRELAY_PC_LIBS " ${zmrelay_pc_extra}")
set(ZMRELAY_BOOST_VERSION ${Boost_MAJOR_VERSION}.${Boost_MINOR_VERSION})

set(zmrelay_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZmRelay)
install(EXPORT ZmRelayTargets NAMESPACE ZmRelay:: DESTINATION ${zmrelay_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZmRelayConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZmRelayConfig.cmake INSTALL_DESTINATION ${zmrelay_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZmRelayConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZmRelayConfig.cmake
  ${PROJECT_BINARY_DIR}/ZmRelayConfigVersion.cmake DESTINATION ${zmrelay_cmake_dir})
# The .pc file finds the prefix from where it lies, so that `cmake --install --prefix` holds.
string(REGEX REPLACE "[^/]+" ".." ZMRELAY_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zmrelay.pc.in ${PROJECT_BINARY_DIR}/zmrelay.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zmrelay.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
