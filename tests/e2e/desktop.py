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
        lib.XDefaultScreen.argtypes = [ctypes.c_void_p]
        lib.XDefaultVisual.restype = ctypes.c_void_p
        lib.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCreateImage.restype = ctypes.c_void_p
        lib.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        lib.XCreatePixmap.restype = ctypes.c_ulong
        lib.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        lib.XCreateGC.restype = ctypes.c_void_p
        lib.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        lib.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                            ctypes.c_ulong]
        lib.XSetWindowBackgroundPixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        lib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        _x11 = lib
    return _x11


class _XRRMonitorInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("mwidth", ctypes.c_int), ("mheight", ctypes.c_int),
                ("outputs", ctypes.POINTER(ctypes.c_ulong))]


class _XRRScreenResources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                ("crtcs", ctypes.c_void_p), ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong))]


class PictureWindow:
    """A plain top-level window of our own connection showing known pixels
    (the server repaints them from the window's background pixmap)."""

    def __init__(self, display_name, rgb, width, height, x, y):
        x11 = _xlib()
        self.x11 = x11
        self.d = x11.XOpenDisplay(display_name.encode())
        if not self.d:
            raise RuntimeError("cannot open the display")
        screen = x11.XDefaultScreen(self.d)
        root = x11.XDefaultRootWindow(self.d)
        visual = x11.XDefaultVisual(self.d, screen)
        # 24-bit TrueColor on a little-endian server: B, G, R, unused.
        data = bytearray(width * height * 4)
        data[0::4], data[1::4], data[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        self.data = ctypes.create_string_buffer(bytes(data), len(data))
        image = x11.XCreateImage(self.d, visual, 24, 2, 0, self.data, width, height, 32, width * 4)
        pixmap = x11.XCreatePixmap(self.d, root, width, height, 24)
        gc = x11.XCreateGC(self.d, pixmap, 0, None)
        x11.XPutImage(self.d, pixmap, gc, image, 0, 0, 0, 0, width, height)
        self.window = x11.XCreateSimpleWindow(self.d, root, x, y, width, height, 0, 0, 0)
        x11.XSetWindowBackgroundPixmap(self.d, self.window, pixmap)
        x11.XMapRaised(self.d, self.window)
        x11.XSync(self.d, 0)

    def close(self):
        if self.d:
            self.x11.XDestroyWindow(self.d, self.window)
            self.x11.XCloseDisplay(self.d)
            self.d = None


def set_monitors(display_name, monitors):
    """Declares monitors (RandR 1.5) as (name, x, y, w, h, primary) in root
    coordinates; the primary one takes over the screen's only output, so the
    server's own monitor for it goes."""
    x11 = _xlib()
    xrr = ctypes.CDLL("libXrandr.so.2")
    xrr.XRRGetScreenResourcesCurrent.restype = ctypes.POINTER(_XRRScreenResources)
    xrr.XRRGetScreenResourcesCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xrr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XRRMonitorInfo)]
    xrr.XRRFreeScreenResources.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display_name.encode())
    try:
        root = x11.XDefaultRootWindow(d)
        res = xrr.XRRGetScreenResourcesCurrent(d, root)
        output = ctypes.c_ulong(res.contents.outputs[0] if res and res.contents.noutput > 0 else 0)
        for name, x, y, w, h, primary in monitors:
            m = _XRRMonitorInfo()
            m.name = x11.XInternAtom(d, name.encode(), 0)
            m.x, m.y, m.width, m.height, m.mwidth, m.mheight, m.primary = x, y, w, h, 100, 100, int(primary)
            if primary and output.value:
                m.outputs = ctypes.pointer(output)
                m.noutput = 1
            xrr.XRRSetMonitor(d, root, ctypes.byref(m))
        if res:
            xrr.XRRFreeScreenResources(res)
        x11.XSync(d, 0)
    finally:
        x11.XCloseDisplay(d)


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
