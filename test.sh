#!/usr/bin/env bash
# Sets everything up and runs every test: the main build (warnings as errors), the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, bounded fuzz runs, the Windows
# build under Wine, and the install and Debian package. Each part prints a line or two; the last lines are ctest's own summary of the
# main suite. The exit code is non-zero when any part failed.
set -u
cd "$(dirname "$0")"

scripts/install-deps.sh cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libhidapi-dev \
  libcli11-dev nlohmann-json3-dev libpng-dev librsvg2-bin libxml2-utils || exit 1

failed=0
quiet() {  # runs a step, showing its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    tail -n 80 "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The main build: everything, warnings as errors.
quiet cmake -S . -B build -G Ninja -DBRENNOLT_WERROR=ON || exit 1
quiet cmake --build build || exit 1

# The sanitizer build: unit, library and end-to-end tests (the fault matrix runs in the main build).
if quiet cmake -S . -B build-asan -G Ninja -DBRENNOLT_WERROR=ON -DBRENNOLT_SANITIZE=ON \
     -DCMAKE_BUILD_TYPE=Debug && quiet cmake --build build-asan; then
  if quiet ctest --test-dir build-asan -j2 --output-on-failure --timeout 300 -E '^Bench/FaultMatrix\.'; then
    echo "sanitizers: all tests passed"
  else
    echo "sanitizers: FAILED"
    failed=1
  fi
else
  echo "sanitizers: build FAILED"
  failed=1
fi

scripts/fuzz.sh || failed=1
scripts/windows-test.sh build || failed=1
scripts/package-test.sh || failed=1

ctest --test-dir build -j2 --output-on-failure --timeout 300 || failed=1
exit $failed
