#!/usr/bin/env bash
# Runs BRENNOLT on the simulated bench: installs what is missing (Debian, as root or with
# sudo), builds the three programs into build/, then starts build/brennolt-sim in the current
# directory (where its image files go) with this environment and these arguments, so the
# bench's settings and the program's options pass straight through:
#   BRENNOLT_SIM=bq9000-rom ./run.sh
#   ./run.sh --help
set -u
root=$(cd "$(dirname "$0")" && pwd)
build=$root/build

# Nothing before the program may take from standard input: the keys are the program's. What
# this script says goes to standard error, so standard output is the program's alone.
"$root/scripts/install-deps.sh" cmake ninja-build g++ pkg-config libhidapi-dev libgtest-dev \
  libgmock-dev libcli11-dev nlohmann-json3-dev libpng-dev </dev/null || exit 1

log=$(mktemp)
trap 'rm -f "$log"' EXIT
programs=(brennolt brennolt-sim brennolt-image)
if [ ! -f "$build/build.ninja" ] ||
  ! ninja -C "$build" -n "${programs[@]}" 2>/dev/null | grep -q '^ninja: no work to do'; then
  if [ -x "$build/brennolt-sim" ]; then
    echo "run.sh: bringing ${programs[*]} in build/ up to date..." >&2
  else
    echo "run.sh: building ${programs[*]} into build/ (the first build takes a minute or two)..." >&2
  fi
fi
if ! { cmake -S "$root" -B "$build" -G Ninja &&
       cmake --build "$build" --target "${programs[@]}"; } </dev/null >"$log" 2>&1; then
  echo "run.sh: building the programs failed:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT

exec "$build/brennolt-sim" "$@"
