#!/usr/bin/env bash
# Browser tests of the pages on their own: installs the test driver, then runs
# node's test runner. The pages come from serve_pages of the Linux build
# (scripts/build.sh linux). scripts/test.sh runs them through ctest instead.
set -euo pipefail
cd "$(dirname "$0")"
./install.sh
exec node --test --test-timeout=120000 ./*.test.mjs
