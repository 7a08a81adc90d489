# The two programs: the same core over the real bridge or over the simulated bench.
# The program's libraries are named in link order before the bridge library, so the static
# linker sees every HidSmbus_* caller before the library that defines them.
set(BRENNOLT_PROGRAM_LIBS brennolt_app brennolt_gauge brennolt_flash brennolt_smbus brennolt_core
    brennolt_cp2112 brennolt_platform)
if(WIN32)
  add_executable(brennolt app/main.cpp platform/win/hid_win.cpp)
  target_link_libraries(brennolt PRIVATE ${BRENNOLT_PROGRAM_LIBS} hid setupapi)
elseif(BRENNOLT_HIDAPI)
  # A machine without hidapi stops here with what to do, rather than building everything but
  # brennolt.
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(HIDAPI QUIET IMPORTED_TARGET hidapi-hidraw)
    if(NOT HIDAPI_FOUND)
      pkg_check_modules(HIDAPI QUIET IMPORTED_TARGET hidapi)
    endif()
  endif()
  if(NOT HIDAPI_FOUND)
    message(FATAL_ERROR
            "hidapi was not found (pkg-config hidapi-hidraw or hidapi); brennolt needs it to open "
            "the bridge. Install it (Debian: pkg-config libhidapi-dev), or configure with "
            "-DBRENNOLT_HIDAPI=OFF to build only brennolt-sim and brennolt-image.")
  endif()
  add_library(brennolt_hid_hidapi STATIC platform/hid/hidapi_transport.cpp)
  target_include_directories(brennolt_hid_hidapi PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(brennolt_hid_hidapi PUBLIC PkgConfig::HIDAPI brennolt_platform)
  add_executable(brennolt app/main.cpp)
  target_link_libraries(brennolt PRIVATE ${BRENNOLT_PROGRAM_LIBS} brennolt_hid_hidapi)
else()
  message(STATUS "BRENNOLT_HIDAPI is OFF: brennolt (the real bridge) is not built")
endif()

add_executable(brennolt-sim app/main_sim.cpp)
target_link_libraries(brennolt-sim PRIVATE ${BRENNOLT_PROGRAM_LIBS} brennolt_sim)
