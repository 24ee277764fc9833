"""The settings window on the real engine: opened from the tray menu, edited
with the mouse and keyboard as a user does, saved or cancelled."""
import json
import os
import subprocess
import time
import unittest

from desktop import wait_for
from test_screenshot import HEIGHT, WIDTH, ScreenshotDesktop

# Where things sit in the page, relative to the window's top-left corner (the
# window is 500 x 620 and its layout is fixed).
HK_SHOT = (360, 367)
HK_WHOLE = (360, 489)
LANGUAGE = (360, 242)
SAVE = (300, 581)
CANCEL = (428, 581)


class SettingsWindow(ScreenshotDesktop):
    """The program docked in the tray, and how its settings window is reached
    and driven."""

    def setUp(self):
        super().setUp()
        self.settings_file = os.path.join(self.desktop.home, ".config", "Mivra", "settings.json")

    def menu(self):
        """(x, y, w, h) of the open tray menu, or None."""
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra"' not in line or len(parts) < 2 or "+" not in parts[-1]:
                continue
            w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
            if w > 100 and h > 100 and "500x620" not in line and self.viewable(parts[0]):
                x, y = (int(v) for v in parts[-1].lstrip("+").split("+"))
                return x, y, w, h
        return None

    def viewable(self, window_id):
        # A closed menu stays in the window tree, unmapped.
        return "IsViewable" in self.desktop.x("xwininfo", "-id", window_id).stdout

    def shown_windows(self):
        """Ids of our windows that are on screen now."""
        ids = set()
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra"' in line and parts and parts[0].startswith("0x") and self.viewable(parts[0]):
                ids.add(parts[0])
        return ids

    def open_menu(self):
        x, y, w, h = self.icon
        self.desktop.click(x + w // 2, y + h // 2, button=3)
        menu = wait_for(self.menu, 10)
        self.assertTrue(menu, "right click did not open the tray menu")
        return menu

    def settings_window(self, title):
        """(x, y) of the settings window once it has its final size, or None."""
        for line in self.desktop.tree().splitlines():
            if f'"{title}": ("mivra"' in line and "500x620+" in line:
                x, y = (int(v) for v in line.split()[-1].lstrip("+").split("+"))
                return x, y
        return None

    def open_settings(self, title="Настройки"):
        self.open_menu()
        # From the bottom: Quit, then Settings (separators are skipped).
        self.desktop.x("xdotool", "key", "Up", "Up", "Return")
        origin = wait_for(lambda: self.settings_window(title), 20)
        self.assertTrue(origin, f"no settings window titled {title!r}:\n" + self.desktop.tree())
        self.origin = origin
        # The page fades in once it has its values; keys and clicks before
        # that would land on an empty page.
        self.assertTrue(wait_for(self.page_shown, 20), "the settings page did not appear")

    def page_shown(self):
        x, y = self.origin
        r = self.desktop.x("convert", f"x:root[70x20+{x + SAVE[0] - 35}+{y + SAVE[1] - 10}]", "-format",
                           "%[fx:mean.b-mean.r]", "info:")
        try:
            return float(r.stdout) > 0.2  # the blue of the primary button
        except ValueError:
            return False

    def click_in_page(self, point):
        self.desktop.click(self.origin[0] + point[0], self.origin[1] + point[1])

    def window_gone(self, title="Настройки"):
        return f'"{title}": ("mivra"' not in self.desktop.tree()

    def stored(self):
        with open(self.settings_file, encoding="utf-8") as f:
            return json.load(f)

    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)


