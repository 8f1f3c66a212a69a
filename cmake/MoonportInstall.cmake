# Installation and packaging: `cmake --install` puts the program, the libraries and their public
# headers, the sample game, the docs and a CMake package config (find_package(Moonport), targets
# Moonport::<library>) under the prefix; `cpack -G DEB` builds a Debian package of the same.
include(CMakePackageConfigHelpers)

get_property(moonport_libraries GLOBAL PROPERTY MOONPORT_LIBRARIES)
install(TARGETS moonport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Each library's public headers keep their folders: #include "engine/core/Log.h",
# "pack/ContentBuild.h"; internal headers (moonport_headers) stay in the source tree.
install(TARGETS ${moonport_libraries}
        EXPORT MoonportTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/moonport
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/moonport
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/moonport)

# `cmake --install --strip` (and the package) also drop the debug sections of the libraries.
foreach(lib IN LISTS moonport_libraries)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/moonport/lib${lib}.a\")
  endif()")
endforeach()

# The sample game (what `moonport demo` builds and runs) and the documentation.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/moonport/sample)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

install(EXPORT MoonportTargets NAMESPACE Moonport:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Moonport)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MoonportConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/MoonportConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Moonport)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/MoonportConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MoonportConfig.cmake ${PROJECT_BINARY_DIR}/MoonportConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Moonport)

# cpack -G DEB: one package with the program, the development files and the sample. The
# libraries it links are found by dpkg-shlibdeps; the fonts are read at run time.
set(CPACK_PACKAGE_NAME moonport)
set(CPACK_PACKAGE_VENDOR "Moonport")
set(CPACK_PACKAGE_CONTACT "Moonport developers <dev@moonport.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native shell of a mobile online game: hot update, asset bundles, Lua game")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-droid-fallback")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
