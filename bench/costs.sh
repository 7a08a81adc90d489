#!/usr/bin/env bash
# What each long command costs: builds brennolt-sim in release mode into build-bench-release/,
# runs every command on the simulated bench with the timing model and the virtual clock, and
# prints one table. Counts and modelled times come from the simulated bridge during each run
# (BRENNOLT_SIM_STATS); peak memory comes from the kernel (wait4). Each of these figures is a
# run with the command minus a run with key 0 alone on the same pack. The program's CPU time is
# read from its own CPU clock when it waits for the command's key and again when it waits for
# the next one (bench/measure.cpp), so it is the command's alone and never negative.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-release"
repeats=7  # runs of each session; the median CPU time is taken

"$root/scripts/install-deps.sh" cmake ninja-build g++ libcli11-dev nlohmann-json3-dev time \
  </dev/null || exit 1

log=$(mktemp)
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENNOLT_TESTS=OFF \
         -DBRENNOLT_HIDAPI=OFF &&
       cmake --build "$build" --target brennolt-sim &&
       g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic "$root/bench/measure.cpp" \
           -o "$build/bench-measure"; } </dev/null >"$log" 2>&1; then
  echo "Building the benchmark failed:" >&2
  tail -n 40 "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

sim="$build/brennolt-sim"
measure="$build/bench-measure"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One session: pack, keys (one per line), image to offer as EEPROM-WR.bin (or ""), and the
# program's arguments (a command of the command line; none for the menu).
# Leaves "<stats line> cpu_us=... command_us=... maxrss_kb=... exit=..." of each repeat in
# $work/result.
session() {
  local pack=$1 keys=$2 image=$3 dir="$work/run" i
  shift 3
  : >"$work/result"
  for ((i = 0; i < repeats; i++)); do
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    [ -n "$image" ] && cp "$image" "$dir/EEPROM-WR.bin"
    (cd "$dir" && printf '%b' "$keys" |
      env -u BRENNOLT_SIM_STATE -u BRENNOLT_SIM_FAULT BRENNOLT_SIM="$pack" BRENNOLT_SIM_FAST=1 \
        BRENNOLT_SIM_TIMING=1 BRENNOLT_SIM_STATS="$dir/stats" \
        "$measure" "$dir/usage" "$sim" "$@" >"$dir/out" 2>"$dir/err")
    if [ ! -s "$dir/stats" ] || ! grep -q ' exit=0$' "$dir/usage" 2>/dev/null; then
      echo "bench: the session '$keys' on $pack did not run through:" >&2
      tail -n 5 "$dir/out" "$dir/err" >&2
      return 1
    fi
    echo "$(cat "$dir/stats") $(cat "$dir/usage")" >>"$work/result"
  done
}

# One table row: label, pack, keys, image, arguments. A command that needs an image takes the
# EEPROM.bin its pack's R saved earlier in this run.
rows=()
row() {
  local label=$1 pack=$2 keys=$3 image=${4:-}
  shift 4 2>/dev/null || shift $#
  if [ ! -f "$work/base-$pack" ]; then
    session "$pack" '0\n' "" || exit 1
    cp "$work/result" "$work/base-$pack"
  fi
  session "$pack" "$keys" "$image" "$@" || exit 1
  [ -f "$work/run/EEPROM.bin" ] && cp "$work/run/EEPROM.bin" "$work/image-$pack.bin"
  rows+=("$label|$(tr '\n' ';' <"$work/result")|$(tr '\n' ';' <"$work/base-$pack")")
}

row "battery report 1, bq9000" bq9000 '1\n0\n'
row "R, bq8050-rom (2 KiB)" bq8050-rom 'R\n0\n'
row "R + y, bq9000-rom (64 KiB)" bq9000-rom 'R\ny\n0\n'
row "W, bq8050-rom (2 KiB)" bq8050-rom 'W\n0\n' "$work/image-bq8050-rom.bin"
row "W, bq9000-rom (8 KiB)" bq9000-rom 'W\n0\n' "$work/image-bq9000-rom.bin"
row "7, bq9000-cal (8 KiB)" bq9000-cal '7\n0\n'
# The command line reads every row until two reads agree; --single-read as the menu reads.
row "read --program, bq9000-rom" bq9000-rom '' '' read --program PROGRAM.bin
row "  the same, --single-read" bq9000-rom '' '' read --program PROGRAM.bin --single-read

