# Shared by the soak scripts: a throwaway Xvfb display of SIZE with a known
# wallpaper, a throwaway HOME, and the real program started on it.
# Sourced; sets dir, app, DISPLAY, history and the helpers below.
program="${MIVRA_PROGRAM:-build/linux/mivra}"
dir="$(mktemp -d)"
mkdir -p "$dir/home" "$dir/run" "$dir/tmp" && chmod 700 "$dir/run"
history="$dir/home/Documents/Mivra"
Xvfb -displayfd 3 -screen 0 "${SIZE}x24" -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "${app:-}" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
# No two neighbouring pixels alike, so a crop taken from the wrong place shows.
convert -size "$SIZE" gradient:#ff0000-#0000ff \( -size 64x64 pattern:checkerboard -write mpr:c +delete \) \
  -size "$SIZE" tile:mpr:c -compose exclusion -composite -depth 8 -type TrueColor "$dir/wallpaper.png"
display -window root "$dir/wallpaper.png" || true
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp" NO_AT_BRIDGE=1 "$program" >/dev/null 2>&1 &
app=$!

# Whole resident set, and in brackets its anonymous and shared-memory part.
rss() {
  awk '/^VmRSS/ {all = $2} /^RssAnon|^RssShmem/ {own += $2} END {printf "%.1f (%.1f)", all / 1024, own / 1024}' \
    "/proc/$app/status"
}
mapped() { # a mapped window of ours with this role
  local id
  for id in $(xwininfo -root -tree | awk -v r="(\"$1\" \"Mivra\")" 'index($0, r) {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && return 0
  done
  return 1
}
until_true() { # until_true SECONDS command...: polls the command
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.05; done
  return 1
}
drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1 mousemove --sync $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )) \
    mousemove --sync "$3" "$4" mouseup 1
}
count() { ls "$history"/*."$1" 2>/dev/null | wc -l; }
# at_least N EXT: the history folder holds N files of the kind, counted anew
# at each call (a count written into an until_true line would be taken once).
at_least() { [[ $(count "$2") -ge $1 ]]; }
