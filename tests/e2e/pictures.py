"""The README's pictures, taken from the real program on a throwaway display
as a user would see it (scripts/screenshots.sh). Not a test: the module's
name keeps it out of the test runs. The pictures go to MIVRA_PICTURES."""
import json
import os
import subprocess
import time
import unittest

import test_results
from desktop import wait_for
from test_recording import RecordingTest
from test_settings import SettingsWindow

OUT = os.environ.get("MIVRA_PICTURES") or os.getcwd()


class Pictures(test_results.ResultsWindowTest, RecordingTest, SettingsWindow):
    def start_program(self):
        # In English, over a calm desktop with a window of text on it.
        config = os.path.join(self.desktop.home, ".config", "Mivra")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"language": "en"}, f)
        subprocess.run(["convert", "-size", "1280x800", "gradient:#2b5876-#4e4376",
                        "-fill", "#f4f4f6", "-draw", "roundrectangle 160,120 900,560 10,10",
                        "-fill", "#d9dbe3", "-draw", "rectangle 160,120 900,160",
                        "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "22", "-fill", "#30323a",
                        "-annotate", "+190+215", "Quarterly report",
                        "-pointsize", "16", "-fill", "#555a66",
                        "-annotate", "+190+255", "Sales grew in every region but one.",
                        "-annotate", "+190+285", "The chart below shows the months side by side.",
                        "-fill", "#5b8def", "-draw", "rectangle 200,380 240,480",
                        "-draw", "rectangle 260,340 300,480", "-draw", "rectangle 320,400 360,480",
                        "-fill", "#ef6b5b", "-draw", "rectangle 380,310 420,480",
                        "-depth", "8", "-type", "TrueColor", self.wallpaper], check=True)
        self.desktop.x("display", "-window", "root", self.wallpaper)
        return super().start_program()

    def results_windows(self):
        # Titled in English here.
        saved = test_results.TITLE
        test_results.TITLE = "Editor"
        try:
            return super().results_windows()
        finally:
            test_results.TITLE = saved

    def save_root(self, name, crop=None):
        argv = ["import", "-window", "root"]
        if crop:
            x, y, w, h = crop
            argv += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        self.desktop.x(*argv, os.path.join(OUT, name))
        print("made", os.path.join(OUT, name))

    def window_geometry(self, window):
        info = self.desktop.x("xwininfo", "-id", str(window)).stdout
        value = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in info.splitlines() if ":" in line)}
        return (int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"]), int(value["Width"]),
                int(value["Height"]))

    def test_pictures(self):
        os.makedirs(OUT, exist_ok=True)
        # The selection overlay during a drag.
        self.press("ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 15), "no overlay")
        self.desktop.x("xdotool", "mousemove", "--sync", "170", "170", "mousedown", "1")
        self.desktop.x("xdotool", "mousemove", "--sync", "500", "400")
        self.desktop.x("xdotool", "mousemove", "--sync", "700", "520")
        time.sleep(0.5)  # the overlay's last repaint; a picture, not an assertion
        self.save_root("selection-overlay.png")
        self.desktop.x("xdotool", "mouseup", "1")

        # The results window with that screenshot.
        window = self.one_results_window(30)
        crop = self.wallpaper_crop(200, 220, 40, 20)
        self.assertTrue(wait_for(lambda: self.shows(window, crop, 40, 20), 30), "the picture is not shown")
        self.save_root("results-window.png", self.window_geometry(window))

        # A recording, then its video pane.
        self.start_recording()
        size = lambda: os.path.getsize(self.videos()[0]) if self.videos() else 0
        wait_for(lambda: size() > 200000, 8)
        self.press("ctrl+shift+v")
        self.assertTrue(wait_for(lambda: self.stage(window), 60), "no video pane")
        time.sleep(1.0)  # the first frame's paint; a picture, not an assertion
        self.save_root("video-pane.png", self.window_geometry(window))

        # The settings window.
        self.open_settings(title="Settings")
        x, y = self.origin
        self.save_root("settings-window.png", (x, y, 500, 620))


if __name__ == "__main__":
    unittest.main()
