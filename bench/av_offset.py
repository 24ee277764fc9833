#!/usr/bin/env python3
"""Helper of bench/av_offset.sh.

  av_offset.py flip SERVER SINK X Y W H
      Shows a black window at X,Y (W x H) on $DISPLAY and plays silence into
      SINK of the PulseAudio server SERVER; prints "ready". On a line on its
      standard input it starts a 1 kHz tone and turns the window white at the
      moment the server says the tone's first sample is heard, plays the tone
      for a second and prints how late the flip came after that moment, the
      playback latency the server reported and the moment itself on the
      clock the window shows in a strip (ms).

  av_offset.py measure VIDEO DUE_MS
      Prints the time from the first frame of VIDEO whose middle is bright to
      the first sample of its sound above half the tone's level (ms; positive
      when the sound comes after the picture), and two figures that tell the
      parts of it apart (see measure).

  av_offset.py ticks PID
      Prints the process's user plus system time in clock ticks.

  av_offset.py summary FILE
      Reads one "offset_ms cpu_ticks seconds sound_ms lag_ms" line per
      recording and prints the median and worst offset and the CPU share of
      one core.

Only the Python standard library, Xlib and libpulse-simple (through ctypes)."""
import ctypes
import math
import os
import select
import statistics
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
CHANNELS = 2
CHUNK_FRAMES = RATE // 200  # 5 ms
TONE_HZ = 1000
TONE_LEVEL = 0.5  # of full scale
LATENCY_MS = 20  # what the player asks the server for
# A strip of the window shows the helper's clock as a grey level, so each
# frame of the video tells when it was grabbed: a level per 4 ms, 56 levels,
# so it repeats every 224 ms. Left, top, height inside the window; the
# recorded region starts 50 pixels inside the window.
CLOCK_STEP_MS = 4
CLOCK_LEVELS = 56
CLOCK_GREY_STEP = 4
CLOCK_PERIOD_MS = CLOCK_STEP_MS * CLOCK_LEVELS
STRIP = (60, 60, 30)
STRIP_CROP = "crop=200:20:20:15"  # inside the strip, in the region's pixels


class PaSampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class PaBufferAttr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


