#!/usr/bin/env bash
# Resident memory of the real program at 3840x2160: idle after start, right
# after one screenshot (hotkey, drag, saved), and IDLE_WAIT seconds later
# (default 70, past the quiet period after which capture memory goes back).
# Each figure is the whole resident set and, in brackets, its anonymous and
# shared-memory part (what the program allocates, without the pages of its
# libraries, which come in as they are first used). Runs on its own Xvfb
# display with a throwaway HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${MIVRA_PROGRAM:-build/linux/mivra}"
wait_idle="${IDLE_WAIT:-70}"
dir="$(mktemp -d)"
mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run"
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "${app:-}" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir" NO_AT_BRIDGE=1 "$program" >/dev/null 2>&1 &
app=$!
rss() {
  awk '/^VmRSS/ {all = $2} /^RssAnon|^RssShmem/ {own += $2} END {printf "%.1f (%.1f)", all / 1024, own / 1024}' \
    "/proc/$app/status"
}
overlay() { xwininfo -root -tree | grep -q '"MivraOverlayWnd"'; }
sleep 10  # start-up done
start=$(rss)
xdotool key --clearmodifiers ctrl+shift+s
for _ in $(seq 200); do overlay && break; sleep 0.05; done
sleep 0.3
xdotool mousemove --sync 1000 800 mousedown 1 mousemove --sync 1500 1000 mousemove --sync 2000 1200 mouseup 1
for _ in $(seq 200); do ls "$dir/home/Documents/Mivra/"*.png >/dev/null 2>&1 && ! overlay && break; sleep 0.05; done
sleep 1
after=$(rss)
sleep "$wait_idle"
later=$(rss)
echo "RSS MB at 3840x2160: idle at start $start, right after a screenshot $after, ${wait_idle} s later $later"
