# cmake --install BUILD --prefix P, and the packages CPack makes from it: a Debian package from
# the Linux build, a zip from the Windows build.
include(GNUInstallDirs)

set(BRENNOLT_INSTALLED_PROGRAMS)
foreach(program brennolt brennolt-sim brennolt-image)
  if(TARGET ${program})
    list(APPEND BRENNOLT_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

if(WIN32)
  # A zip to unpack anywhere: the programs (linked statically, no DLL), the README and the
  # licence, side by side.
  install(TARGETS ${BRENNOLT_INSTALLED_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(TARGETS ${BRENNOLT_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(page brennolt brennolt-sim brennolt-image)
    configure_file(dist/${page}.1.in ${PROJECT_BINARY_DIR}/${page}.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Where udev looks for the rules that packages ship (under /usr for the Debian package).
    install(FILES dist/70-brennolt-cp2112.rules DESTINATION lib/udev/rules.d)
  endif()
endif()

set(CPACK_PACKAGE_NAME brennolt)
set(CPACK_PACKAGE_VENDOR "BRENNOLT")
set(CPACK_PACKAGE_CONTACT "BRENNOLT maintainers <maintainers@brennolt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "service tool for TI smart-battery gas gauges behind a CP2112 USB-to-SMBus bridge")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Battery report, data-flash backup, write with verify and erase for TI bq9000,\n"
       "bq8030 and bq8050 gas gauges through a Silicon Labs CP2112 bridge (brennolt),\n"
       "the same program on a simulated bench (brennolt-sim), and a tool that shows\n"
       "and compares image files (brennolt-image).")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # Dependencies from the shared libraries the programs link: the C and C++ runtimes and the
  # hidapi runtime (libhidapi-hidraw0) that brennolt opens the bridge with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What a Debian package carries beyond the install tree: the copyright file and the changelog
  # in the doc folder, the manual pages compressed (dist/debian-package.cmake does it in
  # CPack's staging tree, after the install and before the package is made).
  configure_file(dist/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  set(CPACK_BRENNOLT_DEB_COPYRIGHT ${PROJECT_SOURCE_DIR}/dist/copyright)
  set(CPACK_BRENNOLT_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
  set(CPACK_BRENNOLT_DEB_DOCDIR share/doc/brennolt)
  set(CPACK_BRENNOLT_DEB_MANDIR ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_BRENNOLT_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/debian-package.cmake)
endif()
include(CPack)
