#!/usr/bin/env bash
# Browser tests of the pages: installs the pinned test driver when the lock
# file changed since the last install, then runs node's test runner. The
# pages come from serve_pages of the Linux build (scripts/build.sh linux).
set -euo pipefail
cd "$(dirname "$0")"
if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock
fi
exec node --test --test-timeout=120000 ./*.test.mjs
