#!/usr/bin/env bash
# Runs the chaos campaign with any number of seeded sessions: the built brennolt-sim behind a
# bridge and bus that misbehave on purpose (BRENNOLT_SIM_FAULT=chaos=SEED:PERMILLE), each
# session checked against the invariants in tests/chaos/chaos_test.cpp.
#   scripts/chaos.sh N [FIRST]     N sessions from seed FIRST (default 1)
# A failing session is printed with its seed and settings, to be run by hand with
# build/brennolt-sim and kept as a fixed case in the test. Needs a build in build/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
cmake --build "$root/build" --target brennolt-sim test_chaos >/dev/null
cd "$root/build/tests/chaos"
BRENNOLT_CHAOS_SESSIONS=$1 BRENNOLT_CHAOS_FIRST=${2:-1} ./test_chaos --gtest_filter='Shards/*' |
  grep -E '^chaos:|Failure|seed [0-9]+:|^  |^\[  (PASSED|FAILED)' || true
