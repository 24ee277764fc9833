"""The self-update driven with the real program: the update started from the
about view of the settings window, the restart helper that the running
program starts from its previous file, which waits for it to end and then
starts the new build from the program's path, and the new build removing the
previous file when it starts. The program is one file: the newer build's web
windows (shown by a host process started from that same file) work after the
update even though its side of the web host's protocol differs."""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import test_results
from desktop import PROGRAM, ROOT, Desktop, wait_for
from test_settings import SettingsWindow

SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")

# The web host's protocol marker (web_host.h) and the newer build's, of the
# same length so that the file can be patched in place.
WEB_HOST_PROTOCOL = b"mivra-web-host/1"
NEWER_WEB_HOST_PROTOCOL = b"mivra-web-host/9"

# Where things sit in the settings window (500 x 620, fixed layout).
ABOUT_TAB = (412, 32)
UPDATE_BUTTON = (250, 433)
UP_TO_DATE = (250, 470)

# Loaded by the newer build only: it notes, as the build starts, which
# process it is and the file that process runs from, in one rename so that
# the file is never seen half written.
MARKER_SOURCE = r"""
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void note_start(void) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n < 0 ? 0 : n] = 0;
    FILE* f = fopen(MARKER ".part", "w");
    if (!f) return;
    fprintf(f, "%d\n%s\n", (int)getpid(), exe);
    if (fclose(f) == 0) rename(MARKER ".part", MARKER);
}
"""


