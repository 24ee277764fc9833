"""The self-update's restart, driven with the real program: the restart helper
that the running program starts from its previous file waits for it to end,
then starts the new build from the program's path, which removes the previous
file when it starts."""
import os
import shutil
import signal
import subprocess
import unittest

from desktop import PROGRAM, Desktop, wait_for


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


if __name__ == "__main__":
    unittest.main()
