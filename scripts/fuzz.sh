#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan in build-fuzz and
# runs each one for a bounded time from its seed corpus in tests/fuzz/corpus/<target>.
# Prints one line per target (executions and result); exits non-zero when a target crashed,
# broke one of its checks, ran out of time or memory on one input, or did not build.
# BRENNOLT_FUZZ_SECONDS sets the time per target (default 8).
set -u
cd "$(dirname "$0")/.."

seconds=${BRENNOLT_FUZZ_SECONDS:-8}
dir=build-fuzz
targets=(reports bridge screens input image external)
# Longest input per target: the input target replays whole sessions, so keep them short.
declare -A max_len=([reports]=128 [bridge]=2048 [screens]=4096 [input]=256 [image]=8200 [external]=2048)

scripts/install-deps.sh clang libclang-rt-14-dev cmake ninja-build pkg-config libhidapi-dev \
  libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libpng-dev \
  || exit 1

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! CXX=clang++ cmake -S . -B "$dir" -G Ninja -DBRENNOLT_FUZZ=ON -DBRENNOLT_SANITIZE=ON \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
       >"$log" 2>&1; then
  cat "$log"
  echo "fuzz: configuring $dir failed"
  exit 1
fi

built=()
for t in "${targets[@]}"; do
  # A target whose code has not landed is not defined in the build.
  if ! ninja -C "$dir" -t targets all 2>/dev/null | grep -q "^fuzz_$t:"; then
    echo "fuzz_$t: not built (its code is not in the tree)"
    continue
  fi
  built+=("fuzz_$t")
done
if [ ${#built[@]} -gt 0 ] && ! cmake --build "$dir" --target "${built[@]}" >"$log" 2>&1; then
  cat "$log"
  echo "fuzz: building the targets failed"
  exit 1
fi

failed=0
for target in "${built[@]}"; do
  t=${target#fuzz_}
  # Absolute paths: a target may move into a scratch directory of its own.
  work="$PWD/$dir/corpus/$t"
  artifacts="$PWD/$dir/artifacts"
  mkdir -p "$work" "$artifacts"
  "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$work" "$PWD/tests/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "$target: ${runs:-0} executions, no finding"
  else
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz invariant|ALARM|.*runtime error)' "$log" | head -n 5
    echo "$target: ${runs:-0} executions, FAILED (rc $rc) ${artifact:+reproducer $artifact}"
  fi
done
exit $failed
