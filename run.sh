#!/usr/bin/env bash
# Runs BRENNOLT on the simulated bench: installs what is missing (Debian, as root or with
# sudo), builds into build/, then starts build/brennolt-sim in the current directory (where
# its image files go) with this environment, so the bench's settings pass straight through:
#   BRENNOLT_SIM=bq9000-rom ./run.sh
set -u
root=$(cd "$(dirname "$0")" && pwd)

# Nothing before the program may take from standard input: the keys are the program's.
"$root/scripts/install-deps.sh" cmake ninja-build g++ pkg-config libhidapi-dev libgtest-dev \
  libgmock-dev libcli11-dev nlohmann-json3-dev </dev/null || exit 1

log=$(mktemp)
if ! { cmake -S "$root" -B "$root/build" -G Ninja &&
       cmake --build "$root/build" --target brennolt-sim; } </dev/null >"$log" 2>&1; then
  echo "Building brennolt-sim failed:" >&2
  tail -n 40 "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

exec "$root/build/brennolt-sim"
