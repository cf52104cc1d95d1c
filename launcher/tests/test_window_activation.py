"""A second copy brings the first copy's window to the front, on a virtual X display with a
window manager (Xvfb and openbox)."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "common", "tests"))
import x11display  # noqa: E402
from launcher_harness import PRODUCT_TITLE, LauncherTestCase  # noqa: E402

OTHER_TITLE = "Baska pencere"
WAIT = 15
# The running program's local server for the login name "tester".
SERVER_NAME = "VYR_SINGLE_INSTANCE_MONITOR_tester"
NOBODY = 65534


def wait_until(predicate, timeout=WAIT):
    return x11display.wait_until(predicate, timeout) or predicate()


class VirtualDisplay:
    """An Xvfb server, optionally with openbox managing its windows."""

    def __init__(self, window_manager):
        self.x = x11display.VirtualDisplay(1280, 800, window_manager)
        self.display = self.x.display
        self.env = self.x.with_display(dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))

    def run(self, *cmd):
        proc = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=WAIT)
        return proc.stdout.strip() if proc.returncode == 0 else ""

    def close(self):
        self.x.close()

    # What the display shows.
    def window(self, title):
        found = self.run("xdotool", "search", "--name", f"^{title}$").split()
        return found[0] if found else None

    def active_title(self):
        return self.run("xdotool", "getactivewindow", "getwindowname")

    def state(self, window):
        """"Normal", "Iconic" or "" (not managed) from the window's WM_STATE."""
        out = self.run("xprop", "-id", window, "WM_STATE")
        for line in out.splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return ""

    def map_state(self, window):
        for line in self.run("xwininfo", "-id", window).splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return ""

    def activate(self, title):
        self.run("xdotool", "search", "--name", f"^{title}$", "windowactivate", "--sync")
        return wait_until(lambda: self.active_title() == title)

    def active(self):
        return self.run("xdotool", "getactivewindow")

    def decimal(self, window):
        return str(int(window, 0))


@unittest.skipUnless(x11display.have_tools("openbox", "xprop", "xdotool"),
                     "Xvfb, openbox, xprop or xdotool is missing")
