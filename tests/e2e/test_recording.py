"""A screen recording made as a user makes one: Ctrl+Shift+V, a drag over the
live screen, a couple of seconds, then Ctrl+Shift+V again or the bar's stop
button. Needs ffmpeg and ffprobe on the search path."""
import glob
import json
import os
import re
import shutil
import subprocess
import time
import unittest
import urllib.parse

from desktop import wait_for
from test_screenshot import ScreenshotDesktop


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg and ffprobe")
class RecordingTest(ScreenshotDesktop):
    # A drag of 641 x 361 pixels: the video is cut to even sizes.
    REGION = (100, 100, 741, 461)

    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def windows(self, role):
        """(x, y, w, h) of each of our windows of the given role that is
        mapped (the tree also lists windows made but not shown yet)."""
        found = []
        for line in self.desktop.tree().splitlines():
            if f'("{role}" "Mivra")' not in line:
                continue
            m = re.search(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if not m:
                continue
            info = self.desktop.x("xwininfo", "-id", m.group(1)).stdout
            if "IsViewable" in info:
                w, h, x, y = (int(v) for v in m.groups()[1:])
                found.append((x, y, w, h))
        return found

    def videos(self):
        return sorted(glob.glob(os.path.join(self.history, "*.mp4")))

    def start_recording(self):
        self.started = time.monotonic()
        self.press("ctrl+shift+v")
        self.assertTrue(wait_for(lambda: self.windows("MivraOverlayWnd"), 15),
                        "Ctrl+Shift+V did not open the selection")
        self.assertTrue(wait_for(self.desktop.grabbed, 10), "the selection took no pointer and keyboard")
        self.drag(*self.REGION)
        self.assertTrue(wait_for(lambda: self.windows("MivraControlBar"), 10), "no control bar appeared")
        x0, y0, x1, y1 = self.REGION
        self.assertEqual(self.windows("MivraLayeredWnd"), [(x0 - 3, y0 - 3, x1 - x0 + 6, y1 - y0 + 6)],
                         "the frame should lie 3 pixels outside the region")
        (bx, by, bw, bh), = self.windows("MivraControlBar")
        self.assertEqual(bh, 50)
        self.assertEqual(by, y1 + 9)
        self.assertEqual(bx, x0 + (x1 - x0 - bw) // 2)
        self.assertFalse(self.windows("MivraOverlayWnd"))
        # FFmpeg has opened its output: from here on it records.
        self.assertTrue(wait_for(self.videos, 15), "FFmpeg did not start writing")
        return bx, by, bw, bh

    def assert_finished_video(self):
        # The frame and the bar go at once, before the file is finished.
        self.assertTrue(wait_for(lambda: not self.windows("MivraControlBar"), 5), "the bar stayed on screen")
        self.assertFalse(self.windows("MivraLayeredWnd"), "the frame stayed on screen")
        # The clipboard offers the file once it is finished and handed over.
        uri = wait_for(lambda: self.clipboard("text/uri-list")[1].decode().strip(), 30)
        self.assertTrue(uri, "the clipboard offers no file")
        video = self.videos()
        self.assertEqual(len(video), 1)
        self.assertRegex(os.path.basename(video[0]), r"^Mivra_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4$")
        self.assertEqual(urllib.parse.unquote(urllib.parse.urlparse(uri.splitlines()[0]).path), video[0])

        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height:format=duration", "-of", "json", video[0]],
                               capture_output=True, text=True, check=True)
        info = json.loads(probe.stdout)
        stream = info["streams"][0]
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 640, 360))
        duration = float(info["format"]["duration"])
        # Frames carry the wall clock: the video cannot outlast the time the
        # recording was on, however slow the machine.
        self.assertGreater(duration, 1.0)
        self.assertLess(duration, time.monotonic() - self.started)
        self.assertIsNone(self.app.poll(), "the program ended")

    def test_hotkey_starts_and_stops_a_recording(self):
        self.start_recording()
        time.sleep(2)
        self.press("ctrl+shift+v")
        self.assert_finished_video()

    def test_stop_button_ends_the_recording(self):
        bx, by, bw, bh = self.start_recording()
        time.sleep(2)
        # The stop button: 26 x 26, 12 pixels from the bar's right end.
        self.desktop.click(bx + bw - 12 - 13, by + bh // 2)
        self.assert_finished_video()


if __name__ == "__main__":
    unittest.main()
