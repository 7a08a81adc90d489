#!/usr/bin/env bash
# The programs outside the build tree. Makes a release build of the three programs (hardened
# as a package is), installs it into a temporary prefix (cmake --install) and runs the installed
# programs from there; then makes the Debian package (CPack), checks its contents, its hardening
# and what lintian says of it, installs it with dpkg, runs its brennolt-sim through the
# walk-through's first key and removes the package again (unless it was installed before).
#
#   scripts/package-test.sh [BUILD_DIR]      (default: build-package, configured and built here)
#
# Quiet unless something fails; the closing line is "package: N passed, N failed". Exits
# non-zero when anything failed. Installing the package needs root (or sudo).
set -u
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-package}
[ "${build#/}" = "$build" ] && build=$root/$build

# dpkg-shlibdeps works out the package's dependencies; lintian judges the package; groff formats
# the manual pages; readelf (binutils) shows the hardening.
scripts/install-deps.sh cmake ninja-build g++ pkg-config libhidapi-dev libcli11-dev \
  nlohmann-json3-dev dpkg-dev lintian groff-base binutils || exit 1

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

dist=$(mktemp -d)
trap 'rm -rf "$dist"' EXIT

# The release build a package is made from, as the README makes it. (Not with warnings as
# errors: at -O3 GCC 12 warns of overlaps inside libstdc++'s own string code that cannot happen.)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENNOLT_TESTS=OFF \
         -DBRENNOLT_WERROR=OFF &&
       cmake --build "$build" --target brennolt brennolt-sim brennolt-image; } \
     >"$dist/build.log" 2>&1; then
  tail -n 40 "$dist/build.log"
  check "the release build in $build" false
  finish
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# programs BINDIR WORKDIR: what every installed copy must do.
programs() {
  local bin=$1 work=$2 p
  for p in brennolt brennolt-sim brennolt-image; do
    check "$bin/$p --version says \"$p $version\"" \
      test "$("$bin/$p" --version 2>/dev/null)" = "$p $version"
    check "$bin/$p --help: the usage on standard output, exit 0" \
      sh -c "'$bin/$p' --help 2>/dev/null | grep -q '^Usage: $p '"
    # Each names the option and points to --help.
    local refusal="^$p: unknown option '--frobnicate'\$"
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
installed "$prefix/share/doc/brennolt/LICENSE" LICENSE
for page in brennolt brennolt-sim brennolt-image; do
  man=$prefix/share/man/man1/$page.1
  installed "$man" "$build/$page.1"
  check "$page.1 names the version" grep -q "brennolt $version" "$man"
  check "$page.1 formats without warnings" \
    sh -c "groff -man -Tutf8 -ww -z '$man' 2>&1 | grep -q . && exit 1 || exit 0"
done
check "brennolt-sim.1 covers --serve" grep -q '^\.B \\-\\-serve$' "$prefix/share/man/man1/brennolt-sim.1"
check "brennolt-sim.1 covers BRENNOLT_SIM_EXTERNAL" \
  grep -q '^\.BI BRENNOLT_SIM_EXTERNAL= COMMAND$' "$prefix/share/man/man1/brennolt-sim.1"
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

# What is in it: the doc folder as Debian wants it, the manual pages compressed.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$dist/contents"
for file in /usr/share/doc/brennolt/copyright /usr/share/doc/brennolt/changelog.gz \
  /usr/share/doc/brennolt/LICENSE /usr/share/doc/brennolt/README.md \
  /usr/share/man/man1/brennolt.1.gz /usr/share/man/man1/brennolt-sim.1.gz \
  /usr/share/man/man1/brennolt-image.1.gz; do
  check "the package holds $file" grep -qx "$file" "$dist/contents"
done
check "the package holds no uncompressed manual page" \
  sh -c "! grep -q '/man1/.*\.1\$' '$dist/contents'"
dpkg-deb -x "$deb" "$dist/unpacked"
check "the package's changelog names the version" \
  sh -c "gzip -dc '$dist/unpacked/usr/share/doc/brennolt/changelog.gz' | head -n 1 |
    grep -q '^brennolt ($version) '"

# Hardened as Debian builds packages: full RELRO (a RELRO segment and immediate binding),
# the stack protector and fortified libc calls.
for p in brennolt brennolt-sim brennolt-image; do
  bin=$dist/unpacked/usr/bin/$p
  check "$p: RELRO" sh -c "readelf -lW '$bin' | grep -q GNU_RELRO"
  check "$p: BIND_NOW" sh -c "readelf -dW '$bin' | grep -qE 'BIND_NOW|FLAGS_1.*NOW'"
  check "$p: stack protector" sh -c "readelf --dyn-syms -W '$bin' | grep -q __stack_chk_fail"
  check "$p: fortified calls" sh -c "readelf --dyn-syms -W '$bin' | grep -qE '__[a-z_]+_chk@'"
done

# lintian: no error, and every warning it still gives is named in the README with its reason.
# (It warns when run as root; that line is no tag.)
lintian --tag-display-limit 0 "$deb" >"$dist/lintian" 2>/dev/null
check "lintian reports no error ($(grep -c '^E:' "$dist/lintian") found)" \
  sh -c "! grep -q '^E:' '$dist/lintian'"
for tag in $(sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' "$dist/lintian" | sort -u); do
  check "lintian's warning $tag is named in the README" grep -q "\`$tag\`" README.md
done
[ "$failed" -eq 0 ] || grep '^[EW]:' "$dist/lintian"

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
installed /usr/share/doc/brennolt/LICENSE LICENSE
check "the manual pages are installed" test -f /usr/share/man/man1/brennolt.1.gz \
  -a -f /usr/share/man/man1/brennolt-sim.1.gz -a -f /usr/share/man/man1/brennolt-image.1.gz
mkdir -p "$dist/run-deb"
programs /usr/bin "$dist/run-deb"
if [ "$before" = 0 ]; then
  check "dpkg -r brennolt" $SUDO dpkg -r brennolt
  check "the package leaves nothing behind" test ! -e /usr/bin/brennolt-sim
fi
flock -u 9
finish
