#!/usr/bin/env bash
# What the key-frame interval of a recording costs and buys: file size and
# seek time for a key frame every 2 s and every 4 s (and the encoder's
# default, 250 frames, as recordings are made now), on a static screen and a
# busy one, 60 s each at 1920x1080 and 30 fps, encoded as the recorder does
# (libx264, veryfast, CRF 23, faststart). A seek is FFmpeg decoding from the
# key frame before a random point to the frame there, as a player does on
# a press on the seek bar; the median of SEEKS (20) seeks, the same points
# for every file, and beside it the median over the same number of reads of
# the first frame (no decoding before it): the part of a seek that is
# FFmpeg starting and opening the file rather than decoding.
set -euo pipefail
cd "$(dirname "$0")/.."
seeks=${SEEKS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 1 "$work/still.png"
# Static: one desktop picture that does not change; busy: the whole screen
# moving every frame.
declare -A input=(
  [static]="-loop 1 -framerate 30 -i $work/still.png"
  [busy]="-f lavfi -i testsrc2=size=1920x1080:rate=30"
)
points=$(awk -v n="$seeks" 'BEGIN { srand(27); for (i = 0; i < n; i++) printf "%.3f ", rand() * 59 }')
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

printf '%-7s %-18s %8s %15s %12s %17s\n' screen "key frames" "size MB" "median seek ms" "max seek ms" "first frame ms"
for screen in static busy; do
  for g in 60 120 250; do
    f="$work/$screen-$g.mp4"
    # shellcheck disable=SC2086
    ffmpeg -y -hide_banner -loglevel error ${input[$screen]} -t 60 -c:v libx264 -preset veryfast -crf 23 -g "$g" \
      -pix_fmt yuv420p -r 30 -movflags +faststart "$f"
    times=()
    for t in $points; do
      s=$(date +%s%N)
      ffmpeg -hide_banner -loglevel error -ss "$t" -i "$f" -frames:v 1 -f null -
      times+=($(( ($(date +%s%N) - s) / 1000000 )))
    done
    base=()
    for t in $points; do
      s=$(date +%s%N)
      ffmpeg -hide_banner -loglevel error -i "$f" -frames:v 1 -f null -
      base+=($(( ($(date +%s%N) - s) / 1000000 )))
    done
    size=$(stat -c %s "$f")
    label="every $(awk -v g="$g" 'BEGIN { printf "%.1f s", g / 30 }')"
    [ "$g" = 250 ] && label="$label (now)"
    printf '%-7s %-18s %8.1f %15s %12s %17s\n' "$screen" "$label" "$(awk -v b="$size" 'BEGIN { print b / 1e6 }')" \
      "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${times[@]}" | sort -n | tail -1)" \
      "$(printf '%s\n' "${base[@]}" | median)"
  done
done
