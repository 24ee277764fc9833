#!/usr/bin/env bash
# Installs what is missing, builds both presets and the two sanitizer builds'
# test programs, and runs every test: unit, backend, page and end-to-end tests
# natively (each backend test and each end-to-end module on virtual displays
# of its own), the unit and backend tests under the sanitizers, and the
# Windows build's tests under Wine. The native tree's runner takes in the
# sanitizer builds' tests, so one ctest schedules them with the native ones
# on both cores; the Wine tests, mostly waiting, run beside the sanitizer
# builds and the native tests. `ctest --preset linux -L <label>` runs one
# slice (labels: unit, backend, web, e2e, fuzz, sanitize; wine for the
# Windows build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
tests/web/install.sh
scripts/check-format.sh

# One Wine prefix for every Windows test of this run, booted while the
# builds run (tests side by side must not both create it).
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/mivra-wine-XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
(wineboot -i >/dev/null 2>&1 || true; wineserver -w || true) &
boot=$!

export MIVRA_WERROR=ON
start=$SECONDS
scripts/build.sh linux
scripts/build.sh windows
echo "== Builds: $((SECONDS - start)) s"
wait $boot

tests=$SECONDS
status=0
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows -j2 >build/windows/ctest.log 2>&1 &
wine=$!
start=$SECONDS
# Warnings are errors in the native builds above. GCC's flow warnings
# (maybe-uninitialized, stringop-overflow) misfire on instrumented code,
# inside the standard library's own headers too, so here they stay warnings.
MIVRA_WERROR=OFF scripts/build.sh linux-asan
MIVRA_WERROR=OFF scripts/build.sh linux-tsan
echo "== Sanitizer builds: $((SECONDS - start)) s"
# The native tree takes the sanitizer trees' tests in only where they exist;
# make sure they are there rather than pass without them.
listed=$(ctest --preset linux -N -L sanitize)
for preset in linux-asan linux-tsan; do
  if ! grep -q "${preset#linux-}\." <<<"$listed"; then
    echo "the $preset tests are missing from the native tree's list" >&2
    exit 1
  fi
done

start=$SECONDS
echo "== Linux: unit, backend, page, end-to-end and sanitizer tests"
ctest --preset linux -j2 || status=1
echo "== Linux tests: $((SECONDS - start)) s"
wait $wine || status=1
echo "== Windows build under Wine"
cat build/windows/ctest.log
echo "== All tests: $((SECONDS - tests)) s"
exit $status
