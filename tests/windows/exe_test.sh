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
# Wine links the prefix's Documents folder to $HOME's: a home of its own keeps
# the pictures taken here out of the user's.
export HOME="$WINEPREFIX/home"
mkdir -p "$HOME"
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

# The overlay: a window of the program as large as the screen.
# Wine may keep the X window of a destroyed one unmapped, so only a viewable
# one counts.
overlay_shown() {
    local id
    for id in $(xwininfo -root -tree | grep -E '\("mivra.exe" "mivra.exe"\).* 1280x800\+' | awk '{print $1}'); do
        xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable" && return 0
    done
    return 1
}

wait_overlay() {  # $1: 1 to wait for it to show, 0 to wait for it to go
    for _ in $(seq 1 40); do
        if overlay_shown; then [ "$1" = 1 ] && return 0; else [ "$1" = 0 ] && return 0; fi
        sleep 0.25
    done
    return 1
}

screenshot_checks() {
    local profile history wallpaper shots expected
    profile=$(windows_folder USERPROFILE)
    history="$profile/Documents/Mivra"
    wallpaper="$WINEPREFIX/wallpaper.png"
    # No two neighbouring pixels alike, so an off-by-one shows.
    convert -size 1280x800 gradient:'#ff0000-#0000ff' \( -size 800x1280 gradient:'#00ff00-#000000' -rotate 90 \) \
        -compose difference -composite -depth 8 -type TrueColor "$wallpaper"
    display -window root "$wallpaper" >/dev/null 2>&1 || true

    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
    if ! wait_overlay 1; then
        fail "a left click on the notification icon opened no selection overlay"
        return
    fi
    # There the first click only activates the window; a click without a
    # drag is no selection and leaves the overlay open.
    xdotool mousemove --sync 400 400 click 1
    xdotool mousemove --sync 200 150 mousedown 1 mousemove --sync 250 175 mousemove --sync 300 200 mouseup 1
    # Until the picture is there and whole.
    for _ in $(seq 1 40); do
        shots=$(ls "$history"/*.png 2>/dev/null)
        [ -n "$shots" ] && identify "$shots" >/dev/null 2>&1 && break
        sleep 0.25
    done
    if [ -z "$shots" ]; then
        fail "the drag saved no picture in $history"
        return
    fi
    if [[ $(basename "$shots") =~ ^Mivra_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.png$ ]]; then
        pass "the picture is named $(basename "$shots")"
    else
        fail "unexpected picture name $(basename "$shots")"
    fi
    expected=$(convert "$wallpaper" -crop 100x50+200+150 +repage -depth 8 rgb:- | md5sum)
    if [ "$(identify -format %wx%h "$shots")" != 100x50 ]; then
        fail "the picture is $(identify -format %wx%h "$shots"), expected 100x50 (pictures: $shots)"
    elif [ "$(convert "$shots" -depth 8 rgb:- | md5sum)" != "$expected" ]; then
        fail "the picture's pixels differ from the screen's"
    else
        pass "a 100 x 50 drag saves exactly the screen's pixels"
    fi
    wait_overlay 0 || fail "the overlay stayed on screen after the drag"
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

# 5. The notification icon sits in the panel. A left click on it freezes the
# screen under the selection overlay; a drag of 100 x 50 saves exactly those
# pixels as a PNG in the history folder. A right
# click opens its menu and the menu's last command, Quit, ends the program
# with exit code 0.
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
    screenshot_checks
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