printf '%s\n' "${rows[@]}" | awk -F'|' '
function field(line, name,    n, i, parts, kv) {
  n = split(line, parts, " ")
  for (i = 1; i <= n; i++) {
    split(parts[i], kv, "=")
    if (kv[1] == name) return kv[2] + 0
  }
  return 0
}
# Median of one field over the repeats of a session (";"-separated lines).
function median(runs, name,    n, i, lines, v, j, t) {
  n = split(runs, lines, ";")
  if (lines[n] == "") n--
  for (i = 1; i <= n; i++) v[i] = field(lines[i], name)
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return v[int((n + 1) / 2)]
}
function first(runs,    lines) { split(runs, lines, ";"); return lines[1] }
function per(reports, count) { return count > 0 ? sprintf("%.2f", reports / count) : "-" }
BEGIN {
  printf "%-28s %11s %11s %6s %7s %6s %7s %9s %15s %15s\n", "", "SMBus", "HID reports", \
         "USB", "wire", "waits", "pauses", "modelled", "program CPU", "peak RSS"
  printf "%-28s %11s %11s %6s %7s %6s %7s %9s %15s %15s\n", "command, pack", "reads/writes", \
         "per rd/wr", "ms", "ms", "ms", "ms", "total ms", "ms (of total)", "MB (+KiB)"
  maxRead = 0; maxWrite = 0; maxShare = -1e9; maxRss = 0; maxGrowth = -1e9
}
{
  label = $1; c = first($2); b = first($3)
  reads = field(c, "reads") - field(b, "reads")
  writes = field(c, "writes") - field(b, "writes")
  rrep = field(c, "read_reports") - field(b, "read_reports")
  wrep = field(c, "write_reports") - field(b, "write_reports")
  usb = field(c, "usb_ms") - field(b, "usb_ms")
  wire = (field(c, "wire_us") - field(b, "wire_us")) / 1000
  pause = field(c, "pause_ms") - field(b, "pause_ms")
  total = field(c, "clock_ms") - field(b, "clock_ms")
  waits = total - usb - wire - pause
  cpu = median($2, "command_us") / 1000
  rss = median($2, "maxrss_kb") / 1024
  growth = median($2, "maxrss_kb") - median($3, "maxrss_kb")
  share = total > 0 ? 100 * cpu / total : 0
  printf "%-28s %5d/%-5d %5s/%-5s %6d %7.1f %6.1f %7d %9d %6.1f (%5.2f%%) %7.1f (%+5d)\n", \
         label, reads, writes, per(rrep, reads), per(wrep, writes), usb, wire, waits, pause, \
         total, cpu, share, rss, growth
  if (reads > 0 && rrep / reads > maxRead) maxRead = rrep / reads
  if (writes > 0 && wrep / writes > maxWrite) maxWrite = wrep / writes
  if (share > maxShare) { maxShare = share; shareOf = label }
  if (rss > maxRss) maxRss = rss
  if (growth > maxGrowth) { maxGrowth = growth; growthOf = label }
}
function verdict(ok) { return ok ? "holds" : "MISSED" }
END {
  print ""
  printf "Targets (idle bus, 50 kHz as the program configures it):\n"
  printf "  HID reports per read <= 6:   %s (at most %.2f)\n", verdict(maxRead <= 6), maxRead
  printf "  HID reports per write <= 4:  %s (at most %.2f)\n", verdict(maxWrite <= 4), maxWrite
  printf "  program CPU < 1%% of total:   %s (at most %.2f%%, %s)\n", verdict(maxShare < 1), \
         maxShare, shareOf
  printf "  peak memory < 10 MB:         %s (at most %.1f MB)\n", verdict(maxRss < 10), maxRss
  printf "  no growth with image size:   %s (at most %+d KiB over key 0 alone, %s; the\n", \
         verdict(maxGrowth < 64), maxGrowth, growthOf
  printf "                               largest image handled is 64 KiB)\n"
}'

# --- The monitor: one sample's cost, a long run's misses and memory, its CPU on the real
# clock, its integration against what the bench's pack delivered, and the plot of a long log.
mon="$work/monitor"
mkdir -p "$mon"
# monitor NAME MEASURE_FILE ENV... -- ARGS...: one run of brennolt-sim monitor in $mon.
monitor() {
  local name=$1 usage=$2
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  (cd "$mon" && env -u BRENNOLT_SIM_STATE -u BRENNOLT_SIM_FAULT BRENNOLT_SIM=bq9000 "${envs[@]}" \
     /usr/bin/time -f "user=%U sys=%S maxrss_kb=%M exit=%x" -o "$usage" \
       "$sim" --json monitor "$@" >"$mon/$name.json" 2>"$mon/$name.err" </dev/null)
  if ! grep -q ' exit=0$' "$usage"; then
    echo "bench: monitor $name did not run through:" >&2
    tail -n 5 "$mon/$name.err" >&2
    exit 1
  fi
}
json() { sed -n "s/^ *\"$2\": \([-0-9.]*\).*/\1/p" "$mon/$1.json" | head -n 1; }
kv() { tr ' ' '\n' <"$1" | sed -n "s/^$2=//p"; }
cpuMs() { awk -v u="$(kv "$1" user)" -v s="$(kv "$1" sys)" 'BEGIN { printf "%d", (u + s) * 1000 }'; }

