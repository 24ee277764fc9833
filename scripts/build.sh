#!/usr/bin/env bash
# Configures and builds one preset: linux (default), windows, or one of the
# sanitizer builds linux-asan and linux-tsan (their test programs only).
# MIVRA_WERROR=ON (as scripts/test.sh sets it) turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-linux}
werror=${MIVRA_WERROR:-OFF}
cache="build/$preset/CMakeCache.txt"
if [ ! -f "build/$preset/build.ninja" ] || ! grep -q "^MIVRA_WERROR:BOOL=$werror\$" "$cache" 2>/dev/null; then
  cmake --preset "$preset" -DMIVRA_WERROR="$werror" >/dev/null
fi
cmake --build --preset "$preset"
