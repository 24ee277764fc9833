"""Global hotkeys and autostart, driven with real key events."""
import json
import os
import time
import unittest

from desktop import PROGRAM, Desktop, wait_for
from test_screenshot import HEIGHT, WIDTH, ScreenshotDesktop


class HotkeyTest(ScreenshotDesktop):
    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def open_overlay_by_hotkey(self):
        self.press("ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 10), "Ctrl+Shift+S did not open the overlay")

    def test_hotkey_screenshot_of_a_dragged_region(self):
        self.open_overlay_by_hotkey()
        self.drag(321, 207, 421, 257)
        self.assert_saved_region(321, 207, 100, 50)

    def test_escape_leaves_folder_and_clipboard_alone(self):
        self.open_overlay_by_hotkey()
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5), "Escape left the overlay open")
        # Commands run one after another: once the next overlay is up, the
        # cancelled one has finished whatever it was going to do.
        self.open_overlay_by_hotkey()
        self.assertEqual(self.shots(), [])
        self.assertNotEqual(self.clipboard("image/png")[0], 0, "the clipboard should hold no image")
        self.press("Escape")

    def test_second_press_during_the_selection_opens_no_second_overlay(self):
        self.open_overlay_by_hotkey()
        self.press("ctrl+shift+s")
        time.sleep(0.5)
        self.assertEqual(self.desktop.tree().count(f"{WIDTH}x{HEIGHT}+0+0"), 1)
        # The selection still works and yields one picture.
        self.drag(10, 10, 60, 40)
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "no screenshot after the second press")
        # Whatever the second press leads to once the selection is over, it
        # is one overlay at a time; close any that follows.
        time.sleep(0.5)
        self.assertLessEqual(self.desktop.tree().count(f"{WIDTH}x{HEIGHT}+0+0"), 1)
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        self.assertEqual(len(self.shots()), 1)

    def test_holding_the_hotkey_opens_one_overlay(self):
        self.desktop.x("xdotool", "keydown", "ctrl+shift+s")
        time.sleep(1.0)  # long enough for key repeat
        self.desktop.x("xdotool", "keyup", "ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 10))
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        time.sleep(0.5)
        self.assertFalse(self.overlay_shown(), "a held hotkey must fire once")


class AutostartTest(unittest.TestCase):
    def test_autostart_setting_creates_the_entry_at_start(self):
        desktop = Desktop(tray=False)
        self.addCleanup(desktop.close)
        config = os.path.join(desktop.home, ".config")
        os.makedirs(os.path.join(config, "Mivra"))
        with open(os.path.join(config, "Mivra", "settings.json"), "w") as f:
            json.dump({"Autostart": True}, f)
        entry = os.path.join(config, "autostart", "Mivra.desktop")
        app = desktop.start_mivra()
        self.assertTrue(wait_for(lambda: os.path.exists(entry), 15), "no autostart entry was written")
        self.assertIsNone(app.poll())
        with open(entry) as f:
            text = f.read()
        self.assertIn("[Desktop Entry]", text)
        self.assertIn(os.path.realpath(PROGRAM), text)

    def test_autostart_off_removes_the_entry_at_start(self):
        desktop = Desktop(tray=False)
        self.addCleanup(desktop.close)
        autostart = os.path.join(desktop.home, ".config", "autostart")
        os.makedirs(autostart)
        entry = os.path.join(autostart, "Mivra.desktop")
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Mivra\nExec=/old/mivra\n")
        app = desktop.start_mivra()
        self.assertTrue(wait_for(lambda: not os.path.exists(entry), 15), "the entry was kept with autostart off")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main()