class WindowActivation(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = VirtualDisplay(window_manager=True)
        # Another program's window, to take the focus away from the first copy.
        cls.other = subprocess.Popen(
            [os.environ["VYR_PYTHON"], "-c",
             "import tkinter, sys\n"
             "r = tkinter.Tk(); r.title(sys.argv[1]); r.geometry('400x300+40+40')\n"
             "r.after(600000, r.destroy); r.mainloop()\n", OTHER_TITLE],
            env=cls.x.env)
        if not wait_until(lambda: cls.x.window(OTHER_TITLE)):
            cls.tearDownClass()
            raise RuntimeError("the other window did not appear")

    @classmethod
    def tearDownClass(cls):
        cls.other.kill()
        cls.other.wait()
        cls.x.close()

    def display_env(self, **changes):
        return self.env(DISPLAY=self.x.display, XAUTHORITY=None, **changes)

    def start_first_copy(self, *titles, state="normal"):
        folder = self.program_folder()
        report = self.report_path("first")
        action = f"show_window(*{list(titles)!r}, state={state!r})"
        first = self.start_launcher(folder, env=self.display_env(VYR_TEST_REPORT=report,
                                                                 VYR_TEST_ACTION=action))
        self.wait_for_report(report, first, key="shown")
        windows = [wait_until(lambda t=t: self.x.window(t)) for t in titles]
        self.assertTrue(all(windows), windows)
        return folder, windows

    def second_copy(self, folder):
        """Starts a second copy, which must leave at once with 0 without running the app."""
        report = self.report_path("second")
        proc = self.run_launcher(folder, env=self.display_env(VYR_TEST_REPORT=report))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertFalse(os.path.exists(report))

    def test_running_window_is_raised_and_restored(self):
        folder, [window] = self.start_first_copy(PRODUCT_TITLE)

        # Covered by another window: brought to the front and activated.
        self.assertTrue(self.x.activate(OTHER_TITLE))
        self.second_copy(folder)
        self.assertEqual(wait_until(lambda: self.x.active_title() == PRODUCT_TITLE and
                                    self.x.active_title()), PRODUCT_TITLE)

        # Minimised: restored and activated.
        self.x.run("xdotool", "windowminimize", "--sync", window)
        self.assertEqual(wait_until(lambda: self.x.state(window) == "Iconic" and "Iconic"), "Iconic")
        self.assertTrue(self.x.activate(OTHER_TITLE))
        self.second_copy(folder)
        self.assertEqual(wait_until(lambda: self.x.state(window) == "Normal" and "Normal"), "Normal")
        self.assertEqual(wait_until(lambda: self.x.active_title() == PRODUCT_TITLE and
                                    self.x.active_title()), PRODUCT_TITLE)
        self.assertEqual(self.x.map_state(window), "IsViewable")
        self.assertEqual(self.stop_running(), [0])

    def test_topmost_window_with_the_title_wins(self):
        titles = [PRODUCT_TITLE, PRODUCT_TITLE + " - Baslatma Hatasi"]
        folder, _ = self.start_first_copy(*titles)
        for title in titles + titles[::-1]:
            with self.subTest(on_top=title):
                self.assertTrue(self.x.activate(title))
                self.assertTrue(self.x.activate(OTHER_TITLE))
                self.second_copy(folder)
                self.assertEqual(wait_until(lambda: self.x.active_title() == title and title), title)
        self.assertEqual(self.stop_running(), [0])

    def another_users_window(self):
        """A window titled like the program's, of a process of another user, with that
        process's id in its _NET_WM_PID as the program's own windows carry theirs."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.x.display,
               "HOME": "/nonexistent", "LANG": "C.UTF-8"}
        proc = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             "xmessage", "-name", "vyrother", "-title", PRODUCT_TITLE,
             "-geometry", "300x120+700+100", "baska bir kullanicinin penceresi"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        found = wait_until(lambda: self.x.run("xdotool", "search", "--classname", "^vyrother$"))
        self.assertTrue(found, "the other user's window did not appear")
        window = found.split()[0]
        self.x.run("xprop", "-id", window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                   str(proc.pid))
        self.assertEqual(os.stat(f"/proc/{proc.pid}").st_uid, NOBODY)
        return self.x.decimal(window)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("xmessage"),
                         "another user's window needs root, setpriv and xmessage")
    def test_another_users_window_is_left_alone(self):
        # Two users on one display: a start raises only a window of its own user's
        # processes; with none of them listed it hands over to the running copy.
        theirs = self.another_users_window()
        cases = [
            # (our window's state, the other user's window's state)
            ("normal", "normal"),
            ("withdrawn", "normal"),
            ("withdrawn", "iconic"),
        ]
        for i, (ours_state, their_state) in enumerate(cases):
            with self.subTest(ours=ours_state, theirs=their_state):
                try:
                    self.start_beside_another_users_window(f"case{i}", ours_state, theirs, their_state)
                finally:
                    statuses = self.stop_running()
                self.assertEqual(statuses, [0])

    def start_beside_another_users_window(self, name, ours_state, theirs, their_state):
        """A first copy whose window is in `ours_state`, the other user's window `theirs` in
        `their_state` and another window over both; then a second start."""
        folder = self.program_folder(name)
        report = self.report_path(name)
        server = os.path.join(self.runtime_dir, SERVER_NAME)
        action = f"show_window({PRODUCT_TITLE!r}, state={ours_state!r}, listen={server!r})"
        first = self.start_launcher(folder, env=self.display_env(
            VYR_TEST_REPORT=report, VYR_TEST_ACTION=action, LOGNAME="tester"))
        self.wait_for_report(report, first, key="shown")
        ours = wait_until(lambda: self.x.run("xdotool", "search", "--pid", str(first.pid)))
        self.assertTrue(ours)
        ours = self.x.decimal(ours.split()[0])

        # Theirs lies over ours (or is minimised), and another window over both.
        if their_state == "iconic":
            self.x.run("xdotool", "windowminimize", "--sync", theirs)
        else:
            self.x.run("xdotool", "windowactivate", "--sync", theirs)
            self.assertTrue(wait_until(lambda: self.x.active() == theirs))
        expected_state = "Iconic" if their_state == "iconic" else "Normal"
        self.assertTrue(wait_until(lambda: self.x.state(theirs) == expected_state))
        self.assertTrue(self.x.activate(OTHER_TITLE))

        proc = self.run_launcher(folder, env=self.display_env(LOGNAME="tester"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        if ours_state == "normal":
            self.assertEqual(wait_until(lambda: self.x.active() == ours and ours), ours,
                             "our own window was not raised")
            self.assertEqual(self.read_report(report)["received"], [])
        else:
            self.assertEqual(wait_until(lambda: self.read_report(report)["received"]),
                             ["ACTIVATE\n"], "the start was not handed over")
            self.assertEqual(self.x.active_title(), OTHER_TITLE)
        self.assertEqual(self.x.state(theirs), expected_state)
        self.assertNotEqual(self.x.active(), theirs)

    def test_window_of_another_machine_is_left_alone(self):
        # A window whose WM_CLIENT_MACHINE names another machine: its _NET_WM_PID is
        # a process id there, whatever process of ours has it here.
        folder = self.program_folder()
        report = self.report_path("first")
        server = os.path.join(self.runtime_dir, SERVER_NAME)
        first = self.start_launcher(folder, env=self.display_env(
            VYR_TEST_REPORT=report, LOGNAME="tester",
            VYR_TEST_ACTION=f"show_window({PRODUCT_TITLE!r}, listen={server!r})"))
        self.wait_for_report(report, first, key="shown")
        window = wait_until(lambda: self.x.run("xdotool", "search", "--pid", str(first.pid)))
        self.assertTrue(window)
        self.x.run("xprop", "-id", window.split()[0], "-f", "WM_CLIENT_MACHINE", "8s",
                   "-set", "WM_CLIENT_MACHINE", "another-machine.invalid")
        self.assertTrue(self.x.activate(OTHER_TITLE))
        proc = self.run_launcher(folder, env=self.display_env(LOGNAME="tester"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(wait_until(lambda: self.read_report(report)["received"]), ["ACTIVATE\n"],
                         "the start was not handed over")
        self.assertEqual(self.x.active_title(), OTHER_TITLE)
        self.assertEqual(self.stop_running(), [0])

    def read_report(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_window_hidden_by_the_program_is_left_alone(self):
        folder, [window] = self.start_first_copy(PRODUCT_TITLE, state="withdrawn")
        self.assertTrue(self.x.activate(OTHER_TITLE))
        self.second_copy(folder)
        time.sleep(0.5)  # give a wrong map request time to show
        self.assertEqual(self.x.map_state(window), "IsUnMapped")
        self.assertEqual(self.x.active_title(), OTHER_TITLE)
        self.assertEqual(self.stop_running(), [0])


@unittest.skipUnless(x11display.have_tools(), "Xvfb is missing")
class WithoutWindowManager(LauncherTestCase):
    def test_nothing_is_found_and_the_copy_still_leaves(self):
        x = VirtualDisplay(window_manager=False)
        self.addCleanup(x.close)
        folder = self.program_folder()
        env = self.env(DISPLAY=x.display, XAUTHORITY=None)
        first = self.start_launcher(folder, env=dict(env, VYR_TEST_REPORT=self.report_path("first"),
                                                     VYR_TEST_ACTION=f"show_window({PRODUCT_TITLE!r})"))
        self.wait_for_report(self.report_path("first"), first, key="shown")
        proc = self.run_launcher(folder, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.stop_running(), [0])


if __name__ == "__main__":
    unittest.main()