def processes_running(path):
    """Ids of the processes whose executable is the file at path."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == path:
                found.append(int(entry))
        except OSError:
            pass
    return found


def maps_webkit(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libwebkit2gtk" in f.read()


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def holds_pidfd(pid):
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == "anon_inode:[pidfd]":
                return True
        except OSError:
            pass
    return False


class Running:
    """poll() for a process this test did not start itself."""

    def __init__(self, pid):
        self.pid = pid

    def poll(self):
        return None if os.path.exists(f"/proc/{self.pid}") else 0


class RestartHelperTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.app_dir = os.path.join(self.desktop.dir, "Mivra app")
        os.makedirs(self.app_dir)
        self.exe = os.path.join(self.app_dir, "mivra")
        self.old = self.exe + ".old"

    def run_helper(self, *args):
        return subprocess.run([PROGRAM, *args], env=self.desktop.env(), capture_output=True, timeout=30)

    def test_argument_errors_end_with_exit_code_1(self):
        for args in (["--restart-after"], ["--restart-after", "1234"], ["--restart-after", "0", self.exe],
                     ["--restart-after", "12a", self.exe], ["--restart-after", "1", self.exe, "extra"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_helper(*args).returncode, 1)
        self.assertNotIn('("mivra"', self.desktop.tree(), "the helper never shows a window")

    def test_new_build_starts_once_the_old_program_has_ended(self):
        # After the swap: the new build under the program's name, the running
        # one under ".old".
        shutil.copy2(PROGRAM, self.exe)
        shutil.copy2(PROGRAM, self.old)
        old = self.desktop.spawn([self.old])
        self.assertTrue(self.desktop.wait_for_tray_icon(old), "the old build did not start")

        helper = self.desktop.spawn([self.old, "--restart-after", str(old.pid), self.exe])
        # The helper runs beside the primary instance and waits for it on a
        # process file descriptor.
        self.assertTrue(wait_for(lambda: holds_pidfd(helper.pid), 20), "the helper is not waiting")
        self.assertIsNone(helper.poll(), "the helper must wait while the old program runs")
        self.assertEqual(processes_running(self.exe), [])

        old.send_signal(signal.SIGTERM)
        old.wait(10)
        self.assertEqual(helper.wait(20), 0)
        started = wait_for(lambda: processes_running(self.exe), 20)
        self.assertTrue(started, "the new build did not start")
        pid = started[0]
        self.addCleanup(lambda: os.path.exists(f"/proc/{pid}") and os.kill(pid, signal.SIGKILL))
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), self.app_dir)
        self.assertTrue(self.desktop.wait_for_tray_icon(Running(pid)), "the new build shows no tray icon")
        self.assertTrue(wait_for(lambda: not os.path.exists(self.old), 10), "the new build left the .old file")
        self.assertTrue(os.path.exists(self.exe))
        os.kill(pid, signal.SIGTERM)

    def test_an_old_program_that_has_already_ended_is_not_waited_for(self):
        shutil.copy2(PROGRAM, self.exe)
        gone = subprocess.Popen(["true"])
        gone.wait()
        helper = self.run_helper("--restart-after", str(gone.pid), self.exe)
        self.assertEqual(helper.returncode, 0)
        started = wait_for(lambda: processes_running(self.exe), 20)
        self.assertTrue(started, "the new build did not start")
        for pid in started:
            self.addCleanup(lambda p=pid: os.path.exists(f"/proc/{p}") and os.kill(p, signal.SIGKILL))
        self.assertTrue(self.desktop.wait_for_tray_icon(Running(started[0])))
        os.kill(started[0], signal.SIGTERM)



class UpdateServer:
    """The update server on the loopback address: the static folder that
    scripts/release.sh makes of the build, served as a file host serves it,
    plain HTTP here, HTTPS in front of it through the TLS proxy, whose
    throwaway authority the program learns only through OpenSSL's usual
    environment variable."""

    def __init__(self, folder, release_time, build):
        self.requests = []
        server = self
        built = os.path.join(folder, "build to release")
        with open(built, "wb") as f:
            f.write(build)
        site = os.path.join(folder, "site")
        subprocess.run([os.path.join(ROOT, "scripts", "release.sh"), "--time", str(release_time), built, site],
                       check=True, capture_output=True)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("User-Agent")))
                name = self.path.removeprefix("/releases/")
                path = os.path.join(site, "releases", name)
                if name == self.path or "/" in name or name.startswith(".") or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.tls = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "tls_proxy.py"),
                                     str(self.http.server_address[1]), folder],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ports = self.tls.stdout.readline().split()
        if not ports:
            self.close()
            raise RuntimeError("the TLS proxy did not start")
        self.url = f"https://127.0.0.1:{ports[0]}"
        self.ca = os.path.join(folder, "ca.pem")

    def close(self):
        self.tls.stdin.close()
        self.tls.wait(10)
        self.tls.stdout.close()
        self.http.shutdown()
        self.http.server_close()


def release_key_built_in():
    """Whether the build takes only signed releases, which this test, without
    the private key, cannot offer."""
    try:
        with open(os.path.join(os.path.dirname(PROGRAM), "CMakeCache.txt")) as f:
            return any(line.startswith("MIVRA_RELEASE_KEY:FILEPATH=") and line.strip().split("=", 1)[1]
                       for line in f)
    except OSError:
        return False


@unittest.skipIf(release_key_built_in(), "the build takes only releases signed with its key")
class UpdateFromAboutViewTest(SettingsWindow):
    """A copy of the program in a folder of its own updates itself to a newer
    build that the update server offers, started from the About tab."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mivra-update-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.app_dir = os.path.join(self.work, "Mivra app")
        os.makedirs(self.app_dir)
        self.exe = os.path.join(self.app_dir, "mivra")
        shutil.copy2(PROGRAM, self.exe)
        self.marker = os.path.join(self.work, "new build started")
        self.newer_build = self.make_newer_build()
        # Newer than the copy, so the check asks for the download.
        release_time = int(os.stat(self.exe).st_mtime) + 1
        self.server = UpdateServer(self.work, release_time, self.newer_build)
        self.addCleanup(self.server.close)
        # The program and every build it starts go when the test ends.
        self.addCleanup(self.kill_builds)
        super().setUp()

    def make_newer_build(self):
        """The program's bytes without their debugging data (a different
        file), made to load a library that writes the marker when it starts,
        and speaking another version of the web host's protocol: an engine
        part left over from the previous build could not serve it."""
        source = os.path.join(self.work, "marker.c")
        with open(source, "w") as f:
            f.write(f"#define MARKER {json.dumps(self.marker)}\n" + MARKER_SOURCE)
        library = os.path.join(self.work, "libstartmarker.so")
        build = os.path.join(self.work, "newer build")
        for argv in (["gcc", "-shared", "-fPIC", "-O2", "-o", library, source],
                     ["strip", "--strip-debug", "-o", build, PROGRAM],
                     ["patchelf", "--add-needed", library, build]):
            subprocess.run(argv, check=True, capture_output=True)
        with open(build, "rb") as f:
            data = f.read()
        self.assertIn(WEB_HOST_PROTOCOL, data)
        data = data.replace(WEB_HOST_PROTOCOL, NEWER_WEB_HOST_PROTOCOL)
        with open(build, "wb") as f:
            f.write(data)
        return data

    def start_program(self):
        return self.desktop.spawn([self.exe], MIVRA_UPDATE_URL=self.server.url, SSL_CERT_FILE=self.server.ca,
                                  CURL_CA_BUNDLE=None, SSL_CERT_DIR=None)

    def kill_builds(self):
        for path in (self.exe, self.exe + ".old", self.exe + ".new"):
            for pid in processes_running(path):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def about_shown(self):
        x, y = self.origin[0] + UPDATE_BUTTON[0], self.origin[1] + UPDATE_BUTTON[1]
        r = self.desktop.x("convert", f"x:root[70x20+{x - 35}+{y - 10}]", "-format", "%[fx:mean.b-mean.r]", "info:")
        try:
            return float(r.stdout) > 0.2  # the blue of the update button
        except ValueError:
            return False

    def up_to_date_shown(self):
        # The result line under the button, in green.
        x, y = self.origin[0] + UP_TO_DATE[0], self.origin[1] + UP_TO_DATE[1]
        r = self.desktop.x("convert", f"x:root[200x16+{x - 100}+{y - 8}]", "-fx", "g-max(r,b)>0.1", "-format",
                           "%[fx:mean]", "info:")
        try:
            return float(r.stdout) > 0.02
        except ValueError:
            return False

    def started_build(self):
        """(pid, executable) the newer build noted when it started, or None."""
        try:
            with open(self.marker) as f:
                pid, exe = f.read().splitlines()
            return int(pid), exe
        except (OSError, ValueError):
            return None

    def test_update_button_replaces_and_restarts_the_program(self):
        old = self.app
        self.open_settings()
        self.click_in_page(ABOUT_TAB)
        self.assertTrue(wait_for(self.about_shown, 10), "the About tab did not show its update button")
        self.click_in_page(UPDATE_BUTTON)

        self.assertEqual(old.wait(60), 0, f"the program did not quit to update; requests: {self.server.requests}")
        self.assertEqual(self.server.requests,
                         [("/releases/check", "Mivra/update"), ("/releases/last", "Mivra/update")])
        started = wait_for(self.started_build, 30)
        self.assertTrue(started, "the newer build did not start")
        pid, exe = started
        self.assertEqual(exe, self.exe, "the newer build did not start from the program's path")
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), self.app_dir)
        with open(self.exe, "rb") as f:
            self.assertTrue(f.read() == self.newer_build, "the program's path does not hold the downloaded build")
        # The newer build is the program itself, docked in the tray, and has
        # removed the previous build that the restart ran from.
        self.icon = self.desktop.wait_for_tray_icon(Running(pid), 20)
        self.assertTrue(self.icon, "the newer build shows no tray icon")
        self.assertTrue(wait_for(lambda: not os.path.exists(self.exe + ".old"), 10), "the .old file was left")
        self.assertFalse(os.path.exists(self.exe + ".new"))
        self.assertEqual(sorted(os.listdir(self.app_dir)), ["mivra"])

        # The file just written is newer than the release, so asking again
        # finds no update and downloads nothing.
        self.open_settings()
        self.click_in_page(ABOUT_TAB)
        self.assertTrue(wait_for(self.about_shown, 10), "the About tab did not show its update button")
        self.click_in_page(UPDATE_BUTTON)
        self.assertTrue(wait_for(self.up_to_date_shown, 20), "no up-to-date message after the update")
        self.assertEqual(self.server.requests[2:], [("/releases/check", "Mivra/update")])
        self.assertIsNone(Running(pid).poll(), "the updated program quit again")

        # The window is shown by a host process running the program's file;
        # the program itself never loads the engine.
        hosts = [p for p in children_of(pid) if os.path.exists(f"/proc/{p}/exe")
                 and os.readlink(f"/proc/{p}/exe") == self.exe]
        self.assertEqual(len(hosts), 1, "no web host of the newer build")
        self.assertTrue(maps_webkit(hosts[0]))
        self.assertFalse(maps_webkit(pid), "the program maps the web engine")

        # A screenshot opens the results window of the newer build, which
        # shows the picture.
        self.open_overlay_from_tray()
        self.drag(200, 150, 360, 270)
        windows = wait_for(self.results_windows, 20)
        self.assertTrue(windows, "no results window after the update")
        shot = self.wallpaper_crop(200, 150, 160, 120)
        self.assertTrue(wait_for(lambda: self.shows(windows[0], shot, 160, 120), 20),
                        "the results window of the newer build does not show the screenshot")
        self.assertIsNone(Running(pid).poll(), "the updated program quit")

    # How the results window is found and read.
    results_windows = test_results.ResultsWindowTest.results_windows
    window_rgb = test_results.ResultsWindowTest.window_rgb
    wallpaper_crop = test_results.ResultsWindowTest.wallpaper_crop
    shows = test_results.ResultsWindowTest.shows

if __name__ == "__main__":
    unittest.main()
