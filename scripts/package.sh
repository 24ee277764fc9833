#!/usr/bin/env bash
# Makes what is handed to users, into build/packages/:
#   mivra_<version>_amd64.deb     the Linux program as a Debian package
#   mivra-<version>-win64.zip     the Windows program, its licence texts and a read-me
#   SHA256SUMS                    the SHA-256 sums of both
#
# The packages take the executables the ordinary builds make (build/linux/mivra,
# build/windows/mivra.exe; built first when missing or out of date), stripped.
# The package's build differs from the others only by a flag byte inside the
# executable (tools/mark_package_build.py): it has no update address, since
# the package manager updates it. Every time stamp inside the packages is the
# last commit's time (SOURCE_DATE_EPOCH), so two runs on one commit give the
# same bytes.
#
#   scripts/package.sh                      both packages (installs and builds what is missing)
#   scripts/package.sh --deb | --zip        only one of them
#   scripts/package.sh --no-build           package the executables as they are
#   scripts/package.sh --program <file> --out <folder> --deb
#                                           a given Linux executable into a given folder
#   scripts/package.sh --reproducible-check builds the Windows program twice, from
#                                           copies of the tree in two folders of
#                                           different names without the compiler cache,
#                                           and compares the executables and archives
#   scripts/package.sh --lintian            also runs lintian on the .deb (errors fail)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

want_deb=1 want_zip=1 build=1 lint=0 reproducible=0
program="" exe="" out="$root/build/packages"
while [ $# -gt 0 ]; do
    case "$1" in
    --deb) want_deb=1 want_zip=0 ;;
    --zip) want_deb=0 want_zip=1 ;;
    --no-build) build=0 ;;
    --lintian) lint=1 ;;
    --program) program=$(realpath "$2") build=0 && shift ;;
    --exe) exe=$(realpath "$2") build=0 && shift ;;
    --out) out=$(realpath -m "$2") && shift ;;
    --reproducible-check) reproducible=1 ;;
    *) echo "package.sh: unknown option $1" >&2 && exit 2 ;;
    esac
    shift
done
[ -n "$program" ] || program="$root/build/linux/mivra"
[ -n "$exe" ] || exe="$root/build/windows/mivra.exe"

