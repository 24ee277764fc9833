#!/usr/bin/env bash
# RECORDINGS recordings in a row (default 50), each started and stopped by
# the video hotkey through the real program: every MP4 must be valid, no
# temporary or PCM file may be left behind, and resident memory must stay
# flat. Needs ffmpeg and ffprobe.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE="${SIZE:-1280x800}"
recordings="${RECORDINGS:-50}"
. bench/soak_common.sh
sleep 10  # start-up done
samples="start $(rss)"
t0=$(date +%s)
for i in $(seq "$recordings"); do
  xdotool key --clearmodifiers ctrl+shift+v
  until_true 20 mapped MivraOverlayWnd || { echo "recording $i: no selection"; exit 1; }
  sleep 0.3  # the overlay takes the pointer once it is on screen
  drag 100 100 $(( 300 + (i % 5) * 40 )) $(( 250 + (i % 3) * 30 ))
  until_true 20 mapped MivraControlBar || { echo "recording $i: did not start"; exit 1; }
  until_true 20 at_least "$i" mp4 || { echo "recording $i: no file"; exit 1; }
  sleep 1.2
  xdotool key --clearmodifiers ctrl+shift+v
  until_true 20 bash -c "! xwininfo -root -tree | grep -q '\"MivraControlBar\"'" || true
  (( i == 1 || i % 10 == 0 )) && samples+=", after $i $(rss)"
done
t1=$(date +%s)
# The last files are finished by background tasks.
sleep 5
bad=0
for mp4 in "$history"/*.mp4; do
  d=$(ffprobe -v error -select_streams v:0 -show_entries format=duration -of csv=p=0 "$mp4" 2>/dev/null || true)
  if [[ -z "$d" ]] || ! awk -v d="$d" 'BEGIN { exit !(d > 0.5) }'; then bad=$(( bad + 1 )); echo "invalid: $mp4"; fi
done
stray=$(find "$dir" \( -name '*.pcm' -o -name '*.mux.mp4' -o -name '*.tmp.mp4' -o -name 'mivra-ffmpeg-*' \) | wc -l)
echo "recordings at $SIZE: $(count mp4) MP4s of $recordings in $(( t1 - t0 )) s, $bad invalid, $stray stray temporary files"
echo "RSS MB: $samples"