class Player:
    """A low-latency playback stream that is never left empty, so the
    server's latency report stays steady and the tone starts on a chunk
    boundary whose playing time is known."""

    def __init__(self, server, sink):
        self.pa = ctypes.CDLL("libpulse-simple.so.0")
        self.pa.pa_simple_new.restype = ctypes.c_void_p
        self.pa.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                          ctypes.c_char_p, ctypes.POINTER(PaSampleSpec), ctypes.c_void_p,
                                          ctypes.POINTER(PaBufferAttr), ctypes.POINTER(ctypes.c_int)]
        self.pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.POINTER(ctypes.c_int)]
        self.pa.pa_simple_get_latency.restype = ctypes.c_uint64
        self.pa.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.pa.pa_simple_free.argtypes = [ctypes.c_void_p]
        spec = PaSampleSpec(3, RATE, CHANNELS)  # PA_SAMPLE_S16LE
        attr = PaBufferAttr(0xFFFFFFFF, LATENCY_MS * RATE * CHANNELS * 2 // 1000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        err = ctypes.c_int(0)
        self.s = self.pa.pa_simple_new(server.encode(), b"av_offset", 1, sink.encode(), b"tone",
                                       ctypes.byref(spec), None, ctypes.byref(attr), ctypes.byref(err))
        if not self.s:
            raise RuntimeError(f"pa_simple_new failed: {err.value}")
        self.silence = bytes(CHUNK_FRAMES * CHANNELS * 2)
        level = int(32767 * TONE_LEVEL)
        # Whole periods per chunk, starting at a zero crossing: a sharp onset.
        one = b"".join(struct.pack("<hh", v, v) for v in
                       (int(level * math.sin(2 * math.pi * TONE_HZ * i / RATE)) for i in range(CHUNK_FRAMES)))
        self.tone = one
        self.go = threading.Event()
        self.due = None  # monotonic time the tone's first sample is heard
        self.due_known = threading.Event()
        self.done = threading.Event()

    def write(self, data):
        err = ctypes.c_int(0)
        if self.pa.pa_simple_write(self.s, data, len(data), ctypes.byref(err)) < 0:
            raise RuntimeError(f"pa_simple_write failed: {err.value}")

    def run(self):
        while not self.go.is_set():
            self.write(self.silence)
        self.write(self.tone)
        err = ctypes.c_int(0)
        latency = self.pa.pa_simple_get_latency(self.s, ctypes.byref(err))
        now = time.monotonic()
        # The latency is until the end of what was just written is heard.
        self.latency = latency / 1e6
        self.due = now + self.latency - CHUNK_FRAMES / RATE
        self.due_known.set()
        for _ in range(200):  # a second of tone
            self.write(self.tone)
        self.done.set()
        for _ in range(40):  # and a little silence, so the tone is not cut off
            self.write(self.silence)


class Window:
    def __init__(self, x, y, w, h):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                            ctypes.c_ulong]
        for f in ("XMapRaised", "XClearWindow"):
            getattr(x11, f).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCreateGC.restype = ctypes.c_void_p
        x11.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
        x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint]
        self.x11 = x11
        self.d = x11.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no X display")
        self.w = x11.XCreateSimpleWindow(self.d, x11.XDefaultRootWindow(self.d), x, y, w, h, 0, 0, 0)
        self.gc = x11.XCreateGC(self.d, self.w, 0, None)
        self.width = w
        self.shown = None
        x11.XMapRaised(self.d, self.w)
        x11.XSync(self.d, 0)

    def clock(self, ms):
        """Shows the clock strip for the time ms, if it has changed."""
        level = int(ms // CLOCK_STEP_MS) % CLOCK_LEVELS
        if level == self.shown:
            return
        self.shown = level
        grey = 16 + CLOCK_GREY_STEP * level
        self.x11.XSetForeground(self.d, self.gc, grey * 0x010101)
        self.x11.XFillRectangle(self.d, self.w, self.gc, *STRIP[:2], self.width - 2 * STRIP[0], STRIP[2])
        self.x11.XFlush(self.d)

    def white(self, ms):
        self.x11.XSetWindowBackground(self.d, self.w, 0xFFFFFF)
        self.x11.XClearWindow(self.d, self.w)
        self.shown = None
        self.clock(ms)
        # Once the server has answered, the pixels are in its frame buffer,
        # where the next grab reads them.
        self.x11.XSync(self.d, 0)


def flip(server, sink, x, y, w, h):
    window = Window(int(x), int(y), int(w), int(h))
    t0 = time.monotonic()
    ms = lambda: (time.monotonic() - t0) * 1000  # noqa: E731
    player = Player(server, sink)
    writer = threading.Thread(target=player.run, daemon=True)
    writer.start()
    print("ready", flush=True)
    while not select.select([sys.stdin], [], [], 0.001)[0]:
        window.clock(ms())
        if not writer.is_alive():
            sys.exit("the player stopped")
    sys.stdin.readline()
    player.go.set()
    player.due_known.wait()
    while time.monotonic() < player.due:
        window.clock(ms())
        time.sleep(0.0005)
    window.white(ms())
    flipped = time.monotonic()
    while not player.done.is_set():
        window.clock(ms())
        time.sleep(0.001)
    writer.join()
    print(f"{(flipped - player.due) * 1000:.2f} {player.latency * 1000:.1f} {(player.due - t0) * 1000:.2f}",
          flush=True)


def frame_times(video, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "frame=pts_time", "-of", "csv=p=0", video], capture_output=True, text=True, check=True)
    return [float(v.strip().rstrip(",")) for v in out.stdout.split() if v.strip().rstrip(",")]


def grey_frames(video, crop):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-vf", crop, "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    return raw


