#!/usr/bin/env bash
# The Windows part of the test run. Cross-builds brennolt.exe, brennolt-sim.exe and the unit
# tests with Debian's MinGW-w64 into build-win/ and runs them under Debian's Wine:
#   - every unit test program, as a Windows executable;
#   - the console shim's tests on a real console (Wine's console inside a terminal);
#   - whole sessions of brennolt-sim.exe (keys one per line on standard input) whose standard
#     output, standard error, exit code and files must be byte for byte those of the Linux build
#     for the same session, one of them through the external bridge (brennolt-sim.exe --serve
#     as the child); and brennolt.exe over the real HID stack with no bridge attached.
#
#   scripts/windows-test.sh [LINUX_BUILD_DIR]
#
# LINUX_BUILD_DIR (default: build) holds the Linux brennolt-sim the sessions are compared with.
# Quiet unless something fails; the closing line is "windows: N passed, N failed". Exits non-zero
# when anything failed or could not be built or started.
set -u
cd "$(dirname "$0")/.."
root=$PWD

linux_build=${1:-build}
linux_sim=$root/$linux_build/brennolt-sim
[ "${linux_build#/}" != "$linux_build" ] && linux_sim=$linux_build/brennolt-sim
win_build=$root/${BRENNOLT_WIN_BUILD:-build-win}
gtest_dir=$win_build/googletest

