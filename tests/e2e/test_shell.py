"""The program's start, single instance, tray and quit, driven for real."""
import os
import subprocess
import time
import unittest

from desktop import Desktop, wait_for


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start_and_wait_for_tray(self):
        app = self.desktop.start_mivra()
        geometry = self.desktop.wait_for_tray_icon(app)
        self.assertIsNone(app.poll(), "mivra exited early")
        self.assertTrue(geometry, "no tray icon was docked:\n" + self.desktop.tree())
        return app, geometry

    def test_starts_with_tray_icon_and_second_start_exits_at_once(self):
        app, geometry = self.start_and_wait_for_tray()
        # The tray asks for its height; the icon answers with the picture of that size.
        self.assertEqual(geometry[2], geometry[3], "the icon should carry a picture of the tray's size")
        # The icons live in the user's own runtime folder.
        icons = os.path.join(self.desktop.runtime, "Mivra")
        with open(os.path.join(icons, "tray.ico"), "rb") as f:
            tray = f.read()
        with open(os.path.join(icons, "app.ico"), "rb") as f:
            self.assertEqual(f.read(), tray)

        settings = os.path.join(self.desktop.home, ".config", "Mivra", "settings.json")
        started = time.monotonic()
        second = self.desktop.start_mivra()
        self.assertEqual(second.wait(10), 0)
        self.assertLess(time.monotonic() - started, 5)
        self.assertIsNone(app.poll(), "the first instance must keep running")
        self.assertFalse(os.path.exists(settings), "nothing is written before the first save")

    def test_quit_from_the_tray_menu(self):
        app, (x, y, w, h) = self.start_and_wait_for_tray()
        self.desktop.click(x + w // 2, y + h // 2, button=3)
        menu = wait_for(self.find_menu, 5)
        self.assertTrue(menu, "right click did not open the menu")
        mx, my, mw, mh = menu
        # The last line of the menu is the quit command.
        self.desktop.click(mx + mw // 2, my + mh - 12)
        self.assertEqual(app.wait(10), 0)

    def find_menu(self):
        """The popup menu: a window of ours large enough for five lines."""
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra"' not in line or len(parts) < 2 or "+" not in parts[-1]:
                continue
            w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
            if w > 100 and h > 100:
                x, y = (int(v) for v in parts[-1].lstrip("+").split("+"))
                return x, y, w, h
        return None

    def test_unknown_configuration_folder_exits_with_one(self):
        app = self.desktop.start_mivra(HOME=None)
        self.assertEqual(app.wait(10), 1)

    def test_configuration_folder_from_xdg_config_home(self):
        config = os.path.join(self.desktop.dir, "cfg")
        app = self.desktop.start_mivra(HOME=None, XDG_CONFIG_HOME=config)
        wait_for(lambda: app.poll() is not None or self.desktop.tray_icon_geometry(), 15)
        self.assertIsNone(app.poll(), "a known configuration folder is enough to start")


class NoDisplayTest(unittest.TestCase):
    def test_without_display_start_up_fails(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = "/tmp"
        from desktop import PROGRAM
        self.assertEqual(subprocess.run([PROGRAM], env=env, capture_output=True, timeout=20).returncode, 1)


if __name__ == "__main__":
    unittest.main()
