# The development component: the library that the public headers describe
# (include/bandlvl/), its static rooms, a CMake package (find_package(bandlvl),
# target bandlvl::bandlvl) and a pkg-config file (bandlvl.pc). The command
# line, the corpus tool and the report formatting are not part of it.
include(CMakePackageConfigHelpers)

set(bandlvl_installed_rooms base dsp measures analysis files)
set(bandlvl_installed_targets bandlvl_library bandlvl_ieee_fp_semantics)
foreach(room IN LISTS bandlvl_installed_rooms)
  list(APPEND bandlvl_installed_targets bandlvl_${room})
endforeach()
set_target_properties(bandlvl_library PROPERTIES EXPORT_NAME bandlvl)
install(TARGETS ${bandlvl_installed_targets} EXPORT bandlvl_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# corpus.h is the corpus runner's, for the front ends built here (the Python
# module): its room is not installed.
install(DIRECTORY include/bandlvl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
        PATTERN corpus.h EXCLUDE)

set(bandlvl_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/bandlvl)
install(EXPORT bandlvl_targets NAMESPACE bandlvl:: FILE bandlvl-targets.cmake DESTINATION ${bandlvl_cmake_dir}
        COMPONENT development)
configure_package_config_file(cmake/bandlvl-config.cmake.in ${PROJECT_BINARY_DIR}/bandlvl-config.cmake
                              INSTALL_DESTINATION ${bandlvl_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bandlvl-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bandlvl-config.cmake ${PROJECT_BINARY_DIR}/bandlvl-config-version.cmake
        DESTINATION ${bandlvl_cmake_dir} COMPONENT development)

# bandlvl.pc finds its prefix from where it lies, so that the tree can be
# installed under any prefix (cmake --install --prefix).
file(RELATIVE_PATH bandlvl_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(bandlvl_pc_requires fftw3)
set(bandlvl_pc_cflags "-DBANDLVL_WITH_SNDFILE=0")
if(BANDLVL_WITH_SNDFILE)
  set(bandlvl_pc_requires "fftw3 sndfile")
  set(bandlvl_pc_cflags "-DBANDLVL_WITH_SNDFILE=1")
endif()
if(BANDLVL_LITERAL_MATH)
  string(APPEND bandlvl_pc_cflags " -DBANDLVL_LITERAL_MATH")
endif()
set(bandlvl_pc_libs "")
foreach(room files analysis measures dsp base)
  string(APPEND bandlvl_pc_libs " -lbandlvl_${room}")
endforeach()
configure_file(cmake/bandlvl.pc.in ${PROJECT_BINARY_DIR}/bandlvl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bandlvl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
