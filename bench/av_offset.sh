#!/usr/bin/env bash
# Picture and sound in step: RECORDINGS recordings (default 10) by hotkey
# through the real program, with system sound and microphone both on. In
# each, one process turns the recorded area from black to white at the moment
# its 1 kHz tone is heard from the sink the program records; in the finished
# MP4 the time from the first white frame to the tone's onset is measured.
# Also the program's own CPU (user + system, FFmpeg not included) while it
# records, over the recordings above and over CPU_SECONDS (default 20) of
# one more. Runs on a throwaway Xvfb display with its own home and a private
# PulseAudio server. Needs ffmpeg, ffprobe, pulseaudio, pactl, xdotool,
# xwininfo and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${MIVRA_PROGRAM:-build/linux/mivra}"
recordings="${RECORDINGS:-10}"
cpu_seconds="${CPU_SECONDS:-20}"
helper="python3 bench/av_offset.py"

dir="$(mktemp -d)"
mkdir -p "$dir/home/.config/Mivra" "$dir/run" "$dir/tmp" "$dir/pulse" && chmod 700 "$dir/run" "$dir/pulse"
history="$dir/home/Documents/Mivra"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] && echo "kept $dir" >&2 || rm -rf "$dir"
}
trap cleanup EXIT

# Black root, so only the helper's window ever turns white.
Xvfb -displayfd 3 -screen 0 1280x800x24 -br -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"

# The speakers are a null sink; the microphone a source fed by a second, silent one.
server="unix:$dir/pulse/native"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$dir/pulse" XDG_RUNTIME_DIR="$dir/pulse" PULSE_RUNTIME_PATH="$dir/pulse" \
  XDG_CONFIG_HOME="$dir/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false \
  --disable-shm=true -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native" \
  -L "module-null-sink sink_name=speakers rate=48000 channels=2" >/dev/null 2>"$dir/pulse/server.log" &
pids+=($!)
export PULSE_SERVER="$server"
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl load-module module-null-sink sink_name=mic_feed rate=48000 channels=2 >/dev/null
pactl load-module module-remap-source master=mic_feed.monitor source_name=test_mic >/dev/null
pactl set-default-sink speakers

cat >"$dir/home/.config/Mivra/settings.json" <<'EOF'
{"language": "en", "audio": true, "audioDevice": "", "mic": true, "micDevice": "test_mic"}
EOF
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp" NO_AT_BRIDGE=1 "$program" >"$dir/program.log" 2>&1 &
app=$!
pids+=($app)

mapped() { # a mapped window of ours with this role
  local id
  for id in $(xwininfo -root -tree | awk -v r="(\"$1\" \"Mivra\")" 'index($0, r) {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && return 0
  done
  return 1
}
until_true() { # until_true SECONDS command...: polls the command
  local limit=$(($1 * 20))
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.05; done
  return 1
}
videos_at_least() { (($(find "$history" -maxdepth 1 -name '*.mp4' ! -name '*.mux.mp4' 2>/dev/null | wc -l) >= $1)); }
# The mux has replaced the silent file and the sound files are gone.
finished() {
  [[ -z "$(find "$dir" -name 'mivra-*.pcm' -o -name '*.mux.mp4')" ]] &&
    [[ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$1" 2>/dev/null)" ]]
}

# The recorded region lies inside the helper's window.
region=(300 200 620 440)
start_recording() { # start_recording N: the Nth recording; sets video
  xdotool key --clearmodifiers ctrl+shift+v
  until_true 20 mapped MivraOverlayWnd || { echo "recording $1: no selection"; exit 1; }
  sleep 0.3 # the overlay takes the pointer once it is on screen
  xdotool mousemove --sync "${region[0]}" "${region[1]}" mousedown 1 \
    mousemove --sync $(((region[0] + region[2]) / 2)) $(((region[1] + region[3]) / 2)) \
    mousemove --sync "${region[2]}" "${region[3]}" mouseup 1
  until_true 20 mapped MivraControlBar || { echo "recording $1: did not start"; exit 1; }
  until_true 20 videos_at_least "$1" || { echo "recording $1: no file"; exit 1; }
  video="$(ls -t "$history"/*.mp4 | head -n1)"
}
stop_recording() {
  xdotool key --clearmodifiers ctrl+shift+v
  until_true 60 finished "$video" || { echo "recording $1: not finished with sound"; exit 1; }
}
rows="$dir/rows"
sleep 5 # start-up done
for i in $(seq "$recordings"); do
  coproc flipper { $helper flip "$server" speakers 250 150 420 340; }
  read -r -u "${flipper[0]}" word && [[ "$word" == ready ]] || { echo "recording $i: helper failed"; exit 1; }
  start_recording "$i"
  cpu0=$($helper ticks "$app")
  t0=$(date +%s.%N)
  sleep 1 # recording black
  echo go >&"${flipper[1]}"
  read -r -u "${flipper[0]}" late latency due
  wait "$flipper_PID" 2>/dev/null || true
  cpu1=$($helper ticks "$app")
  t1=$(date +%s.%N)
  stop_recording "$i"
  read -r offset sound lag < <($helper measure "$video" "$due")
  # The helper's own lateness in turning the window white is not the program's.
  echo "$(awk -v o="$offset" -v l="$late" 'BEGIN { printf "%.1f", o + l }') $((cpu1 - cpu0)) \
$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') $sound $lag" >>"$rows"
  echo "recording $i: offset $offset ms in the file (flip $late ms late; tone heard $latency ms after it was" \
    "written), sound placed $sound ms off, white frame grabbed $lag ms after the flip" >&2
done
$helper summary "$rows"

# The CPU once more over a longer, quiet stretch of one more recording, its
# start left out.
start_recording $((recordings + 1))
sleep 1
cpu0=$($helper ticks "$app")
t0=$(date +%s.%N)
sleep "$cpu_seconds"
cpu1=$($helper ticks "$app")
t1=$(date +%s.%N)
stop_recording $((recordings + 1))
awk -v c=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" \
  'BEGIN { printf "program CPU over %.0f s of a recording with both sound sources: %.2f %% of one core (goal: < 2 %%)\n", b - a, c / hz / (b - a) * 100 }'
