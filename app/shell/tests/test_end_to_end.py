"""The real program from its folder, on a virtual X display with openbox and
HOME in a temporary folder: the capsule, hover, the inspector, dragging, a
second copy, SIGTERM, a save held on the disk and quitting from the menu.
Screenshots of each step are left in VYR_E2E_SHOTS when it names a folder."""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11session import (EVENT_WAIT, TITLE, Monitor, X11Session, have_tools, private_folder, shots_folder,
                        wait_until)
import users_home  # noqa: E402  (its folder is on the path through x11session)

DIST = os.environ.get("VYR_E2E_DIST") or os.environ.get("VYR_DIST_DIR", "")
FSYNC_HOLD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fsync_hold.py")
# Qt adds the application's name to the window titles that do not end with it.
INSPECTOR_TITLE = TITLE + " — Canlı Program ve İşlem Denetçisi"


def drag_capsule(test, s, main, x, y):
    """Drags the capsule at (x, y) 400 pixels left and 300 up, and has `test`
    check that it moved there."""
    s.pointer_to(x + 43, y + 26)
    time.sleep(0.3)
    s.xdotool("mousedown", "1")
    for i in range(1, 21):
        s.pointer_to(x + 43 - 20 * i, y + 26 - 15 * i)
        time.sleep(0.03)
    s.xdotool("mouseup", "1")
    moved = wait_until(lambda: (lambda g: g if g[:2] != (x, y) else None)(s.geometry(main)))
    test.assertIsNotNone(moved, "the drag did not move the window")
    test.assertEqual(moved[:2], (x - 400, y - 300))


def thread_names(pid):
    """The names of the threads of process `pid` (none once it has ended)."""
    names = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as fh:
                names.append(fh.read().strip())
    except OSError:
        pass
    return names


