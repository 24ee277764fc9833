"""Marking up a screenshot as a user does: a screenshot by its hotkey, an arrow
and a redaction box drawn with the mouse in the results window, Ctrl+S."""
import glob
import os
import re
import subprocess
import unittest

from desktop import wait_for
import test_results
from test_screenshot import rgb_of

# The screenshot's place on the screen.
SHOT = (200, 150, 600, 450)
# Marks in picture pixels: the arrow's ends, the redaction box's corners.
ARROW = ((40, 40), (240, 40))
BOX = ((260, 120), (380, 280))
RED = bytes((0xe5, 0x39, 0x35))


class MarkupTest(test_results.ResultsWindowTest):
    test_captures_open_join_and_start_afresh = None

    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def locate(self, window, crop, w, h):
        """(x, y) of the crop's top-left pixel in the window, or None."""
        ww, wh, rgb = self.window_rgb(window)
        rows = [crop[i * w * 3:(i + 1) * w * 3] for i in range(h)]
        stride = ww * 3
        start = rgb.find(rows[0])
        while start >= 0:
            if start % 3 == 0 and (start % stride) + w * 3 <= stride:
                if all(rgb[start + i * stride:start + i * stride + w * 3] == rows[i] for i in range(1, h, 7)):
                    return (start % stride) // 3, start // stride
            start = rgb.find(rows[0], start + 1)
        return None

    def window_origin(self, window):
        info = self.desktop.x("xwininfo", "-id", str(window)).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        return x, y

    def drag_picture(self, origin, a, b):
        x0, y0 = origin[0] + a[0], origin[1] + a[1]
        x1, y1 = origin[0] + b[0], origin[1] + b[1]
        self.desktop.x("xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1")
        for k in (1, 2, 3):
            self.desktop.x("xdotool", "mousemove", "--sync", str(x0 + (x1 - x0) * k // 4), str(y0 + (y1 - y0) * k // 4))
        self.desktop.x("xdotool", "mousemove", "--sync", str(x1), str(y1), "mouseup", "1")

    def test_arrow_and_redaction_saved_as_a_new_picture(self):
        x0, y0, x1, y1 = SHOT
        w, h = x1 - x0, y1 - y0
        self.press("ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 15), "the hotkey opened no selection")
        self.drag(x0, y0, x1, y1)
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 10), "the overlay stayed on screen")
        original_path = wait_for(lambda: self.shots(), 10)[0]
        with open(original_path, "rb") as f:
            original_bytes = f.read()
        original = rgb_of(original_path)

        window = self.one_results_window()
        # At its own size (1000 x 720), which it may take only after it first showed.
        self.assertTrue(wait_for(lambda: self.window_rgb(window)[:2] == (1000, 720), 20), "the window has another size")
        at = wait_for(lambda: self.locate(window, original, w, h), 20)
        self.assertTrue(at, "the window does not show the screenshot")
        self.desktop.x("xdotool", "windowfocus", "--sync", str(window))
        # Markup mode shows the picture through its own layers, pixel for
        # pixel where the viewer had it; the toolbar over the stage is the sign
        # the mode is on.
        stage_before = self.window_rgb(window)[2]
        self.press("e")
        self.assertTrue(wait_for(lambda: self.window_rgb(window)[2] != stage_before, 30), "no markup toolbar")
        self.assertEqual(self.locate(window, original, w, h), at, "the picture moved on entering the mode")
        wx, wy = self.window_origin(window)
        origin = (wx + at[0], wy + at[1])

        # The engine queues key presses apart from the pointer's, so each
        # mark is seen on screen before the next key is pressed.
        for key, (a, b) in (("a", ARROW), ("x", BOX)):
            self.press(key)
            shown = self.window_rgb(window)[2]
            self.drag_picture(origin, a, b)
            self.assertTrue(wait_for(lambda: self.window_rgb(window)[2] != shown, 20), f"no mark drawn with {key}")
        self.press("ctrl+s")

        marked = wait_for(lambda: glob.glob(os.path.join(self.history, "*_marked.png")), 20)
        self.assertTrue(marked, "no marked picture in the history folder")
        self.assertEqual(os.path.basename(marked[0]), os.path.basename(original_path)[:-4] + "_marked.png")
        size = subprocess.run(["identify", "-format", "%wx%h", marked[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, f"{w}x{h}")
        new = rgb_of(marked[0])

        def px(buf, x, y):
            return buf[(y * w + x) * 3:(y * w + x) * 3 + 3]

        # Inside the redaction box nothing of the original is left.
        (bx0, by0), (bx1, by1) = BOX
        same = [(x, y) for y in range(by0, by1) for x in range(bx0, bx1) if px(new, x, y) == px(original, x, y)]
        self.assertEqual(same, [], "original pixels left inside the redaction")
        # The arrow in its colour along its path.
        (ax0, ay), (ax1, _) = ARROW
        for x in range(ax0 + 5, ax1 - 25, 5):
            self.assertEqual(px(new, x, ay), RED, f"arrow pixel at {x},{ay}")
        # Everything else is the screenshot as it was.
        def near(x, y):
            return (ax0 - 8 <= x <= ax1 + 8 and ay - 16 <= y <= ay + 16) or (bx0 - 1 <= x <= bx1 and by0 - 1 <= y <= by1)
        changed = [(x, y) for y in range(h) for x in range(w) if not near(x, y) and px(new, x, y) != px(original, x, y)]
        self.assertEqual(changed[:10], [], "pixels away from the marks changed")
        # The original file is untouched, and the clipboard holds the new picture.
        with open(original_path, "rb") as f:
            self.assertEqual(f.read(), original_bytes)
        def clipboard_holds_new():
            code, png = self.clipboard("image/png")
            try:
                return code == 0 and rgb_of(png) == new
            except subprocess.CalledProcessError:
                return False
        self.assertTrue(wait_for(clipboard_holds_new, 10), "the clipboard does not hold the marked picture")
        # The tab shows the new picture.
        self.assertTrue(wait_for(lambda: self.locate(window, new, w, h), 20), "the tab does not show the new picture")


if __name__ == "__main__":
    unittest.main()
