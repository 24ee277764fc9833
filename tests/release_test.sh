#!/usr/bin/env bash
# scripts/release.sh: the folder it makes is what the update client reads
# ("check": the release time and a line break; "last": the build's bytes;
# "last.sig": a signature that checks with the release key's public half, as
# the program checks it), a later unsigned release takes the old signature
# away, and what is no program or no key is refused with the folder left as
# it was.
#
# Usage: release_test.sh <any executable>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release="$here/../scripts/release.sh"
program=$(realpath "${1:?usage: release_test.sh <executable>}")

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
site="$work/site"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

openssl ecparam -name prime256v1 -genkey -noout -out "$work/private.pem" 2>/dev/null
openssl ec -in "$work/private.pem" -pubout -out "$work/public.pem" 2>/dev/null

# A signed release at a given time.
if ! "$release" --key "$work/private.pem" --time 1700000000 "$program" "$site" >/dev/null; then
    fail "a signed release failed"
else
    [ "$(od -An -c "$site/releases/check" | tr -s ' ')" = " 1 7 0 0 0 0 0 0 0 0 \n" ] &&
        ok "check holds the release time and a line break" || fail "check holds '$(cat -A "$site/releases/check")'"
    cmp -s "$program" "$site/releases/last" && ok "last is the build" || fail "last differs from the build"
    if openssl dgst -sha256 -verify "$work/public.pem" -signature "$site/releases/last.sig" \
        "$site/releases/last" >/dev/null 2>&1; then
        ok "last.sig checks with the public key"
    else
        fail "last.sig does not check with the public key"
    fi
    leftovers=$(find "$site" -name '.*')
    [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
fi

# Then an unsigned one, at the current time: no signature of another build stays.
before=$(date +%s)
"$release" "$program" "$site" >/dev/null || fail "an unsigned release failed"
after=$(date +%s)
when=$(cat "$site/releases/check")
[ ! -e "$site/releases/last.sig" ] && ok "an unsigned release removes the earlier signature" ||
    fail "last.sig of the earlier release is still there"
[ "$when" -ge "$before" ] && [ "$when" -le "$after" ] && ok "the release time defaults to now" ||
    fail "release time $when, expected between $before and $after"

# Refused: text that is no program, a missing file, a bad key, a bad time.
printf 'not a program at all, but long enough to look like a download\n' >"$work/notes.txt"
printf 'not a key\n' >"$work/bad.pem"
snapshot() { (cd "$site" && find . -type f -exec sha256sum {} + | sort); }
state=$(snapshot)
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086
    if (cd "$work" && "$release" $args >/dev/null 2>&1); then
        fail "$what was released"
    elif [ "$(snapshot)" != "$state" ]; then
        fail "$what changed the folder"
    else
        ok "$what is refused and changes nothing"
    fi
done <<CASES
a text file|notes.txt site
a missing file|missing site
a bad key|--key bad.pem $program site
time zero|--time 0 $program site
a time that is no number|--time soon $program site
CASES

[ "$failures" -eq 0 ] || exit 1
echo "release.sh: all checks passed"