@unittest.skipUnless(have_tools(), "Xvfb, openbox, xdotool or imagemagick missing")
class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.session = X11Session()
        self.addCleanup(self.session.close)
        self.home = tempfile.mkdtemp(prefix="vyr_e2e_home_")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self):
        m = Monitor(self.session, DIST, self.home)
        self.addCleanup(m.stop)
        return m

    def write_settings(self, **values):
        folder = os.path.join(self.home, ".config", "vyr-linux-monitor")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as fh:
            json.dump(values, fh)

    def shot(self, name):
        return self.session.screenshot(os.path.join(shots_folder(), name + ".png"))

    def others(self, m, main):
        return [w for w in self.session.windows(m.pid) if w != main]

    def hover_capsule(self, x, y):
        s = self.session
        s.pointer_to(900, 500)
        time.sleep(0.3)
        s.pointer_to(x + 30, y + 30)
        time.sleep(0.1)
        s.pointer_to(x + 43, y + 26)

    def test_monitor_session(self):
        s = self.session
        m = self.start()
        main = m.main_window()
        self.assertIsNotNone(main, "the capsule window did not appear")
        x, y, w, h = s.geometry(main)
        # 86 x 52 at the bottom-right of the available area (the whole screen here).
        self.assertEqual((w, h), (86, 52))
        self.assertEqual((x, y), (1919 - 86 - 18, 1079 - 52 - 18))
        time.sleep(2.5)  # a few refreshes
        self.shot("01_capsule")

        # Resting on the capsule opens the summary popup beside it.
        self.hover_capsule(x, y)
        popup = wait_until(lambda: (self.others(m, main) or [None])[0])
        self.assertIsNotNone(popup, "hovering did not open the popup")
        px, py, pw, ph = s.geometry(popup)
        self.assertLessEqual(py + ph, y)  # above the capsule
        self.assertLessEqual(px + pw, x + w + 2)
        # The pointer moves into the popup, onto the processor row, and rests.
        s.pointer_to(x + 43, y - 5)
        time.sleep(0.05)
        s.pointer_to(px + pw // 2, py + ph - 40)
        time.sleep(0.05)
        s.pointer_to(px + pw // 2, py + 120)
        time.sleep(1.5)
        self.assertIn(popup, s.windows(m.pid), "the popup closed under the pointer")
        self.shot("02_popup")

        # A click on the row opens the inspector on that metric, with live rows.
        s.click(px + pw // 2, py + 120)
        inspector = wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True))
        self.assertIsNotNone(inspector, "the row click did not open the inspector")
        self.assertTrue(wait_until(lambda: popup not in s.windows(m.pid)))
        time.sleep(4)
        self.shot("03_inspector")
        s.key("Escape")
        self.assertTrue(wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True) is None))

        # A drag moves the window and stores where it ended.
        drag_capsule(self, s, main, x, y)
        # x and y are saved one after the other, and the file holds "y": null
        # (its default) between the two writes.
        saved = wait_until(lambda: (lambda d: d if d.get("x") is not None and d.get("y") is not None
                                    else None)(m.settings()))
        self.assertEqual((saved["x"], saved["y"]), (x - 400, y - 300))
        time.sleep(0.5)
        self.shot("04_dragged")

        # A second copy ends with 0 and the first one keeps running.
        second = Monitor(s, DIST, self.home)
        self.addCleanup(second.stop)
        self.assertEqual(second.wait(), 0)
        self.assertIsNone(m.proc.poll())
        self.assertIsNotNone(s.find(m.pid, TITLE))

        # SIGTERM ends the first with 0.
        m.signal(signal.SIGTERM)
        self.assertEqual(m.wait(), 0)

    @unittest.skipUnless(os.uname().machine == "x86_64", "the fsync holder knows x86-64 only")
    def test_a_save_held_on_the_disk_leaves_the_window_answering(self):
        # The end of a drag saves the capsule's place. Its first fsync is held
        # for as long as the test wants, as a disk busy for a long time would
        # hold it: the window keeps answering meanwhile, and SIGTERM ends the
        # program only once the place is written.
        s = self.session
        m = self.start()
        main = m.main_window()
        self.assertIsNotNone(main, "the capsule window did not appear")
        x, y, w, h = s.geometry(main)
        hold = subprocess.Popen([sys.executable, FSYNC_HOLD, str(m.pid)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(hold.stdout.close)
        self.addCleanup(hold.wait)
        self.addCleanup(lambda: hold.poll() is None and hold.send_signal(signal.SIGUSR1))
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in hold.stdout], daemon=True).start()
        attached = lines.get(timeout=EVENT_WAIT).split()
        if attached == ["refused"]:
            self.skipTest("the system allows no tracing of the program")
        self.assertEqual(attached[0], "attached")
        self.assertGreater(int(attached[1]), 0)

        drag_capsule(self, s, main, x, y)
        self.assertEqual(lines.get(timeout=EVENT_WAIT), "held\n")
        # While the write waits, a right click opens the context menu and Esc closes it.
        s.click(x - 400 + 43, y - 300 + 26, button=3)
        menu = wait_until(lambda: (self.others(m, main) or [None])[0])
        self.assertIsNotNone(menu, "the window did not answer while a save waited on the disk")
        self.shot("10_menu_while_saving")
        s.key("Escape")
        self.assertTrue(wait_until(lambda: not self.others(m, main)), "the context menu stayed open")
        self.assertNotEqual(m.settings().get("x"), x - 400)  # the write is still held

        # SIGTERM while the write is held: the loop ends, the worker after it,
        # and the program waits for the write before it exits.
        m.signal(signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not any(
            name.startswith("vyr::shell::Tel") for name in thread_names(m.pid))))
        hold.send_signal(signal.SIGUSR1)
        self.assertEqual(hold.wait(EVENT_WAIT), 0)
        self.assertEqual(m.wait(), 0)
        saved = m.settings()
        self.assertEqual((saved.get("x"), saved.get("y")), (x - 400, y - 300))

    def test_second_start_brings_the_monitor_to_the_front(self):
        # Not kept above other windows, so a window opened later can cover it.
        self.write_settings(always_on_top=False)
        s = self.session
        m = self.start()
        main = m.main_window()
        self.assertIsNotNone(main)
        x, y, w, h = s.geometry(main)
        cover_title = "Baska pencere"
        cover = subprocess.Popen(
            [os.environ.get("VYR_PYTHON", sys.executable), "-c",
             "import tkinter, sys\n"
             "r = tkinter.Tk(); r.title(sys.argv[1]); r.geometry(sys.argv[2])\n"
             "r.after(120000, r.destroy); r.mainloop()\n",
             cover_title, "300x200+%d+%d" % (x - 100, y - 100)], env=s.env)
        self.addCleanup(cover.wait)
        self.addCleanup(cover.kill)
        cover_window = wait_until(
            lambda: [int(w) for w in (s.xdotool("search", "--name", "^%s$" % cover_title)
                                       or "").split()][:1])
        self.assertTrue(cover_window, "the covering window did not appear")
        cover_window = cover_window[0]

        def front():
            active = (s.xdotool("getactivewindow") or "").strip()
            return int(active) if active else None

        # The launcher refuses a plain second start and raises the running window; a start
        # with "--statusbar" passes the launcher (it looks for "--status" in the command
        # line) and is handed over by the desktop helper, which compares whole arguments.
        for args in ((), ("--statusbar",)):
            with self.subTest(args=args):
                s.xdotool("windowactivate", "--sync", str(cover_window))
                self.assertTrue(wait_until(lambda: front() == cover_window))
                second = Monitor(s, DIST, self.home, args=args)
                self.addCleanup(second.stop)
                self.assertEqual(second.wait(), 0)
                self.assertTrue(wait_until(lambda: front() == main),
                                "the running monitor was not brought to the front")
                self.assertIsNone(m.proc.poll())
        self.shot("06_raised")

    def bring_back_the_hidden_capsule(self, shot=None, first_env=None, second_env=None):
        # Without a tray the hidden capsule is listed nowhere: the launcher's window
        # search finds nothing and hands the start over to the running copy.
        self.write_settings(hover_popup=False)
        s = self.session
        m = Monitor(s, DIST, self.home, extra_env=first_env)
        self.addCleanup(m.stop)
        main = m.main_window()
        self.assertIsNotNone(main)
        where = s.geometry(main)
        x, y, w, h = where
        time.sleep(1)
        s.click(x + w - 10, y + 9)  # the close button in the top-right corner
        self.assertTrue(wait_until(lambda: main not in s.windows(m.pid)),
                        "the close button did not hide the capsule")
        if shot:
            self.shot("07_capsule_hidden")

        second = Monitor(s, DIST, self.home, extra_env=second_env)
        self.addCleanup(second.stop)
        self.assertEqual(second.wait(), 0)
        self.assertEqual(wait_until(lambda: s.find(m.pid, TITLE)), main,
                         "the plain start did not bring the capsule back")
        self.assertEqual(s.geometry(main), where)
        self.assertTrue(wait_until(lambda: (s.xdotool("getactivewindow") or "").strip()
                                   == str(main)))
        self.assertIsNone(m.proc.poll())
        if shot:
            time.sleep(0.5)
            self.shot(shot)
        m.stop()  # the next case starts afresh

    def test_plain_start_brings_back_the_hidden_capsule(self):
        self.bring_back_the_hidden_capsule("08_capsule_back")

    def test_hand_over_without_a_usable_runtime_folder(self):
        # A runtime folder that cannot hold the socket gives way to the
        # per-user folder under TMPDIR, on both sides of the hand-over.
        foreign = os.path.join(self.home, "foreign-run")
        os.mkdir(foreign, 0o700)
        if os.geteuid() == 0:
            os.chown(foreign, 54321, 54321)
        for runtime in ("/proc", foreign):
            with self.subTest(runtime):
                env = {"XDG_RUNTIME_DIR": runtime}
                self.bring_back_the_hidden_capsule(first_env=env, second_env=env)

    def unusable_per_user_folder(self):
        """The per-user folder under the program's TMPDIR, made by another user (a file of
        that name where another user cannot be had)."""
        temp = os.path.join(self.home, "tmp")
        os.makedirs(temp, 0o700, exist_ok=True)
        per_user = os.path.join(temp, "vyr-%d" % os.geteuid())
        if os.geteuid() == 0:
            os.mkdir(per_user, 0o700)
            os.chown(per_user, 54321, 54321)
        else:
            open(per_user, "w").close()
        return per_user

    def test_hand_over_without_a_runtime_or_per_user_folder(self):
        # XDG_RUNTIME_DIR unset and the per-user folder unusable: the lock and
        # the socket lie in the lock folder in the home, where a later start
        # still finds the running copy.
        self.unusable_per_user_folder()
        env = {"XDG_RUNTIME_DIR": ""}
        self.bring_back_the_hidden_capsule(first_env=env, second_env=env)
        self.assertIn("VYR_SINGLE_INSTANCE_vyr-sysmonitor",
                      os.listdir(os.path.join(self.home, ".config", "vyr_locks")))

    def test_a_start_without_any_private_folder_says_so(self):
        # Nor is the lock folder private (others may pass through it): the
        # running copy has no socket, and a later start that finds its lock
        # ends with a line on standard error instead of in silence.
        per_user = self.unusable_per_user_folder()
        lock_folder = os.path.join(self.home, ".config", "vyr_locks")
        os.makedirs(lock_folder, 0o700)
        os.chmod(lock_folder, 0o711)
        env = {"XDG_RUNTIME_DIR": ""}
        m = Monitor(self.session, DIST, self.home, extra_env=env)
        self.addCleanup(m.stop)
        self.assertIsNotNone(m.main_window())
        second = Monitor(self.session, DIST, self.home, extra_env=env)
        self.assertEqual(second.wait(), 0)
        _, err = second.stop()
        self.assertIn("Vyr Ruvivu Zizodiro zaten çalışıyor, ancak penceresi öne getirilemedi: "
                      "kullanıcıya özel bir çalışma klasörü bulunamadı (denenen: %s, %s).\n"
                      % (per_user, lock_folder), err)
        self.assertIsNone(m.proc.poll())

    def test_hand_over_between_starts_that_see_different_runtime_folders(self):
        # The running copy also listens in the per-user folder, where a start
        # with another runtime folder (or none) looks for it as well.
        other = os.path.join(self.home, "other-run")
        os.mkdir(other, 0o700)
        for second in ({"XDG_RUNTIME_DIR": other}, {"XDG_RUNTIME_DIR": ""}):
            with self.subTest(second):
                self.bring_back_the_hidden_capsule(second_env=second)

    def test_a_settings_file_without_end(self):
        # settings.json linked to a file of /proc that never ends: the capsule
        # shows on the defaults while the program's memory stays small, and
        # SIGTERM ends it.
        folder = os.path.join(self.home, ".config", "vyr-linux-monitor")
        os.makedirs(folder)
        os.symlink("/proc/self/pagemap", os.path.join(folder, "settings.json"))
        m = self.start()
        limit = 400 << 20  # bytes; the program takes a fraction of it

        def resident():
            try:
                with open("/proc/%d/status" % m.pid) as fh:
                    for line in fh:
                        if line.startswith("VmRSS:"):
                            return int(line.split()[1]) * 1024
            except OSError:
                pass
            return 0

        def shown_or_grown():
            if resident() > limit:
                return "grown"
            return self.session.find(m.pid, TITLE)

        found = wait_until(shown_or_grown, 60)
        self.assertNotEqual(found, "grown", "the settings file filled the memory")
        self.assertIsNotNone(found, "the capsule window did not appear")
        x, y, w, h = self.session.geometry(found)
        self.assertEqual((x, y), (1919 - 86 - 18, 1079 - 52 - 18))  # the default place
        time.sleep(2)  # a few refreshes
        self.assertLess(resident(), limit)
        self.shot("09_settings_without_end")
        self.assertEqual(os.readlink(os.path.join(folder, "settings.json")), "/proc/self/pagemap")
        m.signal(signal.SIGTERM)
        self.assertEqual(m.wait(30), 0)

    def test_quit_from_the_context_menu(self):
        s = self.session
        m = self.start()
        main = m.main_window()
        self.assertIsNotNone(main)
        x, y, w, h = s.geometry(main)
        time.sleep(1)
        s.click(x + 43, y + 26, button=3)
        menu = wait_until(lambda: (self.others(m, main) or [None])[0])
        self.assertIsNotNone(menu, "no context menu")
        time.sleep(0.3)
        self.shot("05_context_menu")
        s.key("Up")  # the last entry: "Vyr Ruvivu Zizodiro'nden Çık"
        time.sleep(0.2)
        s.key("Return")
        self.assertEqual(m.wait(), 0)


