#!/usr/bin/env bash
# Installs what is missing, builds both presets and the two sanitizer builds'
# test programs, and runs every test: unit, backend, page and end-to-end tests
# natively (each backend test and each end-to-end module on virtual displays
# of its own), the unit and backend tests under the sanitizers, and the
# Windows build's tests under Wine. `ctest --preset linux -L <label>` runs one
# slice (labels: unit, backend, web, e2e, fuzz, sanitize; wine for the
# Windows build).
#
# On two cores the builds are what takes long, and most tests spend their
# time waiting on virtual displays, sound servers, Wine and the program
# itself. So each slice starts as soon as its build is done and runs beside
# the builds that follow: the native tests beside the Windows and sanitizer
# builds, the Wine tests beside the sanitizer builds, the AddressSanitizer
# tests beside the ThreadSanitizer build. Each runner writes its output to a
# log, printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
begin=$SECONDS
step() { echo "== $1: $((SECONDS - begin)) s from the start (load $(cut -d' ' -f1-3 /proc/loadavg))"; }

# What the Linux build needs first; the rest (the cross compiler, Wine, the
# browser, the test tools) installs beside that build.
scripts/install-deps.sh build
step "Packages for the build"
mkdir -p build
(scripts/install-deps.sh all && tests/web/install.sh) >build/install.log 2>&1 &
deps=$!

# One Wine prefix for every Windows test of this run, booted while the
# builds run (tests side by side must not both create it).
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/mivra-wine-XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # An installer stopped halfway leaves the package database for the next
  # run to repair: let it finish.
  wait "$deps" 2>/dev/null || true
  WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Each tree's tests run in the background, their output in build/<preset>/ctest.log.
declare -A runner=()
started() {
  runner[$1]=$!
  pids+=($!)
}

# Warnings are errors in the native builds. GCC's flow warnings
# (maybe-uninitialized, stringop-overflow) misfire on instrumented code,
# inside the standard library's own headers too, so in the sanitizer builds
# they stay warnings.
export MIVRA_WERROR=ON
scripts/build.sh linux
step "Linux build"
if ! wait "$deps"; then
  cat build/install.log
  echo "installing the packages failed" >&2
  exit 1
fi
step "All packages"
scripts/check-format.sh
(wineboot -i >/dev/null 2>&1 || true; wineserver -w || true) &
boot=$!
pids+=($boot)
# The sanitizer trees' tests run from their own presets below.
ctest --preset linux -j2 -LE sanitize >build/linux/ctest.log 2>&1 &
started linux

scripts/build.sh windows
step "Windows build"
wait $boot
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows -j2 >build/windows/ctest.log 2>&1 &
started windows

MIVRA_WERROR=OFF scripts/build.sh linux-asan
step "AddressSanitizer build"
ctest --preset linux-asan -j2 >build/linux-asan/ctest.log 2>&1 &
started linux-asan
MIVRA_WERROR=OFF scripts/build.sh linux-tsan
step "ThreadSanitizer build"
ctest --preset linux-tsan -j2 >build/linux-tsan/ctest.log 2>&1 &
started linux-tsan

status=0
for preset in linux windows linux-asan linux-tsan; do
  wait "${runner[$preset]}" || status=1
  step "$preset tests done"
done
for preset in linux windows linux-asan linux-tsan; do
  echo "== Tests of $preset"
  cat "build/$preset/ctest.log"
  # A sanitizer tree whose list came out empty would pass without testing.
  if grep -q "No tests were found" "build/$preset/ctest.log"; then
    echo "the $preset tree listed no tests" >&2
    status=1
  fi
done
step "All done"
exit $status
