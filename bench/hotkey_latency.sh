#!/usr/bin/env bash
# Hotkey-to-overlay latency of the real program at 1920x1080 and 3840x2160:
# each size gets its own Xvfb display with a solid root, a throwaway HOME and
# a fresh build/linux/mivra; prints the median of PRESSES presses (default 20)
# and the first, and with IDLE=<seconds> one more press after that long idle
# (75 covers the release of the capture buffers after a quiet minute).
set -euo pipefail
cd "$(dirname "$0")/.."
program="${MIVRA_PROGRAM:-build/linux/mivra}"
bench="${BENCH:-build/linux/bench/hotkey_latency_bench}"
presses="${PRESSES:-20}"
for size in ${SIZES:-1920x1080 3840x2160}; do
  dir="$(mktemp -d)"
  mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$dir/display")"
  convert -size 16x16 xc:"#c0c0c0" "$dir/root.png"
  display -window root "$dir/root.png" || true  # sets the root, then exits with 1
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir" NO_AT_BRIDGE=1 "$program" >/dev/null 2>"${TRACE:-/dev/null}" &
  app=$!
  sleep "${STARTUP_WAIT:-2}"  # longer on a loaded machine
  "$bench" "$presses" "${IDLE:-0}" || true
  kill "$app" "$xvfb" 2>/dev/null || true
  wait "$app" "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
done
