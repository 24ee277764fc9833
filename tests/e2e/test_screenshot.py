"""A screenshot taken as a user takes one: a known picture on screen, a click
on the tray icon, a drag over the frozen screen."""
import glob
import os
import re
import subprocess
import time
import unittest

from desktop import Desktop, wait_for

WIDTH, HEIGHT = 1280, 800


def rgb_of(path_or_bytes, size=None):
    """Raw 8-bit RGB bytes of an image file (or of PNG bytes) via ImageMagick."""
    if isinstance(path_or_bytes, bytes):
        return subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=path_or_bytes,
                              capture_output=True, check=True).stdout
    return subprocess.run(["convert", path_or_bytes, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True).stdout


class ScreenshotDesktop(unittest.TestCase):
    """A desktop with a known wallpaper and the program docked in its tray."""

    def setUp(self):
        self.desktop = Desktop(WIDTH, HEIGHT)
        self.addCleanup(self.desktop.close)
        # A picture with no two neighbouring pixels alike, so an off-by-one shows.
        self.wallpaper = os.path.join(self.desktop.dir, "wallpaper.png")
        subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "gradient:#ff0000-#0000ff",
                        "(", "-size", f"{HEIGHT}x{WIDTH}", "gradient:#00ff00-#000000", "-rotate", "90", ")",
                        "-compose", "difference", "-composite",
                        "(", "-size", "64x64", "pattern:checkerboard", "-write", "mpr:c", "+delete", ")",
                        "-size", f"{WIDTH}x{HEIGHT}", "tile:mpr:c", "-compose", "exclusion", "-composite",
                        "-depth", "8", "-type", "TrueColor", self.wallpaper], check=True)
        self.desktop.x("display", "-window", "root", self.wallpaper)
        self.app = self.start_program()
        self.icon = self.desktop.wait_for_tray_icon(self.app)
        self.assertTrue(self.icon, "no tray icon")
        self.history = os.path.join(self.desktop.home, "Documents", "Mivra")

    def start_program(self):
        return self.desktop.start_mivra()

    def overlay_shown(self):
        # The overlay is a window as large as the whole screen.
        return f"{WIDTH}x{HEIGHT}+0+0" in self.desktop.tree()

    def overlay_ready(self):
        # On screen and holding the pointer and the keyboard.
        return self.overlay_shown() and self.desktop.grabbed()

    def open_overlay_from_tray(self):
        # A click during one of the tray's late layouts on a loaded machine
        # can land beside the icon. When no overlay comes of it, the icon is
        # clicked again where it is now: a click that was only slow to arrive
        # cannot open a second overlay, the program runs one selection at a time.
        for _ in range(3):
            self.icon = self.desktop.tray_icon_geometry(min_width=16) or self.icon
            x, y, w, h = self.icon
            self.desktop.click(x + w // 2, y + h // 2)
            if wait_for(self.overlay_shown, 15):
                break
        self.assertTrue(wait_for(self.overlay_ready, 15), "the overlay did not appear")

    def drag(self, x0, y0, x1, y1):
        self.desktop.x("xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1")
        self.desktop.x("xdotool", "mousemove", "--sync", str((x0 + x1) // 2), str((y0 + y1) // 2))
        self.desktop.x("xdotool", "mousemove", "--sync", str(x1), str(y1), "mouseup", "1")

    def shots(self):
        return sorted(glob.glob(os.path.join(self.history, "*.png")))

    def clipboard(self, target):
        r = self.desktop.x("xclip", "-selection", "clipboard", "-t", target, "-o", binary=True)
        return r.returncode, r.stdout

    def assert_saved_region(self, x, y, w, h):
        """The one screenshot in the history folder, and the clipboard, hold
        exactly the wallpaper's pixels inside the rectangle."""
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "no screenshot in the history folder")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), "the overlay stayed on screen")
        name = os.path.basename(shot[0])
        self.assertRegex(name, r"^Mivra_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$")
        self.assertEqual(len(self.shots()), 1)
        size = subprocess.run(["identify", "-format", "%wx%h", shot[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, f"{w}x{h}")

        expected = subprocess.run(["convert", self.wallpaper, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                                   "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(rgb_of(shot[0]), expected, "saved pixels differ from the screen")

        code, png = self.clipboard("image/png")
        self.assertEqual(code, 0, "the clipboard offers no image/png")
        self.assertEqual(rgb_of(png), expected, "clipboard pixels differ from the screen")
        targets = self.clipboard("TARGETS")[1].decode()
        self.assertIn("image/bmp", targets)


class ScreenshotTest(ScreenshotDesktop):
    def test_drag_saves_the_region_and_puts_it_on_the_clipboard(self):
        self.open_overlay_from_tray()
        self.drag(200, 150, 300, 200)
        self.assert_saved_region(200, 150, 100, 50)

    def test_escape_and_right_click_change_nothing(self):
        for cancel in (["key", "Escape"], ["click", "3"]):
            self.open_overlay_from_tray()
            self.desktop.x("xdotool", "mousemove", "--sync", "400", "400", "mousedown", "1",
                           "mousemove", "--sync", "500", "450")
            self.desktop.x("xdotool", *cancel)
            self.desktop.x("xdotool", "mouseup", "1")
            self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), f"{cancel} left the overlay open")
        self.assertEqual(self.shots(), [])
        self.assertFalse(os.path.exists(self.history) and os.listdir(self.history))
        self.assertNotEqual(self.clipboard("image/png")[0], 0, "the clipboard should hold no image")

    def test_too_small_drag_keeps_the_overlay_open(self):
        self.open_overlay_from_tray()
        self.drag(600, 300, 602, 500)  # 2 x 200
        self.assertTrue(self.overlay_shown(), "a 2-pixel-wide drag must not end the selection")
        self.drag(600, 300, 603, 303)  # 3 x 3 is enough
        shot = wait_for(lambda: self.shots(), 10)
        # The one picture is the second drag's: the first ended nothing.
        self.assertEqual(len(shot), 1)
        size = subprocess.run(["identify", "-format", "%wx%h", shot[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, "3x3")

    def test_tray_click_during_selection_opens_no_second_overlay(self):
        self.open_overlay_from_tray()
        x, y, w, h = self.icon
        self.desktop.click(x + w // 2, y + h // 2)
        time.sleep(0.5)
        overlays = self.desktop.tree().count(f"{WIDTH}x{HEIGHT}+0+0")
        self.assertEqual(overlays, 1)
        self.desktop.x("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        time.sleep(0.5)
        self.assertFalse(self.overlay_shown(), "the click inside the selection must not start another one")


if __name__ == "__main__":
    unittest.main()
