#!/usr/bin/env bash
# "mivra --version" prints the version alone and ends with exit code 0,
# starting nothing: run without a display, in a home of its own that stays
# empty (on Linux), and ended well before a started program would be. A copy
# marked as the package's build (tools/mark_package_build.py) says so.
#
# Usage: version_test.sh <expected version> [runner] <program>
#   runner: what runs the program (tests/windows/wine-run for mivra.exe).
set -uo pipefail

expected=${1:?usage: version_test.sh <version> [runner] <program>}
shift
runner=()
[ $# -eq 2 ] && runner=("$1") && shift
program=$(realpath "${1:?usage: version_test.sh <version> [runner] <program>}")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-version-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# $1: the program, $2: the line it must print.
check() {
    local status
    if [ ${#runner[@]} -eq 0 ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
            XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
            timeout 120 "$1" --version >"$work/stdout" 2>"$work/stderr"
    else
        # Wine keeps its own prefix; a program that started would not end.
        timeout 120 "${runner[@]}" "$1" --version >"$work/stdout" 2>"$work/stderr"
    fi
    status=$?
    printf '%s\n' "$2" >"$work/want"
    if [ "$status" -ne 0 ]; then
        fail "$(basename "$1") --version ended with exit code $status, expected 0 ($(cat "$work/stderr"))"
    elif ! cmp -s "$work/stdout" "$work/want"; then
        fail "$(basename "$1") --version printed '$(cat -A "$work/stdout")', expected '$(cat -A "$work/want")'"
    else
        echo "ok: $(basename "$1") --version prints \"$2\""
    fi
}

check "$program" "Mivra $expected"
marked="$work/$(basename "$program")"
cp "$program" "$marked"
python3 "$here/../tools/mark_package_build.py" "$marked" || fail "the package marker is not in the program"
check "$marked" "Mivra $expected (package build)"

# A Windows program also carries the version in its version resource: the
# fixed part's file and product versions and the FileVersion text.
if [[ $program == *.exe ]]; then
    python3 - "$program" "$expected" <<'EOF2' || fail "the version resource does not carry $expected"
import struct, sys
data, want = open(sys.argv[1], "rb").read(), sys.argv[2]
key = "VS_VERSION_INFO\0".encode("utf-16-le")
at = data.find(key)
assert at > 0 and data.find(key, at + 1) == -1, "one VS_VERSION_INFO block"
fixed = data.find(struct.pack("<I", 0xFEEF04BD), at)
assert 0 < fixed - at < 64, "its fixed part follows the key"
ms, ls, pms, pls = struct.unpack_from("<4I", data, fixed + 8)
got = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
assert got == want + ".0" and (pms, pls) == (ms, ls), "fixed version " + got
text = ("FileVersion\0".encode("utf-16-le"), (want + "\0").encode("utf-16-le"))
start = data.find(text[0], fixed)
value = data.find(text[1], start)
assert start > 0 and 0 < value - start < 32, "FileVersion text"
print("ok: the version resource carries", got)
EOF2
fi

if [ ${#runner[@]} -eq 0 ] && [ -n "$(ls -A "$home")" ]; then
    fail "--version left files behind: $(find "$home" | tr '\n' ' ')"
fi
[ "$failures" -eq 0 ] || exit 1
echo "the version option: all checks passed"
