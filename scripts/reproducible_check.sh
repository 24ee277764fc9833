#!/usr/bin/env bash
# The full check behind `scripts/package.sh --reproducible-check`: the tree's
# files are copied into two folders of different names and depths, each copy
# builds the Windows program from nothing without the compiler cache and
# packs its archive, and the two executables and the two archives must be the
# same bytes. It takes two whole Windows builds; the test command checks the
# cheaper part (tests/windows/reproducible_exe_test.sh).
#
# Usage (through package.sh): reproducible_check.sh <tree> <scratch folder>
set -euo pipefail
root=${1:?} work=${2:?}
jobs=${MIVRA_JOBS:-2}

copies=("$work/first" "$work/second/place/of-another-name")
for dir in "${copies[@]}"; do
    mkdir -p "$dir"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$dir")
    echo "== building in $dir"
    (cd "$dir" && CCACHE_DISABLE=1 cmake --preset windows -DMIVRA_TESTS=OFF >/dev/null &&
        CCACHE_DISABLE=1 cmake --build build/windows -j"$jobs" --target mivra >/dev/null)
    (cd "$dir" && scripts/package.sh --zip --exe build/windows/mivra.exe --out "$dir/packages" >/dev/null)
done

status=0
a=${copies[0]} b=${copies[1]}
if cmp "$a/build/windows/mivra.exe" "$b/build/windows/mivra.exe"; then
    echo "same executable: $(sha256sum <"$a/build/windows/mivra.exe" | cut -d' ' -f1)"
else
    status=1
fi
zip=$(cd "$a/packages" && ls mivra-*-win64.zip)
if cmp "$a/packages/$zip" "$b/packages/$zip"; then
    echo "same archive $zip: $(sha256sum <"$a/packages/$zip" | cut -d' ' -f1)"
else
    status=1
fi
[ "$status" -eq 0 ] && echo "two builds in different folders gave the same bytes" || echo "the builds differ" >&2
exit $status
