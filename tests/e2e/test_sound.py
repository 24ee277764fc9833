"""Sound in recordings, heard as a user would: a tone played while recording
must come out of the MP4. Each test runs its own PulseAudio server (with a
null sink standing in for the speakers) beside its own display. Needs
ffmpeg, ffprobe, pulseaudio and pacat on the search path."""
import glob
import json
import os
import re
import shutil
import subprocess
import time
import unittest

from desktop import Desktop, wait_for
import test_recording
from test_screenshot import ScreenshotDesktop

TOOLS = ("ffmpeg", "ffprobe", "pulseaudio", "pacat", "pactl")


class PulseServer:
    """A PulseAudio server of one test, with a null sink as the speakers. It
    runs as whoever runs the tests (root on the build machines, where it only
    warns) with all its state in a private folder."""

    def __init__(self, folder):
        self.dir = os.path.join(folder, "pulse")
        os.makedirs(self.dir, mode=0o700)
        self.server = "unix:" + os.path.join(self.dir, "native")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "PULSE_", "DISPLAY"))}
        env.update(HOME=self.dir, XDG_RUNTIME_DIR=self.dir, PULSE_RUNTIME_PATH=self.dir, XDG_CONFIG_HOME=self.dir)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
             "--disable-shm=true", "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.dir}/native",
             "-L", "module-null-sink sink_name=speakers rate=48000 channels=2"],
            env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.env = dict(env, PULSE_SERVER=self.server)
        if not wait_for(lambda: self.pactl("info").returncode == 0, 15):
            raise RuntimeError("pulseaudio did not come up")
        self.players = []

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=20)

    def add_microphone(self):
        """A source that is not a monitor, fed by whatever plays into the sink
        "mic_feed"."""
        self.pactl("load-module", "module-null-sink", "sink_name=mic_feed", "rate=48000", "channels=2")
        r = self.pactl("load-module", "module-remap-source", "master=mic_feed.monitor", "source_name=test_mic")
        assert r.returncode == 0, r.stderr
        # A new sink may take the default; the speakers stay it.
        self.pactl("set-default-sink", "speakers")

    def play(self, raw, sink):
        """Starts playing 16-bit stereo 48 kHz PCM into the sink."""
        p = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                              f"--device={sink}", raw], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.players.append(p)
        return p

    def close(self):
        for p in self.players + [self.proc]:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.log.close()


