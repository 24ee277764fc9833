#!/usr/bin/env bash
# Makes the README's pictures (docs/pictures/) from the real program on a
# throwaway display: the selection overlay, the results window with a
# screenshot, the video pane with a recording, the settings window. Run it
# after a change that shows, so the pictures stay true; not part of the tests.
#
#   scripts/screenshots.sh            # builds build/linux/mivra when out of date
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh linux >/dev/null
out="$root/docs/pictures"
mkdir -p "$out"
cd tests/e2e
MIVRA_PROGRAM="$root/build/linux/mivra" MIVRA_PICTURES="$out" \
    python3 -m unittest pictures.Pictures.test_pictures
# Smaller files for the repository: the same pixels, best compression.
for f in "$out"/*.png; do
    convert "$f" -strip -define png:compression-level=9 "$f"
done
ls -l "$out"
