#!/usr/bin/env bash
# Resident memory of the real program idling in the tray with no window ever
# opened: a throwaway Xvfb display with a tray, a throwaway HOME and a fresh
# build/linux/mivra, measured SETTLE seconds (default 5) after its tray icon
# appeared; prints the totals and the largest mappings.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${MIVRA_PROGRAM:-build/linux/mivra}"
settle="${SETTLE:-5}"
dir="$(mktemp -d)"
mkdir -p "$dir/home" "$dir/run" "$dir/tmp" && chmod 700 "$dir/run"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
tray=""
app=""
cleanup() {
  kill $app $tray $xvfb 2>/dev/null || true
  wait $app $tray $xvfb 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp" NO_AT_BRIDGE=1 "$program" >/dev/null 2>&1 &
app=$!
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Mivra": ("mivra"' && break
  sleep 0.1
done
sleep "$settle"
grep -E "VmRSS|RssAnon|RssFile" "/proc/$app/status"
awk '/^[0-9a-f]+-/ { name = $6 } /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) if (rss[n] >= 1024) printf "%7d kB %s\n", rss[n], (n == "" ? "[anonymous]" : n) }' \
  "/proc/$app/smaps" | sort -rn | head -"${TOP:-8}"
