#!/usr/bin/env bash
# Configures and builds one preset: linux (default) or windows.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-linux}
if [ ! -f "build/$preset/build.ninja" ]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset"
