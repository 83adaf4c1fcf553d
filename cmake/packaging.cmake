# cpack -G DEB (from the build folder): a Debian package of the tool, its
# manual page and the plot script. Another executable goes into the package by
# installing it with COMPONENT tool.
set(CPACK_PACKAGE_NAME bandlvl)
set(CPACK_PACKAGE_VENDOR "bandlvl developers")
set(CPACK_PACKAGE_CONTACT "bandlvl developers <bandlvl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "band energy ratios, segmental SNR and log-spectral distance of a processed signal")
set(CPACK_PACKAGE_DESCRIPTION
  "bandlvl compares a reference signal with a processed one, frame by frame, and appends one
report to a results file: the energy ratio Out/In of every frequency band, or the
energy-weighted segmental SNR and two log-spectral distances.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package holds the tool component only, not the library and headers.
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The shared libraries' packages come from dpkg-shlibdeps (libc6, libstdc++6,
# libsndfile1, libfftw3-double3); the plot script needs Python and matplotlib.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib")
include(CPack)
