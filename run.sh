#!/usr/bin/env bash
# Runs BRENNOLT on the simulated bench: installs what is missing (Debian, as root or with
# sudo), builds into build/, then starts build/brennolt-sim with this environment, so the
# bench's settings pass straight through, e.g.  BRENNOLT_SIM=bq9000-rom ./run.sh
set -u
cd "$(dirname "$0")"

scripts/install-deps.sh cmake ninja-build g++ pkg-config libhidapi-dev || exit 1

log=$(mktemp)
if ! { cmake -S . -B build -G Ninja && cmake --build build --target brennolt-sim; } >"$log" 2>&1
then
  echo "Building brennolt-sim failed:" >&2
  tail -n 40 "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

exec build/brennolt-sim
