#!/usr/bin/env bash
# SHOTS screenshots in a row (default 200) through the real program by
# hotkey, each of a different region: every PNG must hold exactly the
# screen's pixels there, and resident memory must go back to its idle figure
# after the quiet period (IDLE_WAIT seconds, default 70).
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE="${SIZE:-1920x1080}"
shots="${SHOTS:-200}"
. bench/soak_common.sh
sleep 10  # start-up done
start=$(rss)
declare -a regions want
t0=$(date +%s)
for i in $(seq "$shots"); do
  x=$(( 50 + (i * 37) % 800 )); y=$(( 50 + (i * 53) % 500 )); w=$(( 20 + (i * 11) % 300 )); h=$(( 20 + (i * 7) % 200 ))
  regions[$i]="$w $h $x $y"
  # What the screen shows there as the hotkey goes down: the results window
  # that the earlier shots opened covers part of the wallpaper.
  # It repaints as each new tab arrives, so the screen is read once it holds still.
  prev=""
  for _ in $(seq 20); do
    import -window root "$dir/screen.png"
    now=$(convert "$dir/screen.png" -depth 8 rgb:- | md5sum)
    [[ "$now" == "$prev" ]] && break
    prev=$now
    sleep 0.2
  done
  want[$i]=$(convert "$dir/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 rgb:- | md5sum)
  xdotool key --clearmodifiers ctrl+shift+s
  until_true 20 mapped MivraOverlayWnd || { echo "shot $i: no overlay"; exit 1; }
  # The overlay takes the pointer once it is on screen; a drag that came
  # too early is made again.
  saved=0
  for _ in 1 2 3; do
    sleep 0.3
    drag "$x" "$y" $(( x + w )) $(( y + h ))
    until_true 10 at_least "$i" png && { saved=1; break; }
  done
  [[ $saved == 1 ]] || { echo "shot $i: not saved"; exit 1; }
  until_true 20 bash -c "! xwininfo -root -tree | grep -q '\"MivraOverlayWnd\"'" || true
  [[ $i -eq 1 ]] && first=$(rss)
  (( i % 50 == 0 )) && echo "$i screenshots, RSS MB $(rss)"
done
t1=$(date +%s)
after=$(rss)
bad=0
i=0
for png in $(ls "$history"/*.png | sort -V); do
  i=$(( i + 1 ))
  read -r w h x y <<<"${regions[$i]}"
  got=$(convert "$png" -depth 8 rgb:- | md5sum)
  [[ "${want[$i]}" == "$got" ]] || { bad=$(( bad + 1 )); echo "differs: $png (${regions[$i]})"; }
done
sleep "${IDLE_WAIT:-70}"
later=$(rss)
echo "screenshots at $SIZE: $(count png) PNGs of $shots in $(( t1 - t0 )) s, $bad not exact"
echo "RSS MB: idle at start $start, after the first $first, after the last $after, ${IDLE_WAIT:-70} s later $later"
