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
SIZE=3840x2160
wait_idle="${IDLE_WAIT:-70}"
. bench/soak_common.sh
sleep 10  # start-up done
start=$(rss)
xdotool key --clearmodifiers ctrl+shift+s
until_true 30 mapped MivraOverlayWnd || { echo "no overlay"; exit 1; }
# The overlay takes the pointer once it is on screen; a drag that came too
# early is made again.
for _ in 1 2 3 4 5; do
  sleep 0.5
  drag 1000 800 2000 1200
  until_true 20 at_least 1 png && break
done
test "$(count png)" -ge 1 || { echo "the screenshot was not saved"; exit 1; }
until_true 30 bash -c "! xwininfo -root -tree | grep -q '\"MivraOverlayWnd\"'" || { echo "overlay stayed"; exit 1; }
sleep 1
after=$(rss)
sleep "$wait_idle"
later=$(rss)
echo "RSS MB at $SIZE: idle at start $start, right after a screenshot $after, ${wait_idle} s later $later"
