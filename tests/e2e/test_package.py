"""The Debian package as a user gets it: made by scripts/package.sh from the
built program, installed with apt-get, the installed program started on a
throwaway display and a screenshot taken by hotkey, the package removed again.

It installs into the machine's own /usr, so it runs only as root (or with
sudo that asks for no password), and leaves alone a machine where a Mivra
package is installed already."""
import os
import shutil
import subprocess
import tempfile
import unittest

from desktop import PROGRAM, ROOT, wait_for
from test_screenshot import ScreenshotDesktop

INSTALLED = "/usr/bin/mivra"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def as_root(argv):
    if os.geteuid() == 0:
        return argv
    return ["sudo", "-n"] + argv


def can_be_root():
    if os.geteuid() == 0:
        return True
    return shutil.which("sudo") is not None and subprocess.run(["sudo", "-n", "true"],
                                                               capture_output=True).returncode == 0


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "mivra"], capture_output=True, text=True)
    return r.returncode == 0 and "installed" in r.stdout.split()


def apt_get(*args):
    # Without a disk sync after every file, as scripts/install-deps.sh installs.
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(as_root(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "-o",
                                   "Dpkg::Options::=--force-unsafe-io", *args]),
                          env=env, capture_output=True, text=True, timeout=600)


class PackageInstallTest(ScreenshotDesktop):
    @classmethod
    def setUpClass(cls):
        if not can_be_root():
            raise unittest.SkipTest("installing a package needs root or sudo without a password")
        if installed():
            raise unittest.SkipTest("a Mivra package is installed on this machine already; left alone")
        cls.out = tempfile.mkdtemp(prefix="mivra-package-test-")
        cls.addClassCleanup(shutil.rmtree, cls.out, True)
        made = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), "--deb", "--program", PROGRAM,
                               "--out", cls.out], capture_output=True, text=True, timeout=600)
        if made.returncode != 0:
            raise AssertionError("package.sh failed:\n" + made.stdout + made.stderr)
        debs = [f for f in os.listdir(cls.out) if f.endswith("_amd64.deb")]
        if len(debs) != 1:
            raise AssertionError(f"package.sh made {debs} in {cls.out}")
        cls.deb = os.path.join(cls.out, debs[0])
        # Should anything below fail, the package goes all the same.
        cls.addClassCleanup(lambda: installed() and apt_get("remove", "mivra"))
        r = apt_get("install", "--no-install-recommends", cls.deb)
        if r.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + r.stdout + r.stderr)

    def start_program(self):
        # As the desktop entry starts it: by name, from the PATH.
        return self.desktop.spawn(["mivra"])

    def test_installed_package_takes_a_screenshot_by_hotkey_and_goes_away_again(self):
        files = subprocess.run(["dpkg", "-L", "mivra"], capture_output=True, text=True, check=True).stdout.split()
        self.assertIn(INSTALLED, files)
        self.assertIn("/usr/share/applications/mivra.desktop", files)
        for n in HICOLOR_SIZES:
            icon = f"/usr/share/icons/hicolor/{n}x{n}/apps/mivra.png"
            self.assertIn(icon, files)
            size = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True).stdout
            self.assertEqual(size, f"{n}x{n}", icon)
        version = subprocess.run([INSTALLED, "--version"], capture_output=True, text=True, timeout=60)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^Mivra \d+\.\d+\.\d+ \(package build\)\n$")
        self.assertIn("_" + version.stdout.split()[1] + "_", os.path.basename(self.deb))

        self.desktop.x("xdotool", "key", "--clearmodifiers", "ctrl+shift+s")
        self.assertTrue(wait_for(self.overlay_ready, 10), "Ctrl+Shift+S did not open the overlay")
        self.drag(321, 207, 421, 257)
        self.assert_saved_region(321, 207, 100, 50)

        # Removed as a user would remove it, after quitting the program.
        self.app.terminate()
        self.app.wait(timeout=30)
        r = apt_get("remove", "mivra")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(installed())
        for path in [INSTALLED, "/usr/share/applications/mivra.desktop",
                     "/usr/share/icons/hicolor/256x256/apps/mivra.png"]:
            self.assertFalse(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
