#!/usr/bin/env bash
# Builds the sanitizer presets and runs their tests on their own (the test
# command runs the same tests, label sanitize, beside the native ones):
#
# linux-asan, AddressSanitizer with UndefinedBehaviorSanitizer: every unit
# test and every Linux backend test, each backend test on a virtual display
# of its own. Leaks are checked in the unit tests.
#
# linux-tsan, ThreadSanitizer: the unit tests of the threaded pieces and the
# hotkey manager's backend tests. tests/CMakeLists.txt lists them and what is
# left out; tests/sanitizers holds the run-time settings and suppressions.
#
# Warnings stay warnings (MIVRA_WERROR), as in the test command: GCC's flow
# warnings misfire on instrumented code.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in linux-asan linux-tsan; do
  MIVRA_WERROR=OFF scripts/build.sh "$preset"
done
status=0
for preset in linux-asan linux-tsan; do
  echo "== $preset"
  ctest --preset "$preset" -j2 || status=1
done
[ $status -eq 0 ] && echo "sanitizer runs passed"
exit $status
