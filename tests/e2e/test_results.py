"""The results window as a user meets it: every capture opens in it or joins
it as a tab, and closing it starts the next capture afresh."""
import ctypes
import os
import re
import subprocess
import time
import unittest

import test_recording
from desktop import wait_for
from test_screenshot import ScreenshotDesktop

# results.title in the default language.
TITLE = "Редактор"
# Colours of the page's frame: the stage's background, and the top edge of
# the control strip that only a video pane has.
STAGE_BG = (0x10, 0x10, 0x14)
CONTROLS_EDGE = (0x2a, 0x2a, 0x32)


def send_close_request(display, window_id):
    """What a window manager's close button does: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display")
    try:
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = window_id
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window_id, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class ResultsWindowTest(ScreenshotDesktop):
    def results_windows(self):
        """Ids of the mapped windows titled like the results window."""
        found = []
        for m in re.finditer(r'(0x[0-9a-f]+) "' + TITLE + r'": \("mivra" "Mivra"\)', self.desktop.tree()):
            if "IsViewable" in self.desktop.x("xwininfo", "-id", m.group(1)).stdout:
                found.append(int(m.group(1), 16))
        return found

    def one_results_window(self, timeout=20):
        found = wait_for(self.results_windows, timeout)
        self.assertTrue(found, "no results window appeared")
        self.assertEqual(len(found), 1, "more than one results window")
        return found[0]

    def window_rgb(self, window):
        """(width, height, raw RGB) of what the window shows."""
        png = self.desktop.x("import", "-window", str(window), "png:-", binary=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True).stdout
        w, h = (int(v) for v in size.split())
        rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True).stdout
        return w, h, rgb

    def stage(self, window):
        """(top, bottom) of a video pane's stage in the window, from the frame's
        colours down its left edge, or None while no video pane is shown."""
        w, h, rgb = self.window_rgb(window)
        column = [tuple(rgb[(y * w + 4) * 3:(y * w + 4) * 3 + 3]) for y in range(h)]
        try:
            top = column.index(STAGE_BG)
            bottom = column.index(CONTROLS_EDGE, top)
        except ValueError:
            return None
        return top, bottom

    def dimmed(self, window):
        """True while a dialog's backdrop darkens the light top bar."""
        w, h, rgb = self.window_rgb(window)
        return rgb[(4 * w + 4) * 3] < 0xd0

    def wallpaper_crop(self, x, y, w, h):
        return subprocess.run(["convert", self.wallpaper, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                               "rgb:-"], capture_output=True, check=True).stdout

    def shows(self, window, crop, w, h):
        """True when the window shows the crop's pixels unchanged somewhere."""
        ww, wh, rgb = self.window_rgb(window)
        rows = [crop[i * w * 3:(i + 1) * w * 3] for i in range(h)]
        stride = ww * 3
        start = rgb.find(rows[0])
        while start >= 0:
            if start % 3 == 0 and (start % stride) + w * 3 <= stride:
                if all(rgb[start + i * stride:start + i * stride + w * 3] == rows[i] for i in range(1, h)):
                    return True
            start = rgb.find(rows[0], start + 1)
        return False

    def screenshot(self, x0, y0, x1, y1):
        self.open_overlay_from_tray()
        self.drag(x0, y0, x1, y1)
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 10), "the overlay stayed on screen")

    def test_captures_open_join_and_start_afresh(self):
        # The first screenshot opens the window and shows the picture at full size.
        before = len(self.shots())
        self.screenshot(200, 150, 360, 270)
        window = self.one_results_window()
        first = self.wallpaper_crop(200, 150, 160, 120)
        self.assertTrue(wait_for(lambda: self.shows(window, first, 160, 120), 20),
                        "the window does not show the screenshot")
        self.assertEqual(len(self.shots()), before + 1)

        # A second one joins the same window as the selected tab.
        # Beside the results window, which the frozen screen now shows too.
        self.screenshot(1145, 300, 1265, 390)
        second = self.wallpaper_crop(1145, 300, 120, 90)
        self.assertTrue(wait_for(lambda: self.shows(window, second, 120, 90), 20),
                        "the second screenshot is not shown")
        self.assertEqual(self.results_windows(), [window])

        # Closing asks first (two tabs are open); Enter confirms.
        # The question's backdrop over the page is the sign that the request
        # arrived; only then does a window still open mean it was not closed.
        self.assertFalse(self.dimmed(window))
        send_close_request(self.desktop.display, window)
        self.assertTrue(wait_for(lambda: self.dimmed(window), 15), "no question was asked")
        self.assertEqual(self.results_windows(), [window], "closed without asking")
        self.desktop.x("xdotool", "windowfocus", "--sync", str(window))
        self.desktop.x("xdotool", "key", "Return")
        self.assertTrue(wait_for(lambda: not self.results_windows(), 15), "the window did not close")

        # The next capture opens a fresh window with only itself in it.
        self.screenshot(500, 300, 580, 360)
        window = self.one_results_window()
        third = self.wallpaper_crop(500, 300, 80, 60)
        self.assertTrue(wait_for(lambda: self.shows(window, third, 80, 60), 20), "the new window is empty")


class RecordingJoinsResultsTest(test_recording.RecordingTest):
    # Only the test below; the recording tests run in their own module.
    test_hotkey_starts_and_stops_a_recording = None
    test_stop_button_ends_the_recording = None

    results_windows = ResultsWindowTest.results_windows
    window_rgb = ResultsWindowTest.window_rgb
    stage = ResultsWindowTest.stage
    wallpaper_crop = ResultsWindowTest.wallpaper_crop
    shows = ResultsWindowTest.shows
    screenshot = ResultsWindowTest.screenshot

    def test_a_recording_joins_as_a_video_tab(self):
        self.screenshot(1145, 300, 1265, 390)
        window = wait_for(self.results_windows, 30)
        self.assertEqual(len(window), 1, "no results window appeared")
        crop = self.wallpaper_crop(1145, 300, 120, 90)
        self.assertTrue(wait_for(lambda: self.shows(window[0], crop, 120, 90), 20), "the screenshot is not shown")

        self.start_recording()
        time.sleep(2)  # the recording's length, not a wait for something
        self.press("ctrl+shift+v")
        uri = wait_for(lambda: self.clipboard("text/uri-list")[1].decode().strip(), 30)
        self.assertTrue(uri, "the recording was not handed over")
        # The same window switches to the new video tab: its player's controls
        # appear, and then the screenshot is no longer shown.
        self.assertIsNone(self.stage(window[0]))
        self.assertTrue(wait_for(lambda: self.stage(window[0]), 20), "the video tab was not selected")
        self.assertFalse(self.shows(window[0], crop, 120, 90), "the screenshot is still shown")
        self.assertEqual(self.results_windows(), window)


if __name__ == "__main__":
    unittest.main()
