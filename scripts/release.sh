#!/usr/bin/env bash
# Publishes a built executable as the latest release: writes the static
# folder that any HTTPS file host can serve as the program's update address.
#
#   <folder>/releases/last       the executable's bytes
#   <folder>/releases/last.sig   its detached signature (only with --key)
#   <folder>/releases/check      the release time: seconds since 1970 (UTC) and a line break
#
# A program asks for "check" and downloads "last" (and "last.sig" when built
# with a release key) when the release time is later than its own file's
# modification time. The time is now unless --time gives one.
#
#   scripts/release.sh [--key release-private.pem] [--time <seconds>] <executable> <folder>
#
# The key is the ECDSA P-256 private key whose public half the program was
# built with (MIVRA_RELEASE_KEY); see the README. "check" is written last, so
# that a client that sees the new time finds the new build beside it.
set -euo pipefail

key="" when=""
while [ $# -gt 0 ]; do
    case "$1" in
    --key) key=${2:?--key needs a file} && shift 2 ;;
    --time) when=${2:?--time needs seconds} && shift 2 ;;
    --) shift && break ;;
    -*) echo "release.sh: unknown option $1" >&2 && exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || { echo "usage: release.sh [--key <private key>] [--time <seconds>] <executable> <folder>" >&2; exit 2; }
exe=$1 folder=$2
[ -z "$when" ] && when=$(date +%s)
[[ $when =~ ^[1-9][0-9]{0,17}$ ]] || { echo "release.sh: --time must be a positive count of seconds" >&2; exit 2; }

# The program takes only a whole program for its system: ELF for x86-64 or a
# PE file (checked fully by the program itself).
[ -f "$exe" ] && [ ! -L "$exe" ] || { echo "release.sh: $exe is not a regular file" >&2; exit 1; }
magic=$(head -c 20 "$exe" | od -An -tx1 | tr -d ' \n')
case "$magic" in
7f454c4602*) ;;
4d5a*) ;;
*) echo "release.sh: $exe is not an executable (ELF x86-64 or Windows PE)" >&2 && exit 1 ;;
esac

releases="$folder/releases"
mkdir -p "$releases"
[ -L "$releases" ] && { echo "release.sh: $releases is a symbolic link" >&2; exit 1; }
umask 022
part=$(mktemp "$releases/.release.XXXXXX")
trap 'rm -f "$part" "$part.sig" "$part.check"' EXIT

cp "$exe" "$part"
chmod 644 "$part"
if [ -n "$key" ]; then
    openssl dgst -sha256 -sign "$key" -out "$part.sig" "$part"
    # The signature must check with the key's public half, as the program will.
    openssl ec -in "$key" -pubout -out "$part.pub" 2>/dev/null
    if ! openssl dgst -sha256 -verify "$part.pub" -signature "$part.sig" "$part" >/dev/null; then
        rm -f "$part.pub"
        echo "release.sh: the signature does not check" >&2
        exit 1
    fi
    rm -f "$part.pub"
    chmod 644 "$part.sig"
fi
printf '%s\n' "$when" >"$part.check"
chmod 644 "$part.check"

# The build and its signature first, the time last.
mv -f "$part" "$releases/last"
if [ -n "$key" ]; then
    mv -f "$part.sig" "$releases/last.sig"
else
    rm -f "$releases/last.sig"
fi
mv -f "$part.check" "$releases/check"
echo "released $(basename "$exe") at $when ($(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S UTC')) in $releases"
