#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs them.
#
#   scripts/fuzz.sh --regress            each seed corpus once (a quick regression)
#   scripts/fuzz.sh --seconds 600 [name...]   each named target (default: all) in turn
#
# Options: --build-dir DIR (default build/fuzz). A long run keeps what it
# finds in DIR/corpus/<name> (the seeds in fuzz/corpus stay as they are) and
# writes crashing, leaking or hanging inputs to DIR/artifacts/<name>-*; its
# exit status is that of the first target that failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
mode=""
seconds=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --regress) mode=regress ;;
    --seconds) mode=run; seconds="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) names+=("$1") ;;
  esac
  shift
done
[ -n "$mode" ] || { echo "usage: $0 --regress | --seconds N [target...]" >&2; exit 2; }
[ ${#names[@]} -gt 0 ] || names=($(cd "$root/fuzz/corpus" && ls))

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
if ! out=$(cmake --build "$build" -- $(printf 'fuzz_%s ' "${names[@]}") 2>&1); then
  echo "$out" >&2
  exit 1
fi

status=0
for name in "${names[@]}"; do
  exe="$build/fuzz_$name"
  seeds="$root/fuzz/corpus/$name"
  if [ "$mode" = regress ]; then
    if ! "$exe" -runs=0 -timeout=60 "$seeds" >"$build/$name.log" 2>&1; then
      echo "fuzz_$name: FAILED on its seed corpus (see $build/$name.log)" >&2
      status=1
    fi
    continue
  fi
  mkdir -p "$build/corpus/$name" "$build/artifacts"
  start=$(date +%s)
  set +e
  "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$seeds" >"$build/$name.log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$' || true)
  echo "fuzz_$name: ${seconds}s asked, $(( $(date +%s) - start ))s ran, ${runs:-?} inputs, exit $rc"
  [ $rc -eq 0 ] || { [ $status -ne 0 ] || status=$rc; }
done
exit $status
