#!/usr/bin/env bash
# Records one session of the simulated bench as a replay test: tests/trace/data/NAME.trace (the
# bridge library's trace), NAME.keys (the keys, one per line) and NAME.screen (standard output).
# The session runs in a temporary directory with the virtual clock and only the settings given.
#   scripts/record-trace.sh NAME 'KEYS' [NAME=VALUE...]
#   scripts/record-trace.sh bq8030-rom-read 'R\n0\n' BRENNOLT_SIM=bq8030-rom
# KEYS is a printf format ('\n' between keys). Needs build/brennolt-sim.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
name=$1
keys=$2
shift 2
sim=$root/build/brennolt-sim
data=$root/tests/trace/data
[ -x "$sim" ] || { echo "record-trace: build $sim first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "$keys" >"$data/$name.keys"
(cd "$work" &&
 env -i PATH=/usr/bin:/bin BRENNOLT_SIM_FAST=1 "$@" BRENNOLT_TRACE="$work/session.trace" \
   "$sim" <"$data/$name.keys" >"$data/$name.screen" 2>/dev/null) || true
mv "$work/session.trace" "$data/$name.trace"
echo "recorded $data/$name.{trace,keys,screen}: $(grep -vc '^#' "$data/$name.trace") reports"
