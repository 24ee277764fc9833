"""A recording trimmed and cropped in its tab of the results window, with the
mouse and the keyboard as a user does it: the trim handles on the seek bar,
the crop box's corner, Apply and Enter. Needs ffmpeg and ffprobe."""
import hashlib
import json
import subprocess
import time
import unittest
import urllib.parse

import test_recording
import test_results
from desktop import wait_for
from test_screenshot import WIDTH

# Offsets inside the control strip, from its top edge: the seek bar's middle
# and the button row's middle; the track runs 18 pixels in from each side.
TRACK_DY, BUTTONS_DY, TRACK_INSET = 14, 45, 18
# Button centres from the window's right edge, before and after an edit makes
# Apply and Discard appear.
CROP_DX, TRIM_DX = 70, 30
DIRTY_CROP_DX, DIRTY_TRIM_DX, APPLY_DX = 150, 110, 70


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height:format=duration", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    return info["streams"][0]["width"], info["streams"][0]["height"], float(info["format"]["duration"])


def frames(path, first=0, count=1):
    """Grey pictures of `count` frames from frame `first`, decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"select=gte(n\\,{first})", "-frames:v",
                           str(count), "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=nb_read_frames,r_frame_rate", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    stream = json.loads(out)["streams"][0]
    num, den = stream["r_frame_rate"].split("/")
    return int(stream["nb_read_frames"]), int(num) / int(den)


def packet_sizes(path):
    """The sizes of the picture's packets in file order."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of",
                          "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return out.split()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class VideoEditTest(test_recording.RecordingTest):
    # Only the test below; the recording tests run in their own module.
    test_hotkey_starts_and_stops_a_recording = None
    test_stop_button_ends_the_recording = None

    results_windows = test_results.ResultsWindowTest.results_windows
    window_rgb = test_results.ResultsWindowTest.window_rgb
    stage = test_results.ResultsWindowTest.stage
    dimmed = test_results.ResultsWindowTest.dimmed

    def setUp(self):
        super().setUp()
        self.wall = subprocess.run(["convert", self.wallpaper, "-depth", "8", "rgb:-"], capture_output=True,
                                   check=True).stdout

    def geometry(self, window):
        info = self.desktop.x("xwininfo", "-id", str(window)).stdout
        field = lambda name: int(info.split(name + ":")[1].split()[0])
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def picture(self, width, stage, vw, vh):
        """Where the fitted video lies: 8 pixels of margin, centred."""
        top, bottom = stage
        fit = min((width - 16) / vw, (bottom - top - 16) / vh)
        pw, ph = vw * fit, vh * fit
        return round((width - pw) / 2), top + round((bottom - top - ph) / 2), pw, ph

    def shows(self, window, rect, source):
        """True when the window shows the wallpaper's `source` rectangle scaled
        into `rect`: a grid of points each matches a pixel near its spot
        (the video is lossy and scaled, so edges may move a little)."""
        w, h, rgb = self.window_rgb(window)
        px, py, pw, ph = rect
        sx, sy, sw, sh = source
        for i in range(1, 6):
            for j in range(1, 6):
                x, y = int(px + pw * i / 6), int(py + ph * j / 6)
                got = rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]
                wx, wy = int(sx + sw * i / 6), int(sy + sh * j / 6)
                best = min(sum(abs(got[c] - self.wall[((wy + dy) * WIDTH + wx + dx) * 3 + c]) for c in range(3))
                           for dx in range(-3, 4) for dy in range(-3, 4))
                if best > 60:
                    return False
        return True

    def drag(self, x0, y0, x1, y1):
        self.desktop.x("xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1")
        for k in (1, 2, 3):
            self.desktop.x("xdotool", "mousemove", "--sync", str(x0 + (x1 - x0) * k // 3),
                           str(y0 + (y1 - y0) * k // 3))
        self.desktop.x("xdotool", "mouseup", "1")

    def stop_and_open(self):
        """Stops the recording with its hotkey and waits for its tab's video
        pane and the recording shown in it; returns the file, its size and
        length, its digest, the window, the window's geometry and the pane's
        stage."""
        self.press("ctrl+shift+v")
        self.assertTrue(wait_for(lambda: self.clipboard("text/uri-list")[1].strip(), 30), "no recording")
        source, = self.videos()
        vw, vh, duration = probe(source)
        windows = wait_for(self.results_windows, 30)
        self.assertEqual(len(windows), 1, "no results window")
        window = windows[0]
        stage = wait_for(lambda: self.stage(window), 20)
        self.assertTrue(stage, "the video pane is not laid out")
        geometry = self.geometry(window)
        # The recording plays in its tab: its first frame is the region's wallpaper.
        x0, y0 = self.REGION[:2]
        self.assertTrue(
            wait_for(lambda: self.shows(window, self.picture(geometry[2], stage, vw, vh), (x0, y0, vw, vh)), 30),
            "the recording is not shown")
        return source, (vw, vh, duration), digest(source), window, geometry, stage

    def confirm_and_wait_for_new_file(self, window, source):
        """Confirms the edit's dialog with Enter and returns the new history
        files."""
        self.assertTrue(wait_for(lambda: self.dimmed(window), 10), "no confirmation dialog")
        self.desktop.x("xdotool", "windowfocus", "--sync", str(window))
        self.desktop.x("xdotool", "key", "Return")
        made = wait_for(lambda: [v for v in self.videos() if v != source and not v.endswith(".tmp.mp4")], 120)
        self.assertTrue(made, "no new file in the history folder")
        return made

    def test_a_recording_is_trimmed_and_cropped_in_its_tab(self):
        self.start_recording()
        time.sleep(3)  # the recording's length, not a wait for something
        source, (vw, vh, duration), before, window, (wx, wy, ww, wh), stage = self.stop_and_open()
        x0, y0, x1, y1 = self.REGION

        # Trim to 20 % .. 60 % of the length on the seek bar's handles.
        track_y = wy + stage[1] + TRACK_DY
        buttons_y = wy + stage[1] + BUTTONS_DY
        left, right = wx + TRACK_INSET, wx + ww - TRACK_INSET
        self.desktop.click(wx + ww - TRIM_DX, buttons_y)
        self.drag(right, track_y, left + int((right - left) * 0.6), track_y)
        self.drag(left, track_y, left + int((right - left) * 0.2), track_y)

        # Crop by dragging the box's lower right corner 30 % left and 25 % up.
        self.desktop.click(wx + ww - DIRTY_CROP_DX, buttons_y)
        px, py, pw, ph = self.picture(ww, stage, vw, vh)
        self.drag(wx + round(px + pw), wy + round(py + ph), wx + round(px + pw * 0.7), wy + round(py + ph * 0.75))

        # Apply, confirmed with Enter.
        self.desktop.click(wx + ww - APPLY_DX, buttons_y)
        made = self.confirm_and_wait_for_new_file(window, source)
        self.assertEqual(len(made), 1)
        cw, ch, length = probe(made[0])
        self.assertLessEqual(abs(cw - vw * 0.7), 3, (cw, ch))
        self.assertLessEqual(abs(ch - vh * 0.75), 3, (cw, ch))
        self.assertEqual((cw % 2, ch % 2), (0, 0))
        self.assertAlmostEqual(length, duration * 0.4, delta=0.25)
        self.assertEqual(digest(source), before, "the recording was changed")

        # The tab now plays the new file: the cropped picture, fitted afresh...
        self.assertTrue(wait_for(lambda: self.shows(window, self.picture(ww, stage, cw, ch), (x0, y0, cw, ch)), 30),
                        "the tab does not show the new file")
        # ...and Copy hands over that file.
        self.desktop.x("xdotool", "windowfocus", "--sync", str(window))
        self.desktop.x("xdotool", "key", "ctrl+c")
        uri = wait_for(lambda: (lambda u: u if made[0] in u else "")(
            urllib.parse.unquote(self.clipboard("text/uri-list")[1].decode())), 10)
        self.assertTrue(uri, "Copy does not give the new file")
        self.assertIsNone(self.app.poll(), "the program ended")

    def test_a_trim_of_the_start_is_copied_and_plays_from_the_cut(self):
        self.start_recording()
        time.sleep(4)  # the recording's length, not a wait for something
        source, (vw, vh, duration), before, window, (wx, wy, ww, wh), stage = self.stop_and_open()
        x0, y0, x1, y1 = self.REGION

        # Trim the first 30 % off, nothing else, and Apply.
        track_y = wy + stage[1] + TRACK_DY
        buttons_y = wy + stage[1] + BUTTONS_DY
        left, right = wx + TRACK_INSET, wx + ww - TRACK_INSET
        self.desktop.click(wx + ww - TRIM_DX, buttons_y)
        self.drag(left, track_y, left + int((right - left) * 0.3), track_y)
        self.desktop.click(wx + ww - APPLY_DX, buttons_y)
        made = self.confirm_and_wait_for_new_file(window, source)
        cw, ch, length = probe(made[0])
        self.assertEqual((cw, ch), (vw, vh))
        self.assertAlmostEqual(length, duration * 0.7, delta=0.25)
        self.assertEqual(digest(source), before, "the recording was changed")
        # The new file plays from the cut: what it shows is the recording's
        # frames from there on, the very same pictures (the streams were
        # copied, not encoded again), and no more of them than the rest holds.
        count, fps = frame_count(made[0])
        total, _ = frame_count(source)
        first = round(total * 0.3)
        shown = frames(made[0], 0, 3)
        self.assertTrue(any(frames(source, first + k, 3) == shown for k in range(-2, 3)),
                        "the first frames are not the recording's at the cut")
        copied, recorded = packet_sizes(made[0]), packet_sizes(source)
        self.assertTrue(any(recorded[i:i + len(copied)] == copied for i in range(len(recorded) - len(copied) + 1)),
                        "the picture was encoded again rather than copied")
        self.assertAlmostEqual(count / fps, length, delta=2 / fps)

        # The tab plays the new file.
        self.assertTrue(wait_for(lambda: self.shows(window, self.picture(ww, stage, vw, vh), (x0, y0, vw, vh)), 30),
                        "the tab does not show the new file")
        self.assertIsNone(self.app.poll(), "the program ended")


if __name__ == "__main__":
    unittest.main()
