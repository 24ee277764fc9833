"""The magnifier of the screenshot's selection, as a user sees it: the
pixels under the pointer eight times enlarged beside it, the arrow keys
moving it by one pixel, M hiding it, and the choice kept for the next
selection."""
import json
import os
import unittest

from desktop import PictureWindow, wait_for
from test_screenshot import ScreenshotDesktop

# The loupe: 15 x 15 pixels at x8 inside a two-pixel frame, below and right
# of the pointer with a gap of 20 pixels; the magnified picture starts at
# the frame's inner corner and its centre cell is the pixel under the pointer.
GAP, FRAME, ZOOM, CENTRE = 20, 2, 8, 7
BOX_W, BOX_H = 15 * ZOOM + 2 * FRAME, 15 * ZOOM + 42 + 2 * FRAME

# A window of random pixels, so that every magnified cell is told apart.
# Above the hint in the middle of the screen, which the checks stay clear of.
WIN_X, WIN_Y, WIN_W, WIN_H = 300, 100, 200, 150


def dimmed(v):
    """A channel under the overlay's dimming (black at alpha 120)."""
    x = v * 135 + 128
    return (x + (x >> 8)) >> 8


class LoupeTest(ScreenshotDesktop):
    def setUp(self):
        super().setUp()
        self.rgb = os.urandom(WIN_W * WIN_H * 3)
        win = PictureWindow(self.desktop.display, self.rgb, WIN_W, WIN_H, WIN_X, WIN_Y)
        self.addCleanup(win.close)
        self.settings_file = os.path.join(self.desktop.home, ".config", "Mivra", "settings.json")

    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def open_overlay_by_hotkey(self):
        self.press("ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 15), "Ctrl+Shift+S did not open the overlay")

    def screen(self, x, y, w, h):
        """The screen's RGB bytes of a rectangle, as shown now."""
        return self.desktop.x("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                              "rgb:-", binary=True).stdout

    def window_pixel(self, x, y):
        at = ((y - WIN_Y) * WIN_W + (x - WIN_X)) * 3
        return self.rgb[at:at + 3]

    def cell(self, pointer, i, j, dx=0, dy=0):
        """Screen position of pixel (dx, dy) of magnified cell (i, j) of the
        loupe for a pointer at `pointer`."""
        px, py = pointer
        return px + GAP + FRAME + i * ZOOM + dx, py + GAP + FRAME + j * ZOOM + dy

    def cells_show(self, pointer, expected):
        """Whether every cell of `expected` ({(i, j): rgb}) shows its colour
        in 2 x 2 of its pixels clear of the crosshair: its arms run through
        the middle row and column of the centre cell's row and column of
        cells, its rings over the two pixels next to the centre cell."""
        for (i, j), rgb in expected.items():
            dx, dy = (3, 1) if j == CENTRE else (1, 3)
            x, y = self.cell(pointer, i, j, dx, dy)
            if self.screen(x, y, 2, 2) != rgb * 4:
                return False
        return True

    def magnified_around(self, pointer):
        """The centre cell and its right and lower neighbours, from the window."""
        px, py = pointer
        return {(CENTRE, CENTRE): self.window_pixel(px, py), (CENTRE + 1, CENTRE): self.window_pixel(px + 1, py),
                (CENTRE, CENTRE + 1): self.window_pixel(px, py + 1)}

    def wallpaper_dimmed(self, x, y, w, h):
        raw = self.desktop.x("convert", self.wallpaper, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                             "rgb:-", binary=True).stdout
        return bytes(dimmed(v) for v in raw)

    def saved_loupe(self):
        try:
            with open(self.settings_file, encoding="utf-8") as f:
                return json.load(f).get("loupe")
        except (OSError, ValueError):
            return None

    def test_loupe_shows_the_pixels_under_the_pointer_and_m_hides_it_for_next_time(self):
        self.open_overlay_by_hotkey()
        pointer = (400, 160)
        self.desktop.x("xdotool", "mousemove", "--sync", *map(str, pointer))
        self.assertTrue(wait_for(lambda: self.cells_show(pointer, self.magnified_around(pointer)), 10),
                        "the loupe does not show the pixels under the pointer")
        # The whole centre cell is the pixel under the pointer.
        cx, cy = self.cell(pointer, CENTRE, CENTRE)
        self.assertEqual(self.screen(cx, cy, ZOOM, ZOOM), self.window_pixel(*pointer) * ZOOM * ZOOM)

        # The arrow key moves the pointer by one pixel, and the loupe with it.
        self.press("Right")
        pointer = (401, 160)
        self.assertTrue(wait_for(lambda: self.cells_show(pointer, self.magnified_around(pointer)), 10),
                        "the loupe did not follow the arrow key")

        # M: where the loupe was, over the wallpaper beyond the window, the
        # dimmed frozen picture shows again.
        self.press("m")
        bx, by = pointer[0] + GAP, pointer[1] + GAP
        free = (WIN_X + WIN_W + 8, WIN_Y + WIN_H + 8)  # off the window and its outline
        area = (free[0], free[1], bx + BOX_W - free[0], by + BOX_H - free[1])
        self.assertTrue(wait_for(lambda: self.screen(*area) == self.wallpaper_dimmed(*area), 10),
                        "M did not hide the loupe")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), "Escape left the overlay open")
        self.assertTrue(wait_for(lambda: self.saved_loupe() is False, 10), "the hidden loupe was not kept")

        # The next selection starts without it: M now brings it back.
        self.open_overlay_by_hotkey()
        pointer = (350, 130)
        self.desktop.x("xdotool", "mousemove", "--sync", *map(str, pointer))
        self.press("m")
        self.assertTrue(wait_for(lambda: self.cells_show(pointer, self.magnified_around(pointer)), 10),
                        "M did not show the loupe again")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), "Escape left the overlay open")
        self.assertTrue(wait_for(lambda: self.saved_loupe() is True, 10), "the shown loupe was not kept")


if __name__ == "__main__":
    unittest.main()
