#!/usr/bin/env bash
# The programs outside the build tree. Installs a finished Linux build into a temporary prefix
# (cmake --install) and runs the installed programs from there; then makes the Debian package
# (CPack), installs it with dpkg, runs its brennolt-sim through the walk-through's first key and
# removes the package again (unless it was installed before).
#
#   scripts/package-test.sh [BUILD_DIR]      (default: build, already built)
#
# Quiet unless something fails; the closing line is "package: N passed, N failed". Exits
# non-zero when anything failed. Installing the package needs root (or sudo).
set -u
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[ "${build#/}" = "$build" ] && build=$root/$build

# dpkg-shlibdeps works out the package's dependencies.
scripts/install-deps.sh dpkg-dev || exit 1

passed=0
failed=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "package: FAILED: $what"
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ] || [ ! -x "$build/brennolt-sim" ]; then
  check "a finished build in $build" false
  finish
fi
dist=$(mktemp -d)
trap 'rm -rf "$dist"' EXIT

# programs BINDIR WORKDIR: what every installed copy must do.
programs() {
  local bin=$1 work=$2 p
  for p in brennolt brennolt-sim brennolt-image; do
    check "$bin/$p --version says \"$p $version\"" \
      test "$("$bin/$p" --version 2>/dev/null)" = "$p $version"
    check "$bin/$p --help: the usage on standard output, exit 0" \
      sh -c "'$bin/$p' --help 2>/dev/null | grep -q '^Usage: $p '"
    # brennolt and brennolt-sim name the option and point to --help; brennolt-image shows its usage.
    local refusal="^Usage: $p "
    [ "$p" != brennolt-image ] && refusal="^$p: unknown option '--frobnicate'\$"
    check "$bin/$p with an unknown argument: a refusal on standard error only, exit 2" \
      sh -c "'$bin/$p' --frobnicate >'$work/out' 2>'$work/err'; test \$? = 2 -a ! -s '$work/out' \
        && grep -q \"$refusal\" '$work/err'"
  done
  # The walk-through's first key: R with the program flash, then the diff before W.
  mkdir -p "$work/bench"
  (cd "$work/bench" && printf 'R\ny\n0\n' |
    BRENNOLT_SIM=bq9000-rom BRENNOLT_SIM_FAST=1 "$bin/brennolt-sim" >../sim.out 2>../sim.err)
  check "$bin/brennolt-sim: R saves the data flash (exit 0, Done)" \
    sh -c "test \$(stat -c %s '$work/bench/EEPROM.bin') = 8192 && grep -q 'Done' '$work/sim.out'"
  check "$bin/brennolt-sim: R saves the program flash" \
    test "$(stat -c %s "$work/bench/PROGRAM.bin" 2>/dev/null)" = 57344
  check "$bin/brennolt-image info names the images" \
    sh -c "cd '$work/bench' && '$bin/brennolt-image' info EEPROM.bin PROGRAM.bin |
      grep -c -e 'EEPROM.bin: 8192 bytes, bq9000 data flash' \
        -e 'PROGRAM.bin: 57344 bytes, bq9000 program flash' | grep -qx 2"
  cp "$work/bench/EEPROM.bin" "$work/bench/EEPROM-WR.bin"
  printf '\x42' | dd of="$work/bench/EEPROM-WR.bin" bs=1 seek=165 conv=notrunc status=none
  (cd "$work/bench" && "$bin/brennolt-image" diff EEPROM.bin EEPROM-WR.bin >../diff.out)
  echo $? >"$work/diff.code"
  check "$bin/brennolt-image diff: row 5 differs, exit 1" \
    sh -c "grep -qx 1 '$work/diff.code' && grep -qx 'row 5 at 0x40a0' '$work/diff.out' &&
      tail -n 1 '$work/diff.out' | grep -qx '1 of 256 rows differ'"
}

# installed FILE SOURCE: the installed file is the project's own.
installed() {
  check "$1 installed" cmp -s "$1" "$2"
}

# --- cmake --install into a temporary prefix.
prefix=$dist/prefix
check "cmake --install $build --prefix PREFIX" cmake --install "$build" --prefix "$prefix"
installed "$prefix/lib/udev/rules.d/70-brennolt-cp2112.rules" dist/70-brennolt-cp2112.rules
installed "$prefix/share/doc/brennolt/README.md" README.md
installed "$prefix/share/man/man1/brennolt.1" "$build/brennolt.1"
check "the manual page names the version" grep -q "brennolt $version" "$prefix/share/man/man1/brennolt.1"
if command -v groff >/dev/null 2>&1; then
  check "the manual page formats without warnings" \
    sh -c "groff -man -Tutf8 -ww -z '$prefix/share/man/man1/brennolt.1' 2>&1 | grep -q . && exit 1 || exit 0"
fi
mkdir -p "$dist/run-prefix"
programs "$prefix/bin" "$dist/run-prefix"

# --- The Debian package.
if ! (cd "$build" && cpack -G DEB -B "$dist/deb") >"$dist/cpack.log" 2>&1; then
  tail -n 30 "$dist/cpack.log"
  check "cpack -G DEB" false
  finish
fi
deb=$(ls "$dist"/deb/brennolt_"$version"_*.deb 2>/dev/null | head -n 1)
check "the package brennolt_${version}_ARCH.deb is made" test -n "$deb"
[ -n "$deb" ] || finish
check "the package depends on the hidapi runtime" \
  sh -c "dpkg-deb -f '$deb' Depends | grep -q 'libhidapi-hidraw0'"

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    check "installing the package needs root or sudo" false
    finish
  fi
fi
# One package test at a time on this machine: dpkg takes one install at a time, and another
# run must not remove the package under this one.
exec 9>/tmp/brennolt-package-test.lock
flock 9
before=$(dpkg-query -W -f='${Status}' brennolt 2>/dev/null | grep -c "install ok installed")
check "dpkg -i the package" $SUDO dpkg -i "$deb"
installed /usr/lib/udev/rules.d/70-brennolt-cp2112.rules dist/70-brennolt-cp2112.rules
installed /usr/share/doc/brennolt/README.md README.md
check "the manual page is installed" test -f /usr/share/man/man1/brennolt.1
mkdir -p "$dist/run-deb"
programs /usr/bin "$dist/run-deb"
if [ "$before" = 0 ]; then
  check "dpkg -r brennolt" $SUDO dpkg -r brennolt
  check "the package leaves nothing behind" test ! -e /usr/bin/brennolt-sim
fi
flock -u 9
finish