@unittest.skipUnless(have_tools(), "Xvfb, openbox, xdotool or imagemagick missing")
@unittest.skipIf(users_home.why_not_possible(), users_home.why_not_possible())
class RootInAUsersHome(unittest.TestCase):
    """Root runs the monitor with the HOME of a user (nobody) whose links lead
    into a folder that only root may enter: everything the monitor makes in
    the home is the user's, and nothing behind the links is written or kept aside."""

    def setUp(self):
        self.session = X11Session()
        self.addCleanup(self.session.close)
        self.fixture = users_home.UsersHome()
        self.addCleanup(self.fixture.close)

    def run_and_drag(self, saved=None):
        """Starts the monitor, drags the capsule, waits for `saved` when given,
        and ends the monitor with SIGTERM."""
        m = Monitor(self.session, DIST, self.fixture.home, runtime=self.fixture.runtime)
        self.addCleanup(m.stop)
        main = m.main_window()
        self.assertIsNotNone(main, "the capsule window did not appear")
        x, y, _, _ = self.session.geometry(main)
        drag_capsule(self, self.session, main, x, y)
        if saved:
            self.assertTrue(wait_until(lambda: saved(m.settings())), m.settings())
        m.signal(signal.SIGTERM)
        self.assertEqual(m.wait(), 0)
        return m

    def test_the_monitor_acts_as_the_homes_owner(self):
        f = self.fixture
        secret = "not settings: root's own text\n"
        f.root_file("secret", secret)
        f.root_file("notes", "root's notes\n")
        f.root_file("logs/vyr_runtime_slot.log", "root's log\n")
        settings = (".config", "vyr-linux-monitor", "settings.json")
        links = {
            settings: os.path.join(f.vault, "secret"),
            settings[:-1] + ("settings.json.bak",): os.path.join(f.vault, "notes"),
            ("Vyr_Logs",): os.path.join(f.vault, "logs"),
        }
        for parts, target in links.items():
            f.user_link(target, *parts)
        before = f.vault_state()

        # The settings cannot be read as the user: a drag saves nothing, and
        # the lock is taken in a folder the user owns.
        m = self.run_and_drag()
        self.assertEqual(f.not_the_users(), [])
        self.assertEqual(f.vault_state(), before)
        self.assertEqual(f.files_holding(secret), [])
        for parts, target in links.items():
            self.assertEqual(os.readlink(f.path(*parts)), target)
        # The lock was taken: its holder wrote its pid.
        locks = os.listdir(f.path(".config", "vyr_locks"))
        self.assertEqual(len(locks), 1, locks)
        with open(f.path(".config", "vyr_locks", locks[0]), encoding="ascii") as fh:
            self.assertEqual(fh.read(), str(m.pid))

        # Without the links the drag is saved, in files of the user's.
        shutil.rmtree(f.path(*settings[:-1]))
        self.run_and_drag(lambda d: d.get("x") is not None and d.get("y") is not None)
        self.assertEqual(f.not_the_users(), [])
        self.assertEqual(f.vault_state(), before)

    def settings_links(self, *folder):
        """The user's links at the settings file and its backup in `folder` of the home, to
        files of root's that only root may read; returns the text of root's file."""
        f = self.fixture
        secret = "not settings: root's own text\n"
        f.user_link(f.root_file("secret", secret), *folder, "settings.json")
        f.user_link(f.root_file("notes", "root's notes\n"), *folder, "settings.json.bak")
        return secret

    def test_a_home_of_roots_whose_config_is_the_users(self):
        # Root acts as the owner of .config there: the settings' links lead
        # nowhere, and the lock folder and the lock are the user's.
        f = self.fixture
        f.give_the_home_to_root()
        f.user_folders(".config")
        secret = self.settings_links(".config", "vyr-linux-monitor")
        before = f.vault_state()
        m = self.run_and_drag()
        self.assertEqual(f.not_the_users(".config"), [])
        self.assertEqual(f.vault_state(), before)
        self.assertEqual(f.files_holding(secret), [])
        with open(f.path(".config", "vyr_locks", "vyr_single_MONITOR.lock"), encoding="ascii") as fh:
            self.assertEqual(fh.read(), str(m.pid))

    def start_hidden(self, env):
        """Starts the monitor with `env` and hides its capsule (the window manager then
        lists no window of it, so only its local server can bring it back)."""
        m = Monitor(self.session, DIST, self.fixture.home, runtime=self.fixture.runtime, extra_env=env)
        self.addCleanup(m.stop)
        main = m.main_window()
        self.assertIsNotNone(main, "the capsule window did not appear")
        x, y, w, h = self.session.geometry(main)
        time.sleep(1)
        self.session.click(x + w - 10, y + 9)  # the close button in the top-right corner
        self.assertTrue(wait_until(lambda: main not in self.session.windows(m.pid)),
                        "the close button did not hide the capsule")
        return m, main

    def test_the_lock_folder_in_the_home_is_the_users(self):
        # No runtime folder, and the per-user folder under TMPDIR is another
        # user's: the launcher's lock, the desktop helper's lock and its socket
        # lie in the lock folder in the home, all made as the user, whether
        # the user made that folder already or not; a second start as root
        # still reaches the running copy there.
        f = self.fixture
        per_user = os.path.join(private_folder(f.runtime, "tmp"), "vyr-%d" % os.geteuid())
        os.mkdir(per_user, 0o700)
        os.chown(per_user, 54321, 54321)
        env = {"XDG_RUNTIME_DIR": ""}
        for made_before in (False, True):
            with self.subTest(made_before=made_before):
                config = f.user_folders(".config", "vyr-linux-monitor")
                with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as fh:
                    json.dump({"hover_popup": False}, fh)
                os.chown(os.path.join(config, "settings.json"), *users_home.OWNER)
                if made_before:
                    f.user_folders(".config", "vyr_locks")
                m, main = self.start_hidden(env)
                locks = f.path(".config", "vyr_locks")
                self.assertIn("VYR_SINGLE_INSTANCE_vyr-sysmonitor", os.listdir(locks))
                self.assertIn("vyr_single_MONITOR.lock", os.listdir(locks))
                self.assertEqual(len(os.listdir(locks)), 3, os.listdir(locks))  # and the socket
                self.assertEqual(f.not_the_users(), [])

                second = Monitor(self.session, DIST, f.home, runtime=f.runtime, extra_env=env)
                self.addCleanup(second.stop)
                self.assertEqual(second.wait(), 0)
                self.assertEqual(wait_until(lambda: self.session.find(m.pid, TITLE)), main,
                                 "the second start did not bring the capsule back")
                m.signal(signal.SIGTERM)
                self.assertEqual(m.wait(), 0)
                self.assertEqual(f.not_the_users(), [])
                shutil.rmtree(f.path(".config"))

    def test_a_lock_folder_behind_the_users_link_stays_shut(self):
        # The user's .config leads into a folder that only root may enter:
        # neither the lock folder nor any lock or socket is made in there.
        f = self.fixture
        per_user = os.path.join(private_folder(f.runtime, "tmp"), "vyr-%d" % os.geteuid())
        os.mkdir(per_user, 0o700)
        os.chown(per_user, 54321, 54321)
        f.root_file("keep", "root's\n")
        f.user_link(f.vault, ".config")
        before = f.vault_state()
        m = Monitor(self.session, DIST, f.home, runtime=f.runtime, extra_env={"XDG_RUNTIME_DIR": ""})
        self.addCleanup(m.stop)
        self.assertIsNotNone(m.main_window(), "the capsule window did not appear")
        self.assertEqual(f.vault_state(), before)
        self.assertEqual(f.not_the_users(), [])
        m.signal(signal.SIGTERM)
        self.assertEqual(m.wait(), 0)
        self.assertEqual(f.vault_state(), before)


if __name__ == "__main__":
    unittest.main()
