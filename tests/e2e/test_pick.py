"""Picking what to capture without dragging its outline: a click on a
window, F for the monitor under the pointer, Ctrl+A for every screen, and
the arrow keys placing an edge to the pixel."""
import os
import subprocess
import unittest

from desktop import PictureWindow, set_monitors, wait_for
from test_screenshot import HEIGHT, WIDTH, ScreenshotDesktop, rgb_of


def crop_rgb(rgb, width, x, y, w, h):
    rows = []
    for row in range(y, y + h):
        start = (row * width + x) * 3
        rows.append(rgb[start:start + w * 3])
    return b"".join(rows)


class PickTest(ScreenshotDesktop):
    def show_window(self, x, y, w, h):
        rgb = os.urandom(w * h * 3)
        win = PictureWindow(self.desktop.display, rgb, w, h, x, y)
        self.addCleanup(win.close)
        return win, rgb

    def one_shot(self):
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "no screenshot in the history folder")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), "the overlay stayed on screen")
        self.assertEqual(len(shot), 1)
        return shot[0]

    def size_of(self, path):
        return subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True, text=True).stdout

    def wallpaper_crop(self, x, y, w, h):
        return subprocess.run(["convert", self.wallpaper, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                               "rgb:-"], capture_output=True, check=True).stdout

    def test_click_on_a_window_takes_exactly_its_pixels(self):
        _, rgb = self.show_window(300, 200, 200, 150)
        self.open_overlay_from_tray()
        self.desktop.click(400, 260)
        shot = self.one_shot()
        self.assertEqual(self.size_of(shot), "200x150")
        self.assertEqual(rgb_of(shot), rgb, "the picture is not the window's")

    def test_click_on_a_window_partly_off_screen_takes_its_visible_part(self):
        _, rgb = self.show_window(WIDTH - 100, 500, 200, 150)
        self.open_overlay_from_tray()
        self.desktop.click(WIDTH - 50, 560)
        shot = self.one_shot()
        self.assertEqual(self.size_of(shot), "100x150")
        self.assertEqual(rgb_of(shot), crop_rgb(rgb, 200, 0, 0, 100, 150))

    def test_arrow_keys_move_the_dragged_edge_by_one_pixel(self):
        self.open_overlay_from_tray()
        self.desktop.x("xdotool", "mousemove", "--sync", "200", "150", "mousedown", "1")
        self.desktop.x("xdotool", "mousemove", "--sync", "250", "180")
        self.desktop.x("xdotool", "mousemove", "--sync", "300", "200")
        self.desktop.x("xdotool", "key", "Right")
        # The pointer itself moved: the release lands one pixel further.
        self.assertTrue(wait_for(lambda: "x:301 y:200" in self.desktop.x("xdotool", "getmouselocation").stdout, 5))
        self.desktop.x("xdotool", "mouseup", "1")
        shot = self.one_shot()
        self.assertEqual(self.size_of(shot), "101x50")
        self.assertEqual(rgb_of(shot), self.wallpaper_crop(200, 150, 101, 50))

    def menu_shown(self):
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra"' in line and len(parts) >= 2 and "+" in parts[-1]:
                w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
                if w > 100 and h > 100:
                    return True
        return False

    def test_last_region_takes_the_same_rectangle_again(self):
        self.open_overlay_from_tray()
        self.drag(200, 150, 300, 200)
        first = self.one_shot()
        x, y, w, h = self.icon
        self.desktop.click(x + w // 2, y + h // 2, button=3)
        self.assertTrue(wait_for(self.menu_shown, 10), "right click did not open the tray menu")
        # From the top: Take screenshot, Record video, Last region again.
        self.desktop.x("xdotool", "key", "Down", "Down", "Down", "Return")
        shots = wait_for(lambda: len(self.shots()) == 2 and self.shots(), 10)
        self.assertTrue(shots, "no second screenshot")
        second = [s for s in shots if s != first]
        # Both may fall in the same second; the later one then has a suffix.
        self.assertEqual(len(second), 1)
        self.assertEqual(self.size_of(second[0]), "100x50")
        self.assertEqual(rgb_of(second[0]), self.wallpaper_crop(200, 150, 100, 50))


class TwoMonitorPickTest(ScreenshotDesktop):
    """The primary monitor on the right half of the screen, so the left one
    lies at negative x."""

    def start_program(self):
        set_monitors(self.desktop.display, [("RIGHT", WIDTH // 2, 0, WIDTH // 2, HEIGHT, True),
                                            ("LEFT", 0, 0, WIDTH // 2, HEIGHT, False)])
        return self.desktop.start_mivra()

    def test_f_takes_the_monitor_under_the_pointer(self):
        self.open_overlay_from_tray()
        self.desktop.x("xdotool", "mousemove", "--sync", "100", "400")
        self.desktop.x("xdotool", "key", "f")
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "F took no screenshot")
        size = subprocess.run(["identify", "-format", "%wx%h", shot[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, f"{WIDTH // 2}x{HEIGHT}")
        expected = subprocess.run(["convert", self.wallpaper, "-crop", f"{WIDTH // 2}x{HEIGHT}+0+0", "+repage",
                                   "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(rgb_of(shot[0]), expected)

    def test_ctrl_a_takes_every_screen(self):
        self.open_overlay_from_tray()
        self.desktop.x("xdotool", "mousemove", "--sync", "100", "400")
        self.desktop.x("xdotool", "key", "ctrl+a")
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "Ctrl+A took no screenshot")
        size = subprocess.run(["identify", "-format", "%wx%h", shot[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, f"{WIDTH}x{HEIGHT}")
        # Below the tray's panel the picture is the wallpaper.
        got = subprocess.run(["convert", shot[0], "-crop", f"{WIDTH}x{HEIGHT - 40}+0+40", "+repage", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True).stdout
        expected = subprocess.run(["convert", self.wallpaper, "-crop", f"{WIDTH}x{HEIGHT - 40}+0+40", "+repage",
                                   "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
