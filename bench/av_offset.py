#!/usr/bin/env python3
"""Helper of bench/av_offset.sh.

  av_offset.py flip SERVER SINK X Y W H
      Shows a black window at X,Y (W x H) on $DISPLAY and plays silence into
      SINK of the PulseAudio server SERVER; prints "ready". On a line on its
      standard input it starts a 1 kHz tone and turns the window white at the
      moment the server says the tone's first sample is heard, plays the tone
      for a second and prints how late the flip came after that moment (ms).

  av_offset.py measure VIDEO
      Prints the time from the first frame of VIDEO whose middle is bright to
      the first sample of its sound above half the tone's level (ms; positive
      when the sound comes after the picture).

  av_offset.py ticks PID
      Prints the process's user plus system time in clock ticks.

  av_offset.py summary FILE
      Reads one "offset_ms cpu_ticks seconds" line per recording and prints
      the median and worst offset and the CPU share of one core.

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
        self.due = now + latency / 1e6 - CHUNK_FRAMES / RATE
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
        self.x11 = x11
        self.d = x11.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no X display")
        self.w = x11.XCreateSimpleWindow(self.d, x11.XDefaultRootWindow(self.d), x, y, w, h, 0, 0, 0)
        x11.XMapRaised(self.d, self.w)
        x11.XSync(self.d, 0)

    def white(self):
        self.x11.XSetWindowBackground(self.d, self.w, 0xFFFFFF)
        self.x11.XClearWindow(self.d, self.w)
        # Once the server has answered, the pixels are in its frame buffer,
        # where the next grab reads them.
        self.x11.XSync(self.d, 0)


def flip(server, sink, x, y, w, h):
    window = Window(int(x), int(y), int(w), int(h))
    player = Player(server, sink)
    writer = threading.Thread(target=player.run, daemon=True)
    writer.start()
    print("ready", flush=True)
    while not select.select([sys.stdin], [], [], 1)[0]:
        if not writer.is_alive():
            sys.exit("the player stopped")
    sys.stdin.readline()
    player.go.set()
    player.due_known.wait()
    while True:
        left = player.due - time.monotonic()
        if left <= 0:
            break
        if left > 0.002:
            time.sleep(left - 0.002)
    window.white()
    late = time.monotonic() - player.due
    writer.join()
    print(f"{late * 1000:.2f}", flush=True)


def frame_times(video, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "frame=pts_time", "-of", "csv=p=0", video], capture_output=True, text=True, check=True)
    return [float(v.strip().rstrip(",")) for v in out.stdout.split() if v.strip().rstrip(",")]


def measure(video):
    times = frame_times(video, "v:0")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-vf", "crop=iw/2:ih/2", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    size = len(raw) // len(times)
    white = next((t for i, t in enumerate(times) if sum(raw[i * size:(i + 1) * size]) / size > 128), None)
    if white is None:
        sys.exit(f"{video}: no white frame")
    first_audio = frame_times(video, "a:0")[0]
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:a:0", "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack(f"<{len(pcm) // 4}f", pcm)
    threshold = TONE_LEVEL / 2
    onset = next((i for i, v in enumerate(samples) if abs(v) > threshold), None)
    if onset is None:
        sys.exit(f"{video}: no tone")
    print(f"{(first_audio + onset / RATE - white) * 1000:.1f}")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    print(int(fields[11]) + int(fields[12]))  # utime, stime


def summary(path):
    rows = [tuple(float(v) for v in line.split()) for line in open(path) if line.strip()]
    offsets = [r[0] for r in rows]
    hz = os.sysconf("SC_CLK_TCK")
    cpu = sum(r[1] for r in rows) / hz / sum(r[2] for r in rows) * 100
    print(f"A/V offset over {len(rows)} recordings (sound after picture > 0): "
          f"median {statistics.median(offsets):+.1f} ms, worst {max(offsets, key=abs):+.1f} ms "
          f"(goal: |median| <= 35, |worst| <= 60)")
    print("offsets ms: " + " ".join(f"{v:+.1f}" for v in offsets))
    print(f"program CPU while recording system sound and microphone: {cpu:.2f} % of one core (goal: < 2 %)")


if __name__ == "__main__":
    commands = {"flip": flip, "measure": measure, "ticks": ticks, "summary": summary}
    commands[sys.argv[1]](*sys.argv[2:])