fast=(BRENNOLT_SIM_FAST=1 BRENNOLT_SIM_TIMING=1)
# One sample on the timing model: the longest of a minute's samples.
monitor sample "$mon/sample.usage" "${fast[@]}" -- --interval 1 --duration 60s
sampleMs=$(json sample sample_ms_max)
# Eight hours at 1 s on the virtual clock, beside ten minutes: misses and peak memory.
monitor short "$mon/short.usage" "${fast[@]}" BRENNOLT_SIM_LOAD=discharge:400 -- \
  --duration 10m --log short.csv
monitor long "$mon/long.usage" "${fast[@]}" BRENNOLT_SIM_LOAD=discharge:400 -- \
  --duration 8h --log long.csv
longRows=$(($(wc -l <"$mon/long.csv") - 1))
longMissed=$(sed -n 's/^ *"missed": \([0-9]*\).*/\1/p' "$mon/long.json")
rssShort=$(kv "$mon/short.usage" maxrss_kb)
rssLong=$(kv "$mon/long.usage" maxrss_kb)
# A minute at 1 Hz on the real clock: the program's CPU against the wall.
start=$(date +%s%N)
monitor real "$mon/real.usage" BRENNOLT_SIM_TIMING=1 -- --interval 1 --duration 60s
wallMs=$((($(date +%s%N) - start) / 1000000))
realCpuMs=$(cpuMs "$mon/real.usage")
# A full discharge at 2 A: what the monitor integrated against what the pack delivered.
monitor discharge "$mon/discharge.usage" "${fast[@]}" BRENNOLT_SIM_LOAD=discharge:2000 \
  BRENNOLT_SIM_STATS="$mon/discharge.stats" -- --until discharged --log discharge.csv
integrated=$(json discharge charge_mah)
delivered=$(kv "$mon/discharge.stats" delivered_mah)
# The eight-hour log plotted.
start=$(date +%s%N)
(cd "$mon" && "$sim" plot long.csv -o long.svg >/dev/null 2>&1) || { echo "bench: plot failed" >&2; exit 1; }
plotMs=$((($(date +%s%N) - start) / 1000000))
plotBytes=$(wc -c <"$mon/long.svg")

echo
awk -v sampleMs="$sampleMs" -v rows="$longRows" -v missed="$longMissed" \
    -v rssShort="$rssShort" -v rssLong="$rssLong" -v cpu="$realCpuMs" -v wall="$wallMs" \
    -v integrated="$integrated" -v delivered="$delivered" -v plotMs="$plotMs" \
    -v plotBytes="$plotBytes" '
function verdict(ok) { return ok ? "holds" : "MISSED" }
BEGIN {
  error = delivered != 0 ? 100 * (-integrated - delivered) / delivered : 100
  printf "Monitor (bq9000 pack, 50 kHz):\n"
  printf "  one sample on the timing model <= 100 ms:        %s (%d ms at most, 12 reads)\n", \
         verdict(sampleMs <= 100), sampleMs
  printf "  8 h at 1 s on the virtual clock, 0 missed:        %s (%d rows, %d missed)\n", \
         verdict(missed == 0 && rows == 28800), rows, missed
  printf "  peak memory flat over the run:                    %s (%.1f MB for 10 min, %.1f MB for 8 h)\n", \
         verdict(rssLong - rssShort < 512), rssShort / 1024, rssLong / 1024
  printf "  program CPU < 1%% of wall at 1 Hz (real clock):   %s (%d ms in %d ms, %.2f%%)\n", \
         verdict(100 * cpu / wall < 1), cpu, wall, 100 * cpu / wall
  printf "  integrated charge within 1%% of delivered:        %s (%.1f mAh against %.1f mAh, %+.3f%%)\n", \
         verdict(error < 1 && error > -1), -integrated, delivered, error
  printf "  28,800-row log plotted in < 1 s into < 2 MB:      %s (%d ms, %.0f KiB)\n", \
         verdict(plotMs < 1000 && plotBytes < 2 * 1024 * 1024), plotMs, plotBytes / 1024
}'
