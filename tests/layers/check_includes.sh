#!/usr/bin/env bash
# Checks every #include of the program's code against the layers' arrows. Every folder shares
# one include path (the root of the tree), so the compiler alone would accept an include that
# points upwards; this check is what refuses it.
#
#   tests/layers/check_includes.sh [ROOT]      (default: the tree this script is in)
#
# Prints one line per include that breaks an arrow ("FILE:LINE: ... may not include ...") and
# exits 1 when there is any; prints nothing and exits 0 otherwise.
#
# The arrows (top to bottom):
#   app/           -> gauge/, flash/, smbus/, core/, the platform's own headers
#   gauge/, flash/ -> smbus/, core/, the platform's own headers (not each other)
#   smbus/         -> core/, the platform's own headers (hidsmbus.h: the bridge interface)
#   core/          -> the platform's own headers
#   platform/      -> platform/ only
#   sim/           -> platform/ only, and neither the bridge interface nor the bridge library
#   image/         -> core/gauge_codes.h (the image geometry), core/crc32.h (the check value the
#                     command line prints too) and the platform's own headers
# "The platform's own headers" are the files directly in platform/ (console, clock, files,
# signals, environment, child processes, hidsmbus.h); its folders (cp2112/, hid/, win/) are
# its inside. Only the entry points app/main.cpp and app/main_sim.cpp, which put a program
# together, reach the platform's inside, and main_sim.cpp the bench. Operating-system and
# hidapi headers, and tests for the system being built, belong to platform/ alone.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2

for dir in app gauge flash smbus core platform sim image; do
  [ -d "$dir" ] || { echo "check_includes: $root/$dir is missing" >&2; exit 2; }
done

find app gauge flash smbus core platform sim image -type f \( -name '*.cpp' -o -name '*.h' \) |
  LC_ALL=C sort |
  xargs awk '
# May FILE (path from the root) include the quoted header TARGET?
function allowed(file, target,    layer, top, shim) {
  layer = file; sub(/\/.*/, "", layer)
  top = target; sub(/\/.*/, "", top)
  shim = (target ~ /^platform\/[^\/]+$/)
  if (layer == "platform") return top == "platform"
  if (layer == "sim")
    return top == "sim" || (top == "platform" && target != "platform/hidsmbus.h" &&
                            target !~ /^platform\/cp2112\//)
  if (layer == "image")
    return top == "image" || target == "core/gauge_codes.h" || target == "core/crc32.h" || shim
  if (file == "app/main.cpp" && top == "platform") return 1
  if (file == "app/main_sim.cpp" && (top == "platform" || top == "sim")) return 1
  if (layer == "app")
    return top == "app" || top == "gauge" || top == "flash" || top == "smbus" ||
           top == "core" || shim
  if (layer == "gauge") return top == "gauge" || top == "smbus" || top == "core" || shim
  if (layer == "flash") return top == "flash" || top == "smbus" || top == "core" || shim
  if (layer == "smbus") return top == "smbus" || top == "core" || shim
  if (layer == "core") return top == "core" || shim
  return 0
}
function fail(what) {
  printf "%s:%d: %s\n", FILENAME, FNR, what
  bad++
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  target = $0
  sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
  if (target !~ /\//) fail("includes \"" target "\": a header of the program is named by its path from the root")
  else if (!allowed(FILENAME, target)) fail("may not include \"" target "\"")
  next
}
/^[ \t]*#[ \t]*include[ \t]*</ {
  target = $0
  sub(/^[^<]*</, "", target); sub(/>.*/, "", target)
  if (FILENAME !~ /^platform\//) {
    if (target ~ /^hidapi/ || target ~ /^(windows|hidsdi|setupapi|io|conio|unistd|termios|fcntl|poll|signal|pthread|dirent|dlfcn)\.h$/ ||
        target ~ /^(sys\/|winsock|libusb)/)
      fail("may not include the system header <" target "> (it belongs to platform/)")
  } else if (target ~ /^hidapi/ && FILENAME !~ /^platform\/hid\//) {
    fail("may not include <" target "> (hidapi is platform/hid/ only)")
  }
  next
}
/^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t].*(_WIN32|_MSC_VER|__linux__|__APPLE__|__unix__)/ {
  if (FILENAME !~ /^platform\//) fail("tests for the operating system, which only platform/ may do")
}
END { exit bad > 0 }
' || exit 1
