# The two header-only libraries of the command line: CLI11 (options) and nlohmann::json (JSON
# output), both from Debian's packages (libcli11-dev, nlohmann-json3-dev), which the project's
# scripts install. Missing either is a configure error, never a program silently left out.
#
# A cross-build cannot take the host's /usr/include as an include path (its C library headers
# would shadow the target's), so there the two header folders alone are linked into the build
# directory and used from there.
set(BRENNOLT_HEADER_HINT "install Debian's libcli11-dev and nlohmann-json3-dev \
(scripts/install-deps.sh, called by test.sh and run.sh, does it)")

if(CMAKE_CROSSCOMPILING)
  set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_headers})
  foreach(probe "CLI/CLI.hpp" "nlohmann/json.hpp")
    get_filename_component(folder ${probe} DIRECTORY)
    find_path(found_${folder} ${probe} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT found_${folder})
      message(FATAL_ERROR "${probe} not found: ${BRENNOLT_HEADER_HINT}")
    endif()
    file(CREATE_LINK ${found_${folder}}/${folder} ${host_headers}/${folder} SYMBOLIC)
  endforeach()
  add_library(brennolt_cli11 INTERFACE)
  target_include_directories(brennolt_cli11 SYSTEM INTERFACE ${host_headers})
  add_library(brennolt_json INTERFACE)
  target_include_directories(brennolt_json SYSTEM INTERFACE ${host_headers})
else()
  find_package(CLI11 CONFIG QUIET)
  find_package(nlohmann_json 3.10 CONFIG QUIET)
  if(NOT CLI11_FOUND OR NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "CLI11 or nlohmann_json not found: ${BRENNOLT_HEADER_HINT}")
  endif()
  add_library(brennolt_cli11 INTERFACE)
  target_link_libraries(brennolt_cli11 INTERFACE CLI11::CLI11)
  add_library(brennolt_json INTERFACE)
  target_link_libraries(brennolt_json INTERFACE nlohmann_json::nlohmann_json)
endif()
