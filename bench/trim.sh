#!/usr/bin/env bash
# A trim-only Apply, copy against encode (build/linux/bench/trim_bench): a
# 60-second 1920x1080 recording cut to its last 30 seconds (the cut between
# key frames), and the same recording cut to 15..45 s, which is encoded. The minute is encoded as the recorder does
# (libx264, veryfast, CRF 23, 30 fps, the encoder's key-frame spacing, AAC
# sound, faststart) from a moving test picture. RUNS=<n> runs each way n
# times (3).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/linux/bench/trim_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p \
  -c:a aac -b:a 160k -movflags +faststart "$work/minute.mp4"
"$bench" "$work/minute.mp4" 30.2 0 "${RUNS:-3}"
"$bench" "$work/minute.mp4" 15.5 45.5 1
