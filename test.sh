#!/usr/bin/env bash
# Sets everything up and runs every test. The last lines are ctest's own summary; the exit code
# is non-zero when any part failed.
set -u
cd "$(dirname "$0")"

scripts/install-deps.sh cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libhidapi-dev \
  || exit 1

failed=0
quiet() {  # runs a step, showing its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The main build: everything, warnings as errors.
quiet cmake -S . -B build -G Ninja -DBRENNOLT_WERROR=ON || exit 1
quiet cmake --build build || exit 1

ctest --test-dir build -j2 --output-on-failure --timeout 300 || failed=1
exit $failed
