"""A hotkey pressed while a selection holds the keyboard is not lost: it runs
once the selection has ended, as the user asked for it."""
import shutil
import subprocess
import time
import unittest

import test_recording
from desktop import wait_for
from test_screenshot import ScreenshotDesktop


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg and ffprobe")
class HotkeyDuringSelectionTest(ScreenshotDesktop):
    # Borrowed through the module, so that the recording tests themselves do
    # not run again here.
    REGION = test_recording.RecordingTest.REGION
    press = test_recording.RecordingTest.press
    windows = test_recording.RecordingTest.windows
    videos = test_recording.RecordingTest.videos
    assert_finished_video = test_recording.RecordingTest.assert_finished_video

    def test_video_hotkey_during_a_screenshot_selection_starts_recording_after_it(self):
        self.started = time.monotonic()
        self.open_overlay_from_tray()
        self.press("ctrl+shift+v")
        self.drag(200, 150, 300, 200)
        # The screenshot is finished first (its own checks would find the
        # recording's overlay on screen already).
        self.assertTrue(wait_for(self.shots, 10), "the screenshot was not saved")
        size = subprocess.run(["identify", "-format", "%wx%h", self.shots()[0]], capture_output=True, text=True)
        self.assertEqual(size.stdout, "100x50")
        # The screenshot's overlay is gone once its picture is saved: an
        # overlay now is the recording's selection.
        self.assertTrue(wait_for(lambda: self.windows("MivraOverlayWnd"), 15),
                        "the video hotkey pressed during the selection was lost")
        self.assertTrue(wait_for(self.desktop.grabbed, 10), "the selection took no pointer and keyboard")
        self.drag(*self.REGION)
        self.assertTrue(wait_for(lambda: self.windows("MivraControlBar"), 10), "no recording started")
        self.assertTrue(wait_for(self.videos, 15), "FFmpeg did not start writing")
        # The recording's length, not a wait for something. It starts while the
        # screenshot's results window opens, the busiest moment of the test,
        # when FFmpeg may take a second to grab its first frame.
        time.sleep(3)
        self.press("ctrl+shift+v")
        self.assert_finished_video()


if __name__ == "__main__":
    unittest.main()