class SettingsTest(SettingsWindow):
    def test_hotkeys_are_off_while_open_and_cancel_changes_nothing(self):
        self.open_settings()
        # The page's key capture gets the combination, not the program.
        self.click_in_page(HK_SHOT)
        self.press("ctrl+shift+s")
        self.press("ctrl+shift+v")
        self.click_in_page(CANCEL)
        self.assertTrue(wait_for(self.window_gone, 10), "Cancel left the window open")
        self.assertFalse(self.overlay_shown(), "the screenshot hotkey worked while the settings were open")
        self.assertFalse(os.path.exists(self.settings_file), "Cancel wrote the settings")
        # The hotkeys are back once the window has gone.
        self.assertTrue(self.hotkey_opens_overlay("ctrl+shift+s"), "the screenshot hotkey did not come back")
        self.close_overlays()

    def test_second_command_focuses_the_open_window(self):
        self.open_settings()
        self.open_settings()
        self.assertEqual(self.desktop.tree().count('"Настройки": ("mivra"'), 1)

    def test_english_saved_rewrites_the_file_and_renames_the_tray_menu(self):
        russian_menu = self.open_menu()
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.menu(), 5))
        self.open_settings()
        before = self.shown_windows()
        self.click_in_page(LANGUAGE)
        # The list opens as a popup window of its own; keys go to it once it is shown.
        self.assertTrue(wait_for(lambda: self.shown_windows() - before, 10), "the language list did not open")
        self.press("Down")
        self.press("Return")
        self.click_in_page(SAVE)
        self.assertTrue(wait_for(self.window_gone, 10), "Save did not close the window")
        self.assertTrue(wait_for(lambda: os.path.exists(self.settings_file), 5), "Save wrote no settings file")
        self.assertEqual(self.stored()["language"], "en")
        self.assertEqual(self.stored()["hotkeyScreenshot"], "Ctrl+Shift+S")
        # The English entries are shorter than the Russian ones.
        english_menu = self.open_menu()
        self.assertLess(english_menu[2], russian_menu[2], "the tray menu kept its Russian entries")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.menu(), 5))
        self.open_settings("Settings")

    def hotkey_opens_overlay(self, keys):
        """Presses keys until the overlay shows (the hotkeys come back
        shortly after the window has gone); True when it did."""
        return wait_for(lambda: self.press(keys) or wait_for(self.overlay_shown, 3), 15)

    def close_overlays(self):
        """Escapes overlays until none has shown for a whole second (a press
        repeated while the hotkeys were coming back may have queued one).
        Escape goes to an overlay once it holds the keyboard: pressed
        earlier, on a loaded machine, it went to no one and the overlay
        stayed. The next overlay may follow the closed one at once."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if not wait_for(self.overlay_shown, 1):
                return
            if wait_for(self.overlay_ready, 5):
                self.press("Escape")
                wait_for(lambda: not self.overlay_shown(), 5)
        self.fail("overlays kept coming")

    def test_changed_screenshot_hotkey_works_and_the_old_one_not(self):
        self.open_settings()
        self.click_in_page(HK_SHOT)
        self.press("ctrl+alt+k")
        self.click_in_page(SAVE)
        self.assertTrue(wait_for(self.window_gone, 10), "Save did not close the window")
        self.assertTrue(wait_for(lambda: os.path.exists(self.settings_file), 5))
        self.assertEqual(self.stored()["hotkeyScreenshot"], "Ctrl+Alt+K")
        self.assertTrue(self.hotkey_opens_overlay("ctrl+alt+k"), "the new hotkey does not work")
        self.close_overlays()
        # The old combination, then the new one as the sign that both were
        # handled: had the old one still worked, its overlay would come
        # first and the new one's would follow it.
        self.press("ctrl+shift+s")
        self.press("ctrl+alt+k")
        self.assertTrue(wait_for(self.overlay_ready, 10))
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        self.assertFalse(wait_for(self.overlay_shown, 1.5), "the old hotkey still opened an overlay")

    def test_whole_screen_hotkey_set_in_the_page_saves_every_screen(self):
        self.open_settings()
        self.click_in_page(HK_WHOLE)
        self.press("ctrl+shift+f")
        self.click_in_page(SAVE)
        self.assertTrue(wait_for(self.window_gone, 10), "Save did not close the window")
        self.assertTrue(wait_for(lambda: os.path.exists(self.settings_file), 5))
        self.assertEqual(self.stored()["hotkeyWholeScreen"], "Ctrl+Shift+F")
        self.assertEqual(self.stored()["hotkeyLastRegion"], "")
        self.assertEqual(self.stored()["timerSeconds"], 3)
        # The hotkeys come back shortly after the window has gone.
        shot = wait_for(lambda: self.press("ctrl+shift+f") or wait_for(self.shots, 2), 15)
        self.assertTrue(shot, "the whole-screen hotkey took no screenshot")
        size = subprocess.run(["identify", "-format", "%wx%h", shot[0]], capture_output=True, text=True).stdout
        self.assertEqual(size, f"{WIDTH}x{HEIGHT}")
        self.assertFalse(self.overlay_shown())


if __name__ == "__main__":
    unittest.main()