scripts/install-deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest \
  python3 libcli11-dev nlohmann-json3-dev || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "windows: FAILED: $*"
}
finish() {
  # Ends the Wine server of this run's own prefix (it lingers a few seconds otherwise).
  [ -d "${WINEPREFIX:-}" ] && timeout 30 wineserver -k >/dev/null 2>&1
  echo "windows: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
}
quiet() {  # runs a build step, showing its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# --- Cross-build. GoogleTest is built from Debian's sources for the target, once.
if [ ! -f "$gtest_dir/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  if ! quiet cmake -S /usr/src/googletest -B "$gtest_dir/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_dir/install" -Dgtest_disable_pthreads=ON ||
    ! quiet cmake --build "$gtest_dir/build" || ! quiet cmake --install "$gtest_dir/build"; then
    fail "GoogleTest cross-build"
    finish
  fi
fi
if ! quiet cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DBRENNOLT_WERROR=ON -DGTest_DIR="$gtest_dir/install/lib/cmake/GTest"; then
  fail "configure of the Windows build"
  finish
fi
tests=$(cmake --build "$win_build" --target help | sed -n 's/^\(test_[A-Za-z0-9_]*\): phony$/\1/p')
# shellcheck disable=SC2086
if ! quiet cmake --build "$win_build" --target brennolt brennolt-sim brennolt-image $tests; then
  fail "Windows build"
  finish
fi
for exe in brennolt.exe brennolt-sim.exe brennolt-image.exe; do
  if x86_64-w64-mingw32-objdump -p "$win_build/$exe" | grep -qE 'DLL Name: lib'; then
    fail "$exe needs a DLL that Windows does not have"
  fi
done

# --- Wine: a prefix of this build's own, no window, no prompts to install Mono or Gecko.
export WINEPREFIX=$win_build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if ! timeout 300 wine wineboot --init >/dev/null 2>&1 ||
  ! timeout 60 wine cmd /c exit 0 >/dev/null 2>&1; then
  fail "Wine does not start a console program here"
  finish
fi

# --- Unit tests, each program once, in its own directory as ctest would run it.
for test in $tests; do
  exe=$(find "$win_build/tests" -name "$test.exe" | head -n 1)
  [ "$test" = test_windows_console ] && continue
  log=$(mktemp)
  if (cd "$(dirname "$exe")" && timeout 300 wine "./$test.exe" --gtest_color=no) >"$log" 2>&1 &&
    grep -q '^\[  PASSED  \]' "$log"; then
    pass
  else
    fail "$test.exe under Wine"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is|Value of|Actual' "$log" | head -n 60
  fi
  rm -f "$log"
done

# The console's own tests need a console: Wine makes one from a terminal. The terminal is a
# pseudo-terminal that nobody types into, so the only keys are those the tests queue. The
# runner below: LOG COMMAND..., what COMMAND shows goes into LOG.
pty_runner='
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[2:], stdin=slave, stdout=slave, stderr=slave,
                         start_new_session=True)
os.close(slave)
with open(sys.argv[1], "wb") as log:
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        log.write(data)
sys.exit(child.wait())
'
console_exe=$(find "$win_build/tests" -name test_windows_console.exe | head -n 1)
log=$(mktemp)
if [ -n "$console_exe" ] && (cd "$(dirname "$console_exe")" &&
  TERM=xterm timeout 300 python3 -c "$pty_runner" "$log" wine ./test_windows_console.exe \
    --gtest_color=no </dev/null >/dev/null 2>&1) && grep -q 'PASSED' "$log"; then
  pass
else
  fail "test_windows_console.exe in a Wine console"
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log" | tr -d '\r' |
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is|Value of|Actual' | head -n 60
fi
rm -f "$log"

# --- Whole sessions: the same keys and bench for brennolt-sim and brennolt-sim.exe.
if [ ! -x "$linux_sim" ]; then
  fail "no Linux brennolt-sim at $linux_sim to compare the sessions with"
  finish
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run SIDE DIR KEYS VAR=VALUE... : one run of the program in DIR; its outputs go to DIR/.run/.
run() {
  local side=$1 dir=$2 keys=$3
  shift 3
  mkdir -p "$dir/.run"
  printf '%b' "$keys" >"$dir/.run/keys"
  if [ "$side" = linux ]; then
    (cd "$dir" && env BRENNOLT_SIM_FAST=1 "$@" timeout 120 "$linux_sim")
  else
    (cd "$dir" && env BRENNOLT_SIM_FAST=1 "$@" timeout 120 wine "$win_build/brennolt-sim.exe")
  fi <"$dir/.run/keys" >"$dir/.run/stdout" 2>"$dir/.run/stderr"
  echo $? >"$dir/.run/code"
}

# step NAME KEYS VAR=VALUE... : the same step on both sides, compared byte for byte.
step() {
  local name=$1 keys=$2
  shift 2
  run linux "$work/$session/linux" "$keys" "$@"
  run windows "$work/$session/windows" "$keys" "$@"
  local what differs=""
  for what in code stdout stderr; do
    if ! cmp -s "$work/$session/linux/.run/$what" "$work/$session/windows/.run/$what"; then
      differs="$differs $what"
    fi
  done
  if [ -z "$differs" ] && diff -r -x .run "$work/$session/linux" "$work/$session/windows" >/dev/null; then
    pass
  else
    fail "session $session, $name: Windows differs from Linux in${differs:- its files}"
    diff <(cat -A "$work/$session/linux/.run/stdout") \
      <(cat -A "$work/$session/windows/.run/stdout") | head -n 20
    diff -r -q -x .run "$work/$session/linux" "$work/$session/windows"
  fi
}

# expect WHAT CONDITION... : a check of the Windows side alone.
expect() {
  local what=$1
  shift
  if "$@"; then pass; else fail "session $session: $what"; fi
}

session=report
mkdir -p "$work/$session/linux" "$work/$session/windows"
step "start-up, menu, battery report, key 0" '1\n0\n' BRENNOLT_SIM=bq9000
expect "exit code 0 after key 0" grep -qx 0 "$work/$session/windows/.run/code"

session=roundtrip
mkdir -p "$work/$session/linux" "$work/$session/windows"
step "R with the program flash" 'R\ny\n0\n' BRENNOLT_SIM=bq9000-rom BRENNOLT_SIM_STATE=state
# The image to write back: the backup with rows 5 and 200 changed, so the write has work to do.
for side in linux windows; do
  dir=$work/$session/$side
  cp "$dir/EEPROM.bin" "$dir/EEPROM-WR.bin"
  printf 'BRENNOLT round trip: row five..' | dd of="$dir/EEPROM-WR.bin" bs=1 seek=160 conv=notrunc \
    status=none
  head -c 32 /dev/zero | dd of="$dir/EEPROM-WR.bin" bs=1 seek=6400 conv=notrunc status=none
done
# The walk-through's look before W: brennolt-image.exe diff shows what the Linux build shows.
for side in linux windows; do
  dir=$work/$session/$side
  if [ "$side" = linux ]; then
    (cd "$dir" && "$(dirname "$linux_sim")/brennolt-image" diff EEPROM.bin EEPROM-WR.bin)
  else
    (cd "$dir" && timeout 60 wine "$win_build/brennolt-image.exe" diff EEPROM.bin EEPROM-WR.bin)
  fi >"$dir/.run/diff" 2>&1
  echo "exit $?" >>"$dir/.run/diff"
done
expect "brennolt-image.exe diff: the text and exit code of the Linux build" \
  cmp -s "$work/$session/linux/.run/diff" "$work/$session/windows/.run/diff"
expect "brennolt-image.exe diff: 2 rows differ, exit 1" \
  test "$(tail -n 2 "$work/$session/windows/.run/diff" | tr '\n' '|')" = "2 of 256 rows differ|exit 1|"
step "W with verify" 'W\n0\n' BRENNOLT_SIM=bq9000-rom BRENNOLT_SIM_STATE=state
expect "the verify passed" grep -q 'Verifying Flashing eeprom(data) = OK!' \
  "$work/$session/windows/.run/stdout"
step "R again" 'R\nn\n0\n' BRENNOLT_SIM=bq9000-rom BRENNOLT_SIM_STATE=state
expect "the pack holds the image written" \
  cmp -s "$work/$session/windows/EEPROM-WR.bin" "$work/$session/windows/EEPROM.bin"

# --- The external bridge through cmd /c and pipes: brennolt-sim.exe over
# brennolt-sim.exe --serve gives the screens, exit code and files of the Linux build's own bench.
session=external
l=$work/$session/linux
w=$work/$session/windows
mkdir -p "$l" "$w"
serve="$(winepath -w "$win_build/brennolt-sim.exe" 2>/dev/null) --serve"
run linux "$l" 'R\ny\n0\n' BRENNOLT_SIM=bq9000-rom
run windows "$w" 'R\ny\n0\n' BRENNOLT_SIM=bq9000-rom "BRENNOLT_SIM_EXTERNAL=$serve"
expect "R through the external bridge: the Linux bench's screens, exit code and files" \
  eval 'cmp -s "$l/.run/stdout" "$w/.run/stdout" && cmp -s "$l/.run/code" "$w/.run/code" &&
        diff -r -x .run "$l" "$w" >/dev/null'
expect "the external bridge's start line names its command" \
  test "$(head -n 1 "$w/.run/stderr" | tr -d '\r')" = \
  "brennolt-sim: simulated bench, external bridge: $serve"

# --- The zip CPack makes of the Windows build: the programs, the README and the licence, no DLL.
session=zip
if quiet cpack -G ZIP --config "$win_build/CPackConfig.cmake" -B "$work/zip"; then
  zip=$(ls "$work"/zip/brennolt-*-windows-x86_64.zip 2>/dev/null | head -n 1)
  contents=$(cd "$work" && cmake -E tar tf "$zip" 2>/dev/null | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort |
    tr '\n' ' ')
  expect "the zip holds brennolt.exe, brennolt-image.exe, brennolt-sim.exe, README.md and LICENSE only (has: $contents)" \
    test "$contents" = "LICENSE README.md brennolt-image.exe brennolt-sim.exe brennolt.exe "
else
  fail "cpack -G ZIP of the Windows build"
fi

session=nobridge
mkdir -p "$work/$session/linux" "$work/$session/windows"
step "no bridge, end of input at the VID/PID prompt" '' BRENNOLT_SIM=none
# The real program over Windows HID: no CP2112 under Wine, so the same screens as the bench
# without a bridge, and nothing on standard error.
dir=$work/$session/real
mkdir -p "$dir"
(cd "$dir" && timeout 120 wine "$win_build/brennolt.exe") </dev/null >"$dir/stdout" 2>"$dir/stderr"
echo $? >"$dir/code"
expect "brennolt.exe without a bridge shows the not-found screens" \
  cmp -s "$work/$session/linux/.run/stdout" "$dir/stdout"
expect "brennolt.exe without a bridge ends with exit code 1 and no error output" \
  test "$(cat "$dir/code")" = 1 -a ! -s "$dir/stderr"

finish
