#!/usr/bin/env bash
# The real mivra.exe under Wine, started as a user would: it keeps running, a
# second start in the same session ends at once with exit code 0 and leaves
# the first alone, the icons land in %TEMP%\Mivra, its notification icon
# docks in the panel and the Quit command of its menu ends it with exit code
# 0; without a roaming application-data folder start-up fails with exit
# code 1.
#
# Usage: exe_test.sh <path of mivra.exe>. Runs on a virtual display and in a
# throwaway Wine prefix of its own, so neither a running Mivra nor other
# tests' prefixes and tray panels get in the way.
set -uo pipefail

exe=$(realpath "${1:?usage: exe_test.sh <path of mivra.exe>}")
here=$(cd "$(dirname "$0")" && pwd)
assets=$(cd "$here/../../assets/files" && pwd)
wine_run="$here/wine-run"

if [ -z "${MIVRA_EXE_TEST_DISPLAY:-}" ]; then
    export MIVRA_EXE_TEST_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/mivra-exe-test.XXXXXX")
export WINEDEBUG=-all
first_pid=""
panel_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1
    [ -n "$first_pid" ] && wait "$first_pid" 2>/dev/null
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The first X window whose line in `xwininfo -root -tree` matches $1 and whose
# size and absolute position pass the test $2 (w, h, x, y are set for it):
# prints "w h x y".
find_window() {
    local line
    while IFS= read -r line; do
        [[ $line =~ ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+\ +\+(-?[0-9]+)\+(-?[0-9]+)$ ]] || continue
        w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
        if eval "$2"; then
            echo "$w $h $x $y"
            return 0
        fi
    done < <(xwininfo -root -tree | grep -E "$1")
    return 1
}

# Windows' view of a variable in the prefix, as a Unix path.
windows_folder() {
    local value
    value=$("$wine_run" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')
    winepath -u "$value" 2>/dev/null
}

temp=$(windows_folder TEMP)  # the first call also sets up the prefix
if [ -z "$temp" ]; then
    echo "FAIL: cannot read %TEMP% in the Wine prefix $WINEPREFIX" >&2
    exit 1
fi
icons="$temp/Mivra"

# 1. No roaming application-data folder: the settings cannot be found.
# Wine's cmd takes no quoted program path here, so it runs from its folder.
(cd "$(dirname "$exe")" && "$wine_run" cmd /c "set AppData=&& $(basename "$exe")") >/dev/null 2>&1
status=$?
if [ "$status" -eq 1 ]; then
    pass "without %AppData% start-up ends with exit code 1"
else
    fail "without %AppData% the exit code was $status, expected 1"
fi
rm -rf "$icons"

# 2. The primary instance starts and stays. Wine docks notification icons in
# a freedesktop.org tray panel when one runs.
trayer --edge bottom --align left --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
panel_pid=$!
"$wine_run" "$exe" >/dev/null 2>&1 &
first_pid=$!
for _ in $(seq 1 60); do
    [ -f "$icons/tray.ico" ] && [ -f "$icons/app.ico" ] && break
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.5
done
sleep 3
if kill -0 "$first_pid" 2>/dev/null; then
    pass "the first instance is running"
else
    wait "$first_pid"
    echo "FAIL: the first instance ended with exit code $? instead of running" >&2
    exit 1
fi

# 3. Its icons, byte copies of the embedded ones, in %TEMP%\Mivra.
for name in tray.ico app.ico; do
    if [ ! -f "$icons/$name" ]; then
        fail "$name was not written to %TEMP%\\Mivra ($icons)"
    elif ! cmp -s "$icons/$name" "$assets/$name"; then
        fail "$icons/$name differs from assets/files/$name"
    else
        pass "%TEMP%\\Mivra\\$name written"
    fi
done

# 4. A second start in the same session ends at once, silently, with 0.
start=$(date +%s)
timeout 60 "$wine_run" "$exe" >/dev/null 2>&1
status=$?
took=$(($(date +%s) - start))
if [ "$status" -eq 124 ]; then
    fail "the second instance was still running after 60 s"
elif [ "$status" -ne 0 ]; then
    fail "the second instance ended with exit code $status, expected 0"
elif [ "$took" -gt 20 ]; then
    fail "the second instance took $took s to end"
else
    pass "a second start ends with exit code 0 after $took s"
fi
if kill -0 "$first_pid" 2>/dev/null; then
    pass "the first instance survived the second start"
else
    fail "the first instance ended when the second one started"
fi

# 5. The notification icon sits in the panel; a right click opens its menu
# and the menu's last command, Quit, ends the program with exit code 0.
panel=""
for _ in $(seq 1 60); do
    panel=$(find_window '"panel": \("panel" "trayer"\)' 'true') && break
    sleep 0.5
done
read -r pw ph px py <<<"${panel:-0 0 0 0}"
icon=""
for _ in $(seq 1 60); do
    icon=$(find_window '\("explorer.exe" "explorer.exe"\)' \
        "((w < 40 && h < 40 && x >= $px && y >= $py && x < $px + $pw && y < $py + $ph))") && break
    sleep 0.5
done
if [ -z "$panel" ]; then
    fail "no tray panel (trayer) came up, so the notification icon cannot be checked"
elif [ -z "$icon" ]; then
    fail "the notification icon did not appear in the tray panel"
else
    pass "the notification icon is in the tray panel"
    read -r iw ih ix iy <<<"$icon"
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
    menu=""
    for _ in $(seq 1 20); do
        menu=$(find_window '\("mivra.exe" "mivra.exe"\)' '((w > 50 && h > 50))') && break
        sleep 0.5
    done
    if [ -z "$menu" ]; then
        fail "a right click on the notification icon opened no menu"
    else
        pass "a right click opens the menu"
        read -r mw mh mx my <<<"$menu"
        xdotool mousemove $((mx + mw / 2)) $((my + mh - 8)) click 1
        for _ in $(seq 1 40); do
            kill -0 "$first_pid" 2>/dev/null || break
            sleep 0.5
        done
        if kill -0 "$first_pid" 2>/dev/null; then
            fail "choosing Quit in the menu did not end the program"
        else
            wait "$first_pid"
            status=$?
            first_pid=""
            if [ "$status" -eq 0 ]; then
                pass "Quit in the menu ends the program with exit code 0"
            else
                fail "after Quit in the menu the exit code was $status, expected 0"
            fi
        fi
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of mivra.exe under Wine failed" >&2
    exit 1
fi
echo "mivra.exe under Wine: all checks passed"
