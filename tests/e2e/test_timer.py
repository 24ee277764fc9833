"""The screenshot timer from the tray menu, and the optional hotkeys for the
whole screen and the last region, set in the settings file."""
import json
import os
import subprocess
import time
import unittest

from desktop import set_monitors, wait_for
from test_screenshot import HEIGHT, WIDTH, ScreenshotDesktop, rgb_of

# The tray's panel covers the top of the screen; below it the picture is the
# wallpaper.
PANEL = 40


class TimerDesktop(ScreenshotDesktop):
    settings = {}

    def start_program(self):
        folder = os.path.join(self.desktop.home, ".config", "Mivra")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(self.settings, f)
        return self.desktop.start_mivra()

    def press(self, keys):
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def menu_shown(self):
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra"' in line and len(parts) >= 2 and "+" in parts[-1]:
                w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
                if w > 100 and h > 100 and "IsViewable" in self.desktop.x("xwininfo", "-id", parts[0]).stdout:
                    return True
        return False

    def choose_from_menu(self, ups):
        """The menu item `ups` lines above the bottom (Quit is 1); returns
        when the menu has gone, with the pointer off the icon."""
        # A right click that comes soon after the last one can be taken for
        # its double click, which opens nothing; the icon is clicked again.
        for _ in range(3):
            x, y, w, h = self.desktop.tray_icon_geometry(min_width=16) or self.icon
            self.desktop.click(x + w // 2, y + h // 2, button=3)
            if wait_for(self.menu_shown, 3):
                break
        self.assertTrue(wait_for(self.menu_shown, 5), "right click did not open the tray menu")
        self.desktop.x("xdotool", "key", *(["Up"] * ups), "Return")
        self.assertTrue(wait_for(lambda: not self.menu_shown(), 5), "the menu stayed open")
        self.pointer_away()

    def pointer_away(self):
        # Off the icon, so that its tooltip goes and is not in the pictures.
        self.desktop.x("xdotool", "mousemove", "--sync", str(WIDTH // 2), str(HEIGHT // 2))

    def hover_icon(self):
        x, y, w, h = self.desktop.tray_icon_geometry(min_width=16) or self.icon
        self.desktop.x("xdotool", "mousemove", "--sync", str(x + w // 2 - 1), str(y + h // 2))
        self.desktop.x("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))

    def tooltip(self):
        """(width, height, pixels) of the icon's tooltip as far as it is on
        screen, while it is shown; else None."""
        for line in self.desktop.tree().splitlines():
            parts = line.split()
            if '"mivra": ("mivra"' not in line or len(parts) < 2 or "+" not in parts[-1]:
                continue
            w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
            if w < 50 or not 16 < h < 100:
                continue
            if "IsViewable" not in self.desktop.x("xwininfo", "-id", parts[0]).stdout:
                continue
            x, y = (int(v) for v in parts[-1].lstrip("+").split("+"))
            w = min(w, WIDTH - x)
            r = self.desktop.x("convert", f"x:root[{w}x{h}+{x}+{y}]", "-depth", "8", "rgb:-", binary=True)
            return (w, h, r.stdout) if r.returncode == 0 and len(r.stdout) == w * h * 3 else None
        return None

    @staticmethod
    def same_text(a, b):
        """Whether two tooltips show the same: GTK may place one whose text
        grew while it was away partly off the screen's edge, so the columns
        both have on screen are compared."""
        if not a or not b or a[1] != b[1]:
            return False
        w, h = min(a[0], b[0]), a[1]
        rows = lambda t: [t[2][(y * t[0]) * 3:(y * t[0] + w) * 3] for y in range(h)]
        return rows(a) == rows(b)

    def idle_tooltip(self):
        self.hover_icon()
        idle = wait_for(self.tooltip, 10)
        self.assertTrue(idle, "no tooltip over the icon")
        self.pointer_away()
        self.assertTrue(wait_for(lambda: self.tooltip() is None, 5), "the tooltip stayed")
        return idle

    def tooltip_comes_back(self, idle):
        self.pointer_away()
        self.assertTrue(wait_for(lambda: self.tooltip() is None, 5), "the tooltip stayed")
        self.hover_icon()
        return wait_for(lambda: self.same_text(self.tooltip(), idle), 10)

    def below_panel(self, path_or_bytes, width=WIDTH, height=HEIGHT):
        if isinstance(path_or_bytes, str):
            with open(path_or_bytes, "rb") as f:
                path_or_bytes = f.read()
        return subprocess.run(["convert", "-", "-crop", f"{width}x{height - PANEL}+0+{PANEL}", "+repage", "-depth",
                               "8", "rgb:-"], input=path_or_bytes, capture_output=True, check=True).stdout

    def size_of(self, path):
        return subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True, text=True).stdout


class CountdownDesktop(TimerDesktop):
    TIMER = 4  # from the bottom: Quit, Settings, History, the timer

    def overlay_appears_at(self, limit):
        """When the overlay came up, by the monotonic clock, or None."""
        found = wait_for(lambda: self.overlay_ready() and time.monotonic(), limit)
        return found or None


class TimerTest(CountdownDesktop):
    settings = {"timerSeconds": 3}

    def test_the_overlay_opens_after_the_delay_and_shows_the_screen_as_it_is_then(self):
        started = time.monotonic()
        self.choose_from_menu(self.TIMER)
        # Something new on screen during the countdown is in the frozen picture.
        self.desktop.x("display", "-window", "root", "-negate", self.wallpaper)
        at = self.overlay_appears_at(15)
        self.assertTrue(at, "the timer did not open the overlay")
        self.assertGreaterEqual(at - started, 2.5, "the overlay came before the delay was over")
        self.desktop.x("xdotool", "key", "ctrl+a")
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "Ctrl+A in the timer's overlay took no screenshot")
        negated = subprocess.run(["convert", self.wallpaper, "-negate", "-depth", "8", "png:-"],
                                 capture_output=True, check=True).stdout
        self.assertEqual(self.below_panel(shot[0]), self.below_panel(negated),
                         "the picture is not the screen as it was when the timer went off")

    def test_monitors_changed_during_the_countdown_are_the_overlays(self):
        # One screen when the countdown starts, two halves when it ends: F
        # takes the half under the pointer, as the overlay reads the screens
        # when it opens.
        self.choose_from_menu(self.TIMER)
        set_monitors(self.desktop.display, [("RIGHT", WIDTH // 2, 0, WIDTH // 2, HEIGHT, True),
                                            ("LEFT", 0, 0, WIDTH // 2, HEIGHT, False)])
        self.assertTrue(self.overlay_appears_at(15), "the timer did not open the overlay")
        self.desktop.x("xdotool", "mousemove", "--sync", "100", "400")
        self.desktop.x("xdotool", "key", "f")
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "F took no screenshot")
        self.assertEqual(self.size_of(shot[0]), f"{WIDTH // 2}x{HEIGHT}")
        expected = subprocess.run(["convert", self.wallpaper, "-crop", f"{WIDTH // 2}x{HEIGHT}+0+0", "+repage",
                                   "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(rgb_of(shot[0]), expected)

    def test_the_tooltip_counts_the_seconds_down(self):
        idle = self.idle_tooltip()
        self.choose_from_menu(self.TIMER)
        self.hover_icon()
        # Every picture the tooltip shows until the overlay comes.
        seen = []

        def look():
            tip = self.tooltip()
            if tip and tip not in seen:
                seen.append(tip)
            return self.overlay_ready()

        self.assertTrue(wait_for(look, 15), "the timer did not open the overlay")
        counting = [tip for tip in seen if not self.same_text(tip, idle)]
        self.assertGreaterEqual(len(counting), 2, "the tooltip did not count the seconds")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        self.assertTrue(self.tooltip_comes_back(idle), "the tooltip did not come back")

class TimerCancelTest(CountdownDesktop):
    """Cancelling takes a few steps of the tray menu and the keyboard, which
    on a busy machine can outlast a short delay: these countdowns are long
    enough to be cancelled before they go off."""

    settings = {"timerSeconds": 10}

    def test_the_hotkey_cancels_the_countdown(self):
        idle = self.idle_tooltip()
        self.choose_from_menu(self.TIMER)
        self.hover_icon()
        self.assertTrue(wait_for(lambda: self.tooltip() and not self.same_text(self.tooltip(), idle), 10),
                        "the tooltip does not count")
        self.press("ctrl+shift+s")
        # The tooltip is back as it was. (GTK keeps a shown tooltip's left
        # edge when its text grows, so it is looked at anew.)
        self.assertTrue(self.tooltip_comes_back(idle), "cancelling left the countdown's tooltip")
        # A second countdown: its overlay is the first one on screen and
        # comes only at its own end, so the hotkey opened none and the first
        # countdown, which was due earlier, did not go off.
        second = time.monotonic()
        self.choose_from_menu(self.TIMER)
        at = self.overlay_appears_at(30)
        self.assertTrue(at, "the second countdown opened no overlay")
        self.assertGreaterEqual(at - second, 9.5, "an overlay came before the second countdown was over")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        self.assertEqual(self.shots(), [])

    def test_the_timer_item_again_cancels_and_quit_ends_it(self):
        self.choose_from_menu(self.TIMER)
        self.choose_from_menu(self.TIMER)  # now "Cancel the timer"
        # Nothing counts any more, so the hotkey takes a screenshot rather
        # than cancel.
        self.press("ctrl+shift+s")
        self.assertTrue(self.overlay_appears_at(15), "the screenshot hotkey opened no overlay")
        self.press("Escape")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        # Quit while counting: the program ends and nothing follows.
        self.choose_from_menu(self.TIMER)
        self.choose_from_menu(1)
        self.assertTrue(wait_for(lambda: self.app.poll() is not None, 15), "Quit did not end the program")
        self.assertEqual(self.app.returncode, 0)


class OptionalHotkeysTest(TimerDesktop):
    settings = {"hotkeyWholeScreen": "Ctrl+Shift+F", "hotkeyLastRegion": "Alt+F7"}

    def test_whole_screen_hotkey_saves_every_screen_without_the_overlay(self):
        self.press("ctrl+shift+f")
        shot = wait_for(lambda: self.shots(), 10)
        self.assertTrue(shot, "the whole-screen hotkey took no screenshot")
        self.assertFalse(self.overlay_shown())
        self.assertEqual(self.size_of(shot[0]), f"{WIDTH}x{HEIGHT}")
        self.assertEqual(self.below_panel(shot[0]), self.below_panel(self.wallpaper))
        code, png = self.clipboard("image/png")
        self.assertEqual(code, 0, "the clipboard offers no image/png")
        self.assertEqual(rgb_of(png), rgb_of(shot[0]))

    def test_last_region_hotkey_does_nothing_before_a_selection_then_takes_it_again(self):
        self.press("alt+F7")
        # Commands run in order: once the whole screen is saved, the press
        # before it has been handled.
        self.press("ctrl+shift+f")
        first = wait_for(lambda: self.shots(), 10)
        self.assertTrue(first, "the whole-screen hotkey took no screenshot")
        self.assertEqual(len(first), 1, "the last-region hotkey took a picture before any selection")
        self.open_overlay_from_tray()
        # Beside the results window that the first screenshot opened: the
        # rectangle shows the wallpaper whenever that window comes up.
        self.drag(1145, 300, 1245, 350)
        self.assertTrue(wait_for(lambda: len(self.shots()) == 2, 10), "the drag saved nothing")
        self.assertTrue(wait_for(lambda: not self.overlay_shown(), 5))
        before = set(self.shots())
        self.press("alt+F7")
        shots = wait_for(lambda: len(self.shots()) == 3 and self.shots(), 10)
        self.assertTrue(shots, "the last-region hotkey took no screenshot")
        (newest,) = set(shots) - before
        self.assertEqual(self.size_of(newest), "100x50")
        expected = subprocess.run(["convert", self.wallpaper, "-crop", "100x50+1145+300", "+repage", "-depth", "8",
                                   "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(rgb_of(newest), expected)


if __name__ == "__main__":
    unittest.main()
