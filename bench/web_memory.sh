#!/usr/bin/env bash
# The program's own memory (anonymous and shared-memory resident pages of the
# tray process, from /proc/<pid>/status) around one web window at 3840x2160:
# idle after start, with the results window of one screenshot open, and
# CLOSED_WAIT seconds (default 90) after that window was closed. Web windows
# are shown by the web host process, which ends a while after its last
# window closed; the program's figure must come back to within 20 MB of its
# idle one. Also prints the whole resident set of both processes. Runs on its
# own Xvfb display with a throwaway HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=3840x2160
closed_wait="${CLOSED_WAIT:-90}"
. bench/soak_common.sh
own() { awk '/^RssAnon|^RssShmem/ {own += $2} END {printf "%.1f", own / 1024}' "/proc/$1/status"; }
all() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
host() { pgrep -P "$app" -f -- '--web-host' || true; }
results_window() { # id of the shown results window
  local id
  for id in $(xwininfo -root -tree | awk '/"Редактор": \("mivra"/ {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && { echo "$id"; return 0; }
  done
  return 1
}
results_window_gone() { ! results_window >/dev/null; }
sleep 10  # start-up done
idle=$(own "$app")
idle_all=$(all "$app")
xdotool key --clearmodifiers ctrl+shift+s
until_true 30 mapped MivraOverlayWnd || { echo "no overlay"; exit 1; }
for _ in 1 2 3 4 5; do
  sleep 0.5
  drag 1000 800 2000 1200
  until_true 20 at_least 1 png && break
done
until_true 30 results_window >/dev/null || { echo "no results window"; exit 1; }
sleep 5  # the page has loaded the picture
window=$(results_window)
h=$(host)
open_own=$(own "$app")
open_all=$(all "$app")
host_all=$([[ -n "$h" ]] && all "$h" || echo "-")
# Closing asks first; Enter confirms. A key that came before the question is
# asked again.
for _ in 1 2 3 4 5; do
  python3 -c "import sys; sys.path.insert(0, 'tests/e2e'); import test_results; \
test_results.send_close_request('$DISPLAY', int('$window', 16))"
  sleep 2
  xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
  until_true 10 results_window_gone && break
done
results_window_gone || { echo "the results window stayed"; exit 1; }
sleep "$closed_wait"
later_own=$(own "$app")
later_all=$(all "$app")
echo "program's own memory (anon+shmem) MB at $SIZE: idle $idle, results window open $open_own," \
  "${closed_wait} s after it closed $later_own (goal: within 20 MB of idle)"
echo "program's whole resident MB: idle $idle_all, open $open_all, later $later_all;" \
  "web host's while open $host_all; web host after: $([[ -n "$(host)" ]] && echo running || echo ended)"
