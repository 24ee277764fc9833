"""Publishing as a user does: a folder set up in the settings window, a
screenshot by its hotkey, Ctrl+U in the results window and Enter at the
question before the first publish; the file arrives in the folder and the
clipboard holds its link."""
import json
import os
import re
import subprocess
import unittest
import urllib.parse

from desktop import wait_for
import test_results
import test_settings
from test_settings import SettingsWindow

# Where things sit in the English settings page, relative to the window's
# top-left corner (500 x 620, fixed layout).
TAB_PUBLISH = (247, 33)
PUB_KIND = (360, 107)
PUB_FOLDER = (360, 162)
PUB_PREFIX = (360, 216)
SAVE_EN = (339, 580)
PREFIX = "https://shots.example.test/s/"
SHOT = (200, 150, 360, 270)


class PublishTest(test_results.ResultsWindowTest, SettingsWindow):
    test_captures_open_join_and_start_afresh = None

    def start_program(self):
        # English texts, whose layout the places above were taken from.
        config = os.path.join(self.desktop.home, ".config", "Mivra")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"language": "en"}, f)
        return super().start_program()

    def results_windows(self):
        """Ids of the mapped results windows, by their English title."""
        found = []
        for m in re.finditer(r'(0x[0-9a-f]+) "Editor": \("mivra" "Mivra"\)', self.desktop.tree()):
            if "IsViewable" in self.desktop.x("xwininfo", "-id", m.group(1)).stdout:
                found.append(int(m.group(1), 16))
        return found

    def page_pixels(self, point):
        """The raw pixels of a strip of the settings page around a point."""
        x, y = self.origin[0] + point[0] - 90, self.origin[1] + point[1] - 12
        return self.desktop.x("convert", f"x:root[180x24+{x}+{y}]", "-depth", "8", "rgb:-", binary=True).stdout

    def paste_into(self, point, text):
        """Pastes `text` into the field at `point` as a user would (Ctrl+V), and
        waits until the field shows it. A paste lands in one piece, whereas
        typed keys reach the page one by one, after the test's next click
        at times, which would then act on half a value."""
        self.click_in_page(point)
        before = self.page_pixels(point)
        # xclip stays behind to serve the clipboard, so its output is not waited on.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=self.desktop.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=True)
        self.press("ctrl+v")
        self.assertTrue(wait_for(lambda: self.page_pixels(point) != before, 10), f"the field did not take {text!r}")

    def test_folder_set_in_settings_then_ctrl_u_publishes_and_copies_the_link(self):
        folder = os.path.join(self.desktop.dir, "www shots")
        os.makedirs(folder)
        self.open_settings("Settings")
        self.click_in_page(TAB_PUBLISH)
        empty_row = self.page_pixels(PUB_FOLDER)
        before = self.shown_windows()
        self.click_in_page(PUB_KIND)
        self.assertTrue(wait_for(lambda: self.shown_windows() - before, 10), "the destination list did not open")
        self.press("Down")  # from "Nowhere" to "Folder"
        self.press("Return")
        self.assertTrue(wait_for(lambda: not (self.shown_windows() - before), 10), "the list stayed open")
        # The folder's fields show once the choice has reached the page.
        self.assertTrue(wait_for(lambda: self.page_pixels(PUB_FOLDER) != empty_row, 10), "no folder field appeared")
        self.paste_into(PUB_FOLDER, folder)
        self.paste_into(PUB_PREFIX, PREFIX)
        self.click_in_page(SAVE_EN)
        self.assertTrue(wait_for(lambda: self.window_gone("Settings"), 10), "Save did not close the window")
        stored = self.stored()
        self.assertEqual((stored["publishKind"], stored["publishFolder"], stored["publishLinkPrefix"]),
                         ("folder", folder, PREFIX))

        # A screenshot by its hotkey, which comes back once the window has gone.
        self.assertTrue(test_settings.SettingsTest.hotkey_opens_overlay(self, "ctrl+shift+s"), "the screenshot hotkey did not work")
        self.assertTrue(wait_for(self.overlay_ready, 15), "the overlay did not take the input")
        self.drag(*SHOT)
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 10), "the overlay stayed on screen")
        test_settings.SettingsTest.close_overlays(self)
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "no screenshot in the history folder")
        name = os.path.basename(shot[0])

        window = self.one_results_window()
        self.desktop.x("xdotool", "windowfocus", "--sync", str(window))
        self.press("ctrl+u")
        self.assertTrue(wait_for(lambda: self.dimmed(window), 20), "no question before the first publish")
        self.press("Return")
        target = os.path.join(folder, name)
        self.assertTrue(wait_for(lambda: os.path.exists(target), 20), "the file did not arrive in the folder")
        with open(shot[0], "rb") as a, open(target, "rb") as b:
            self.assertEqual(a.read(), b.read())
        link = (PREFIX + urllib.parse.quote(name, safe="")).encode()
        self.assertTrue(wait_for(lambda: self.clipboard("UTF8_STRING") == (0, link), 10),
                        f"the clipboard holds {self.clipboard('UTF8_STRING')!r}, not the link")


if __name__ == "__main__":
    unittest.main()
