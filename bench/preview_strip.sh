#!/usr/bin/env bash
# The seek-bar strip of a one-hour 1920x1080 recording (build/linux/bench/
# preview_strip_bench): made with an empty cache, then found in it. The
# minute is encoded as the recorder does (libx264, veryfast, CRF 23, 30 fps,
# faststart) from a moving test picture; the hour is sixty copies of it
# joined without re-encoding, so it has the same key-frame spacing.
# KEYINT=<frames> encodes with that key-frame interval instead of the
# encoder's default (250).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/linux/bench/preview_strip_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 \
  -c:v libx264 -preset veryfast -crf 23 ${KEYINT:+-g "$KEYINT"} -pix_fmt yuv420p -r 30 -movflags +faststart \
  "$work/minute.mp4"
for i in $(seq 60); do echo "file 'minute.mp4'"; done >"$work/list.txt"
ffmpeg -y -hide_banner -loglevel error -f concat -safe 0 -i "$work/list.txt" -c copy -movflags +faststart \
  "$work/hour.mp4"
"$bench" "$work/hour.mp4" "$work/cache"
