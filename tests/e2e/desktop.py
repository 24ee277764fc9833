"""A throwaway X desktop for driving the real program as a user would.

Each Desktop runs its own Xvfb display with a system tray (trayer), a fresh
HOME and runtime folder, and starts build/linux/mivra inside it.
"""
import ctypes
import os
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("MIVRA_PROGRAM") or os.path.join(ROOT, "build", "linux", "mivra")


def wait_for(predicate, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


_x11 = None


def _xlib():
    global _x11
    if _x11 is None:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        lib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
        lib.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _x11 = lib
    return _x11


class Desktop:
    def __init__(self, width=1280, height=800, tray=True):
        self.dir = tempfile.mkdtemp(prefix="mivra-e2e-")
        self.home = os.path.join(self.dir, "home")
        self.runtime = os.path.join(self.dir, "run")
        self.tmp = os.path.join(self.dir, "tmp")
        for d in (self.home, self.runtime, self.tmp):
            os.makedirs(d, mode=0o700)
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            # No reset when the last client goes: a probe that connects and
            # leaves before the tray has connected would otherwise make the
            # server reset under the tray's connection, which then fails.
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        if tray:
            self.trayer = self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "24", "--transparent", "false"])
            if not wait_for(lambda: "panel" in self.tree(), 10):
                self.close()
                raise RuntimeError("the system tray did not start")

    def env(self, **overrides):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        env.update(DISPLAY=self.display, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.tmp,
                   NO_AT_BRIDGE="1", GTK_A11Y="none")
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def spawn(self, argv, **env_overrides):
        p = subprocess.Popen(argv, env=self.env(**env_overrides), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p

    def start_mivra(self, **env_overrides):
        return self.spawn([PROGRAM], **env_overrides)

    def x(self, *argv, binary=False):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=not binary, timeout=20)

    def grabbed(self):
        """Whether another client holds the pointer and the keyboard: the
        overlay takes both once it is on screen, and only then is it ready for
        a drag or a key. Probed by trying to grab them ourselves."""
        x11 = _xlib()
        d = x11.XOpenDisplay(self.display.encode())
        if not d:
            return False
        try:
            root = x11.XDefaultRootWindow(d)
            already_grabbed, grab_success, async_mode = 1, 0, 1
            pointer = x11.XGrabPointer(d, root, 0, 0, async_mode, async_mode, 0, 0, 0)
            if pointer == grab_success:
                x11.XUngrabPointer(d, 0)
            keyboard = x11.XGrabKeyboard(d, root, 0, async_mode, async_mode, 0)
            if keyboard == grab_success:
                x11.XUngrabKeyboard(d, 0)
            return pointer == already_grabbed and keyboard == already_grabbed
        finally:
            x11.XCloseDisplay(d)

    def tree(self):
        return self.x("xwininfo", "-root", "-tree").stdout

    def tray_icon_geometry(self, min_width=1):
        """(x, y, w, h) of our icon docked in the tray, once it is at least
        min_width wide (it starts narrow until its picture is set), or None."""
        for line in self.tree().splitlines():
            if '"Mivra": ("mivra" "mivra")' in line:
                # ... 16x22+0+0  +1262+1
                parts = line.split()
                size, absolute = parts[-2], parts[-1]
                w, h = (int(v) for v in size.split("+")[0].split("x"))
                x, y = (int(v) for v in absolute.lstrip("+").split("+"))
                return (x, y, w, h) if w >= min_width else None
        return None

    def wait_for_tray_icon(self, app, timeout=15.0):
        """Geometry of our docked icon once it carries its picture and the tray
        has stopped moving it (a click during the tray's first layouts can
        land beside the icon), or None when the program exits or time runs out."""
        deadline = time.monotonic() + timeout
        last, steady_since = None, None
        while time.monotonic() < deadline and app.poll() is None:
            now = self.tray_icon_geometry(min_width=16)
            if now is None or now != last:
                last, steady_since = now, time.monotonic()
            elif time.monotonic() - steady_since >= 0.5:
                return now
            time.sleep(0.1)
        return None

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
            if p.stdout:
                p.stdout.close()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