def make_tone(path, frequency, seconds=60):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:sample_rate=48000:duration={seconds}", "-ac", "2",
                    "-f", "s16le", "-y", path], check=True)
    return path


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class SoundTest(ScreenshotDesktop):
    # The recording tests' way of recording, without their test cases.
    REGION = test_recording.RecordingTest.REGION
    press = test_recording.RecordingTest.press
    windows = test_recording.RecordingTest.windows
    videos = test_recording.RecordingTest.videos
    start_recording = test_recording.RecordingTest.start_recording

    def setUp(self):
        # The program reads its settings and finds the sound server at start,
        # so both come before it; the settings come from each test.
        pass

    def launch(self, audio=False, mic=False, mic_device=""):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.pulse = PulseServer(self.desktop.dir)
        self.addCleanup(self.pulse.close)
        config = os.path.join(self.desktop.home, ".config", "Mivra")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"language": "en", "audio": audio, "audioDevice": "", "mic": mic, "micDevice": mic_device}, f)
        self.app = self.desktop.start_mivra(PULSE_SERVER=self.pulse.server)
        self.icon = self.desktop.wait_for_tray_icon(self.app)
        self.assertTrue(self.icon, "no tray icon")
        self.history = os.path.join(self.desktop.home, "Documents", "Mivra")
        self.tone = make_tone(os.path.join(self.desktop.dir, "tone.raw"), 1000)

    def finish(self):
        """Stops the recording and returns the finished MP4 once the clipboard
        offers it."""
        self.press("ctrl+shift+v")
        uri = wait_for(lambda: self.clipboard("text/uri-list")[1].decode().strip(), 60)
        self.assertTrue(uri, "the clipboard offers no file")
        videos = self.videos()
        self.assertEqual(len(videos), 1)
        return videos[0]

    def streams(self, video):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,codec_name:format=duration", "-of", "json", video],
                               capture_output=True, text=True, check=True)
        info = json.loads(probe.stdout)
        return [(s["codec_type"], s["codec_name"]) for s in info["streams"]], float(info["format"]["duration"])

    def volume(self, video, filters="", which="mean"):
        args = ["ffmpeg", "-v", "info", "-nostats", "-i", video]
        r = subprocess.run(args + ["-map", "0:a", "-af", filters + "volumedetect", "-f", "null", "-"],
                           capture_output=True, text=True)
        m = re.search(which + r"_volume: (-?[\d.]+) dB", r.stderr)
        self.assertTrue(m, r.stderr[-2000:])
        return float(m.group(1))

    def mean_volume(self, video, filters=""):
        return self.volume(video, filters)

    def assert_no_pcm_left(self):
        # Temporary files go to the user's runtime folder or the temporary one.
        self.assertEqual(glob.glob(os.path.join(self.desktop.dir, "**", "mivra-*.pcm"), recursive=True), [])
        self.assertEqual(glob.glob(os.path.join(self.history, "*.mux.mp4")), [])

    def record_while(self, seconds, during=None):
        self.start_recording()
        if during:
            during()
        time.sleep(seconds)  # the recording's length, not a wait for something
        return self.finish()

    def test_system_sound_is_recorded(self):
        self.launch(audio=True)
        self.pulse.play(self.tone, "speakers")
        video = self.record_while(2.5)
        streams, _ = self.streams(video)
        self.assertEqual(sorted(streams), [("audio", "aac"), ("video", "h264")])
        # The sine source plays at an eighth of full scale: about -21 dB.
        self.assertGreater(self.mean_volume(video), -30)
        self.assert_no_pcm_left()

    def test_microphone_is_recorded(self):
        self.launch(mic=True, mic_device="test_mic")
        self.pulse.add_microphone()
        self.pulse.play(self.tone, "mic_feed")
        video = self.record_while(2.5)
        streams, _ = self.streams(video)
        self.assertEqual(sorted(streams), [("audio", "aac"), ("video", "h264")])
        self.assertGreater(self.mean_volume(video), -30)
        self.assert_no_pcm_left()

    def test_both_sources_are_mixed_into_one_stream(self):
        self.launch(audio=True, mic=True, mic_device="test_mic")
        self.pulse.add_microphone()
        self.pulse.play(self.tone, "speakers")
        self.pulse.play(make_tone(os.path.join(self.desktop.dir, "low.raw"), 300), "mic_feed")
        video = self.record_while(2.5)
        streams, _ = self.streams(video)
        self.assertEqual(sorted(streams), [("audio", "aac"), ("video", "h264")])
        # Both tones are in the one stream: the system's 1 kHz above 700 Hz,
        # the microphone's 300 Hz below 500 Hz.
        self.assertGreater(self.mean_volume(video, filters="highpass=f=700,"), -35)
        self.assertGreater(self.mean_volume(video, filters="lowpass=f=500,"), -35)
        self.assert_no_pcm_left()

    def test_a_sink_removed_mid_recording_keeps_what_was_captured(self):
        self.launch(audio=True)
        self.pulse.play(self.tone, "speakers")
        self.start_recording()
        time.sleep(2)  # sound that must survive in the file
        modules = self.pulse.pactl("list", "short", "modules").stdout
        null_sink = next(line.split()[0] for line in modules.splitlines() if "sink_name=speakers" in line)
        self.assertEqual(self.pulse.pactl("unload-module", null_sink).returncode, 0)
        time.sleep(1.5)  # recording goes on without the sink
        video = self.finish()
        streams, _ = self.streams(video)
        self.assertEqual(sorted(streams), [("audio", "aac"), ("video", "h264")])
        # The tone of the first two seconds is there (its share of the whole
        # file depends on how long the stop took, so its peak is measured).
        self.assertGreater(self.volume(video, which="max"), -30)
        # The file plays to its end.
        r = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.strip(), "")
        self.assert_no_pcm_left()
        # The user is told the sound stopped, and closes the message.
        def message():
            r = self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Mivra Error$")
            return r.stdout.split()
        self.assertTrue(wait_for(message, 15), "no message about the lost device")
        self.desktop.x("xdotool", "windowfocus", "--sync", message()[0], "key", "Return")
        self.assertTrue(wait_for(lambda: not message(), 10), "the message did not close")
        # Still responsive: the next selection opens.
        self.press("ctrl+shift+v")
        self.assertTrue(wait_for(lambda: self.windows("MivraOverlayWnd"), 15), "no selection after the recording")
        self.assertIsNone(self.app.poll())


if __name__ == "__main__":
    unittest.main()
