#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: unit and
# backend tests natively under a virtual display, the Windows build's tests
# under Wine, and the end-to-end tests of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

scripts/build.sh linux
scripts/build.sh windows

status=0
echo "== Linux: unit and backend tests"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset linux -j2 || status=1
echo "== Windows build under Wine"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/mivra-wine-XXXXXX")"
export WINEPREFIX
# Made once here: tests running side by side must not both create it.
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows -j2 || status=1
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
unset WINEPREFIX
echo "== Page tests"
tests/web/run.sh || status=1
echo "== End-to-end tests"
tests/e2e/run.sh || status=1
exit $status
