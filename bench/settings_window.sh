#!/usr/bin/env bash
# The tray's Settings command to the settings page filled: cold (the first
# window of a fresh process, median of RUNS processes) and warm (median of
# RUNS windows in one process). Each process gets a display and HOME of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bench=build/linux/bench/settings_window_bench
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
colds=()
for i in $(seq "$runs"); do
  out=$(HOME="$home" XDG_CONFIG_HOME= xvfb-run -a -s "-screen 0 1280x800x24" "$bench" 0 2>/dev/null)
  colds+=("$(sed -n 's/^cold \([0-9.]*\) ms$/\1/p' <<<"$out")")
done
printf '%s\n' "${colds[@]}" | sort -n | awk '{a[NR]=$1} END {printf "cold: median %.1f ms of %d processes (min %.1f, max %.1f)\n", a[int((NR+1)/2)], NR, a[1], a[NR]}'
HOME="$home" XDG_CONFIG_HOME= xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$runs" 2>/dev/null | sed -n 's/^warm/warm:/p'