def wrap(ms):
    """ms folded into half a clock period either side of 0."""
    return (ms + CLOCK_PERIOD_MS / 2) % CLOCK_PERIOD_MS - CLOCK_PERIOD_MS / 2


def measure(video, due_ms):
    """Prints three figures (ms): the tone's onset less the first white frame
    in the file (the benchmark's figure); the tone's onset less the moment it
    was heard, both on the picture's own timeline as the clock strip gives it
    (the sound's alignment alone, without the frame step or frames grabbed
    late); and how long after the flip the first white frame was grabbed."""
    times = frame_times(video, "v:0")
    raw = grey_frames(video, "crop=iw/2:ih/2")
    size = len(raw) // len(times)
    means = [sum(raw[i * size:(i + 1) * size]) / size for i in range(len(times))]
    white = next((i for i, m in enumerate(means) if m > 128), None)
    if white is None:
        sys.exit(f"{video}: no white frame")
    first_audio = frame_times(video, "a:0")[0]
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:a:0", "-af", "pan=mono|c0=c0",
                          "-ar", str(RATE), "-f", "f32le", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack(f"<{len(pcm) // 4}f", pcm)
    onset = next((i for i, v in enumerate(samples) if abs(v) > TONE_LEVEL / 2), None)
    if onset is None:
        sys.exit(f"{video}: no tone")
    onset_s = first_audio + onset / RATE

    # Each frame's clock reading less its time in the file; frames grabbed
    # on time agree, so the median ties the file's timeline to the clock.
    strip = grey_frames(video, STRIP_CROP)
    size = len(strip) // len(times)
    readings = []
    for i, t in enumerate(times):
        grey = sum(strip[i * size:(i + 1) * size]) / size
        level = round((grey - 16) / CLOCK_GREY_STEP)
        if 0 <= level < CLOCK_LEVELS:
            readings.append((i, (level + 0.5) * CLOCK_STEP_MS))
    shifts = [wrap(ms - times[i] * 1000) for i, ms in readings]
    ref = shifts[len(shifts) // 2]
    shift = ref + statistics.median(wrap(v - ref) for v in shifts)
    sound = wrap(onset_s * 1000 + shift - float(due_ms))
    grabbed = dict(readings).get(white)
    lag = wrap(grabbed - float(due_ms)) if grabbed is not None else float("nan")
    print(f"{(onset_s - times[white]) * 1000:.1f} {sound:.1f} {lag:.1f}")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    print(int(fields[11]) + int(fields[12]))  # utime, stime


def summary(path):
    rows = [tuple(float(v) for v in line.split()) for line in open(path) if line.strip()]
    offsets, sound, lag = [r[0] for r in rows], [r[3] for r in rows], [r[4] for r in rows]
    hz = os.sysconf("SC_CLK_TCK")
    cpu = sum(r[1] for r in rows) / hz / sum(r[2] for r in rows) * 100
    worst = lambda values: max(values, key=abs)  # noqa: E731
    print(f"A/V offset over {len(rows)} recordings (sound after picture > 0): "
          f"median {statistics.median(offsets):+.1f} ms, worst {worst(offsets):+.1f} ms "
          f"(goal: |median| <= 35, |worst| <= 60)")
    print("  offsets ms: " + " ".join(f"{v:+.1f}" for v in offsets))
    print(f"  of which the sound's placement on the picture's timeline: median {statistics.median(sound):+.1f} ms, "
          f"worst {worst(sound):+.1f} ms")
    print(f"  and the first white frame grabbed after the flip by: median {statistics.median(lag):.1f} ms, "
          f"most {max(lag):.1f} ms")
    print(f"program CPU in the first seconds of these recordings, system sound and microphone on: {cpu:.2f} % "
          "of one core (goal: < 2 %)")


if __name__ == "__main__":
    commands = {"flip": flip, "measure": measure, "ticks": ticks, "summary": summary}
    commands[sys.argv[1]](*sys.argv[2:])