# The one version number: the project's, in CMakeLists.txt.
version=$(sed -n 's/^project(Mivra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }

# The last commit's time, or the tree's newest file's when this is no checkout.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "$reproducible" = 1 ]; then
    status=0
    bash "$root/scripts/reproducible_check.sh" "$root" "$work" || status=$?
    exit $status
fi

if [ "$build" = 1 ]; then
    scripts/install-deps.sh
    [ "$want_deb" = 1 ] && scripts/build.sh linux
    [ "$want_zip" = 1 ] && scripts/build.sh windows
fi
mkdir -p "$out"

# Sets every time stamp under $1 to the commit's time.
stamp() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

# The licence texts of what is compiled into the program besides its own code,
# from the Debian packages that supplied it.
notices() {
    local pkg
    for pkg in "$@"; do
        printf '==== %s ====\n\n' "$pkg"
        cat "/usr/share/doc/$pkg/copyright"
        printf '\n'
    done
}

# The project's own licence, when the tree has one.
own_licence() {
    local f
    for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
        [ -f "$root/$f" ] && { cat "$root/$f"; return; }
    done
    printf 'Mivra %s. The project has not published a licence file with this release.\n' "$version"
}

make_deb() {
    local stage="$work/deb" deb="$out/mivra_${version}_amd64.deb"
    [ -x "$program" ] || { echo "package.sh: no Linux program at $program" >&2; exit 1; }
    rm -rf "$stage"
    install -d "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/applications" "$stage/usr/share/doc/mivra"
    install -m 755 "$program" "$stage/usr/bin/mivra"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/mivra"
    python3 tools/mark_package_build.py "$stage/usr/bin/mivra"
    python3 tools/make_icons.py --hicolor "$stage/usr/share/icons/hicolor"
    install -m 644 packaging/mivra.desktop "$stage/usr/share/applications/mivra.desktop"
    {
        own_licence
        printf '\nCompiled into the program:\n\n'
        notices nlohmann-json3-dev libstb-dev fonts-dejavu-core
    } >"$stage/usr/share/doc/mivra/copyright"
    printf 'mivra (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' "$version" "$version" \
        "$maintainer" "$(date -R -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$stage/usr/share/doc/mivra/changelog.gz"
    chmod 644 "$stage/usr/share/doc/mivra/"*
    find "$stage" -type d -exec chmod 755 {} +

    # What the program links to, from the libraries' own packages; beside it
    # what it loads or runs: WebKitGTK (loaded by the web windows' host),
    # FFmpeg, and the GStreamer plugins that play the recordings in the video pane.
    mkdir -p "$work/shlibs/debian"
    printf 'Source: mivra\n\nPackage: mivra\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
    local linked
    linked=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/mivra" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    [ -n "$linked" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }
    local depends="$linked, libwebkit2gtk-4.1-0, ffmpeg, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav"

    (cd "$stage" && find usr -type f | sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
    cat >"$stage/DEBIAN/control" <<EOF
Package: mivra
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: graphics
Priority: optional
Description: tray utility for region screenshots and screen recording
 Mivra lives in the notification area. A hotkey or its menu freezes the
 screens, and a rectangle dragged over them becomes a PNG picture; another
 hotkey records a rectangle of the screen to MP4 through FFmpeg, with the
 system's sound and a microphone if wanted. Captures land in a history
 folder, on the clipboard and in a results window where videos can be
 trimmed and cropped and pictures marked up.
EOF
    chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
    stamp "$stage"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
    echo "made $deb"
    if [ "$lint" = 1 ]; then
        # Errors fail; warnings and notes are printed.
        lintian --fail-on error "$deb"
    fi
}

make_zip() {
    local stage="$work/zip/mivra-$version-win64" zip="$out/mivra-$version-win64.zip"
    [ -f "$exe" ] || { echo "package.sh: no Windows program at $exe" >&2; exit 1; }
    rm -rf "$work/zip"
    mkdir -p "$stage"
    x86_64-w64-mingw32-strip --strip-all -o "$stage/mivra.exe" "$exe"
    own_licence | sed 's/$/\r/' >"$stage/LICENSE.txt"
    notices nlohmann-json3-dev libstb-dev fonts-dejavu-core libz-mingw-w64-dev mingw-w64-x86-64-dev \
        gcc-mingw-w64-base | sed 's/$/\r/' >"$stage/THIRD-PARTY-NOTICES.txt"
    sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/README-windows.txt >"$stage/README.txt"
    python3 - "$work/zip" "$zip" "$SOURCE_DATE_EPOCH" <<'EOF'
import os, sys, time, zipfile
top, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Zip times are local wall-clock fields from 1980 on; the commit's, in UTC.
stamp = time.gmtime(max(epoch, 315532800))[:6]
names = sorted(os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs)
with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in names:
        info = zipfile.ZipInfo(name.replace(os.sep, "/"), stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so that the permissions below count
        info.external_attr = 0o100644 << 16
        with open(os.path.join(top, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
os.replace(target + ".part", target)
EOF
    echo "made $zip"
}

maintainer=${MIVRA_MAINTAINER:-"Mivra developers <mivra@example.org>"}
[ "$want_deb" = 1 ] && make_deb
[ "$want_zip" = 1 ] && make_zip
made=()
for f in "mivra_${version}_amd64.deb" "mivra-$version-win64.zip"; do
    [ -f "$out/$f" ] && made+=("$f")
done
(cd "$out" && sha256sum -- "${made[@]}" >SHA256SUMS)
echo "sums in $out/SHA256SUMS"
