#!/usr/bin/env bash
# Builds the sanitizer presets and runs the tests under them.
#
# AddressSanitizer + UndefinedBehaviorSanitizer (preset linux-asan): every
# unit test and every Linux backend test (under Xvfb). Leaks are checked in
# the unit tests only: GTK, GLib, fontconfig and WebKitGTK keep process-wide
# allocations for the life of the process, which the backend tests would
# report as leaks.
#
# ThreadSanitizer (preset linux-tsan): the unit tests of the threaded pieces
# (web server, web window dispatch and bindings, recorder, recording commands
# with their finishing tasks, settings store, FFmpeg discovery) and the
# hotkey manager's backend tests, which use Xlib only. Left out: the tests
# that run GTK or WebKitGTK, whose uninstrumented main loops and worker
# threads make ThreadSanitizer report races inside the toolkit.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in linux-asan linux-tsan; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

xvfb() { xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }
# Recent kernels randomise mappings more than ThreadSanitizer allows.
norandom() { setarch "$(uname -m)" -R "$@"; }

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1 build/linux-asan/tests/unit_tests
ASAN_OPTIONS=detect_leaks=0 xvfb build/linux-asan/tests/backend_tests

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
norandom build/linux-tsan/tests/unit_tests \
  --gtest_filter='WebServerTest.*:HttpServerTest.*:WebWindowTest.*:Bindings.*:RecorderTest.*:RecordingCommandTest.*:ConfigTest.*:FFmpegTest.*'
norandom xvfb build/linux-tsan/tests/backend_tests --gtest_filter='LinuxHotkeys.*'
echo "sanitizer runs passed"
