#!/usr/bin/env bash
# The Windows executable does not depend on where it was built or when.
#
# Its entry point and resources are compiled again, through the compiler
# cache as the build does (which hands the compiler relative paths) but not
# taken from it, from a copy of the tree in another folder (its build folder in the
# same place under it), and the executable linked again there from this build's
# libraries; the two executables must be the same bytes, stripped ones too.
# Neither may hold a build folder's path (as text or UTF-16); the linker's PE
# time stamp is zero and strip's the one SOURCE_DATE_EPOCH gives.
#
# What this shows: linking and stripping put no time or path into the file,
# the compiler options keep build paths out of every object in it, and the
# objects compiled here come out alike in either folder. What it does not
# show: that the other objects, compiled once only, would come out alike in
# another folder (scripts/package.sh --reproducible-check builds everything
# twice for that), nor that another machine's compilers give these bytes.
#
# Usage: reproducible_exe_test.sh <source folder> <path of mivra.exe>
set -euo pipefail

src=$(realpath "${1:?usage: reproducible_exe_test.sh <source folder> <mivra.exe>}")
exe=$(realpath "${2:?usage: reproducible_exe_test.sh <source folder> <mivra.exe>}")
bin=$(dirname "$exe")

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The build folder lies where the preset puts it, build/windows under the
# tree: debugging data names it relative to the tree.
other_src="$work/elsewhere/mivra-copy"
other_bin="$other_src/build/windows"
mkdir -p "$other_src" "$other_bin"
cp -a "$src/src" "$src/assets" "$other_src/"

# This build's commands for the executable's own objects and its link; the
# libraries they take, and the dependencies' headers, are copied as they are.
ninja -C "$bin" -t commands mivra.exe >"$work/all"
grep -E -- 'CMakeFiles/mivra\.dir/|-o mivra\.exe( |$)' "$work/all" >"$work/commands"
[ "$(wc -l <"$work/commands")" -ge 3 ] || { echo "FAIL: the executable's commands not found" >&2; cat "$work/commands" >&2; exit 1; }
(cd "$bin" && find . -name '*.a' -exec cp --parents {} "$other_bin/" \;)
# The headers the build set up of its dependencies (cmake/Dependencies.cmake).
[ -d "$bin/third_party" ] && cp -a "$bin/third_party" "$other_bin/"
sed -e "s|$bin|$other_bin|g" -e "s|$src|$other_src|g" "$work/commands" >"$work/other"
(cd "$other_bin" && mkdir -p CMakeFiles/mivra.dir/src/platform/win32/resources &&
    CCACHE_RECACHE=1 bash -e "$work/other")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if cmp -s "$exe" "$other_bin/mivra.exe"; then
    echo "ok: built in $other_bin, the executable is the same bytes"
else
    fail "the executable built in $other_bin differs from $exe ($(cmp "$exe" "$other_bin/mivra.exe" | head -1))"
fi
# Stripping writes a PE time stamp: SOURCE_DATE_EPOCH's, as scripts/package.sh sets it.
export SOURCE_DATE_EPOCH=1700000000
x86_64-w64-mingw32-strip --strip-all -o "$work/a.exe" "$exe"
x86_64-w64-mingw32-strip --strip-all -o "$work/b.exe" "$other_bin/mivra.exe"
cmp -s "$work/a.exe" "$work/b.exe" || fail "the stripped executables differ"

python3 - "$src" "$bin" "$other_src" "$other_bin" "$work" -- "$exe" "$other_bin/mivra.exe" "$work/a.exe" <<'EOF' || failures=$((failures + 1))
import os, struct, sys
split = sys.argv.index("--")
folders, files = sys.argv[1:split], sys.argv[split + 1:]
# The linker writes none; strip writes SOURCE_DATE_EPOCH's.
expected = {files[0]: 0, files[1]: 0, files[2]: int(os.environ["SOURCE_DATE_EPOCH"])}
bad = 0
for path in files:
    data = open(path, "rb").read()
    for folder in folders:
        for form in (folder.encode(), folder.encode("utf-16-le")):
            if form in data:
                print(f"FAIL: {path} holds the build path {folder}", file=sys.stderr)
                bad += 1
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    stamp = struct.unpack_from("<I", data, pe + 8)[0]
    if data[pe:pe + 4] != b"PE\0\0" or stamp != expected[path]:
        print(f"FAIL: {path}: PE time stamp {stamp:#x}, expected {expected[path]:#x}", file=sys.stderr)
        bad += 1
if not bad:
    print("ok: no build path in the executables, and the expected time stamps")
sys.exit(1 if bad else 0)
EOF

[ "$failures" -eq 0 ] || exit 1
echo "the Windows executable is reproducible across build folders"
