#!/usr/bin/env bash
# The include check against a copy of the tree with one wrong include (or operating-system
# test) added at a time: each must be refused, naming the file and line, and the copy as it is
# must pass.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(cd "$here/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in app gauge flash smbus core platform sim image; do
  cp -r "$root/$dir" "$work/$dir" || exit 1
done

failed=0
if ! out=$("$here/check_includes.sh" "$work"); then
  echo "the tree as it is was refused: $out"
  failed=1
fi

# FILE|LINE TO ADD: each breaks one arrow.
cases=(
  'gauge/reset.cpp|#include "app/menu.h"'
  'gauge/reset.cpp|#include "flash/image_file.h"'
  'flash/image_file.cpp|#include "gauge/reset.h"'
  'smbus/transactions.cpp|#include "gauge/reset.h"'
  'core/screen.cpp|#include "smbus/link.h"'
  'core/screen.h|#  include "app/menu.h"'
  'sim/bench_bus.cpp|#include "core/session.h"'
  'sim/bench_bus.cpp|#include "platform/hidsmbus.h"'
  'sim/bench_bus.cpp|#include "platform/cp2112/cp2112_reports.h"'
  'platform/clock.cpp|#include "core/screen.h"'
  'platform/cp2112/cp2112_reports.cpp|#include "sim/bench_bus.h"'
  'app/menu.cpp|#include "sim/bench_bus.h"'
  'app/main.cpp|#include "sim/bench_bus.h"'
  'app/menu.cpp|#include "platform/cp2112/cp2112_reports.h"'
  'image/image_tool.cpp|#include "core/screen.h"'
  'gauge/reset.cpp|#include "reset.h"'
  'core/screen.cpp|#include <unistd.h>'
  'smbus/transactions.cpp|#include <sys/stat.h>'
  'app/menu.cpp|#include <hidapi.h>'
  'platform/cp2112/cp2112_reports.cpp|#include <hidapi.h>'
  'gauge/reset.cpp|#ifdef _WIN32'
  'flash/image_file.cpp|#if defined(__linux__)'
)
for c in "${cases[@]}"; do
  file=${c%%|*}
  line=${c#*|}
  cp "$work/$file" "$work/saved"
  { printf '%s\n' "$line"; cat "$work/saved"; } >"$work/$file"
  out=$("$here/check_includes.sh" "$work")
  code=$?
  if [ "$code" -ne 1 ] || ! grep -q "^$file:1: " <<<"$out"; then
    echo "not refused (exit $code): '$line' in $file: $out"
    failed=1
  fi
  cp "$work/saved" "$work/$file"
done
exit $failed
