#!/usr/bin/env bash
# The results page's video pane (build/linux/bench/video_pane_bench), on a
# one-hour 1920x1080 recording: the median seek latency over SEEKS random
# presses on the seek bar; then, in a second tab of it, playback while its
# seek-bar strip is made and after, the time from opening the tab to the strip
# on the page, and the time from a pointer move over the bar to its preview
# on screen (HOVERS random moves); last, the time from Apply to the trimmed
# file for a 60-second 1920x1080 recording cut to 30 seconds with the
# "balanced" profile.
#   bench/video_pane.sh [SEEKS [HOVERS]]
# The minute is encoded as the recorder does (libx264, veryfast, CRF 23, 30 fps,
# faststart) from a moving test picture; the hour is sixty copies of it joined
# without re-encoding, so it has the same key-frame spacing. KEYINT=<frames>
# encodes with that key-frame interval instead of the encoder's default (250),
# to see how much of a seek is decoding from the key frame before it.
set -euo pipefail
cd "$(dirname "$0")/.."
seeks=${1:-20}
hovers=${2:-40}
bench=build/linux/bench/video_pane_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 \
  -c:v libx264 -preset veryfast -crf 23 ${KEYINT:+-g "$KEYINT"} -pix_fmt yuv420p -r 30 -movflags +faststart \
  "$work/minute.mp4"
for i in $(seq 60); do echo "file 'minute.mp4'"; done >"$work/list.txt"
ffmpeg -y -hide_banner -loglevel error -f concat -safe 0 -i "$work/list.txt" -c copy -movflags +faststart \
  "$work/hour.mp4"
# The engine's own warnings are left out; the benchmark's complaints are shown.
if ! HOME="$work" XDG_CONFIG_HOME= xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$work/hour.mp4" \
  "$work/minute.mp4" "$seeks" "$hovers" 2>"$work/stderr"; then
  grep -v -e WARNING -e WebVTT -e '^$' "$work/stderr" | tail -n 5 >&2
  exit 1
fi
