#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh linux
if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display: DISPLAY is not set. Mivra is a desktop program; to try it on a
virtual display, run for example:

  Xvfb :42 -screen 0 1920x1080x24 & (DISPLAY=:42 trayer &) ; DISPLAY=:42 build/linux/mivra
MSG
  exit 1
fi
exec build/linux/mivra
