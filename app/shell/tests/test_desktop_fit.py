"""The real program on desktops as a new user meets them: openbox on a virtual
X display without a compositing manager, with a solid background, on a large
and on a small screen, with a real system tray, and on a machine without the
fonts its style names (the system's Inter is hidden from it). Screenshots of
each step are left in VYR_E2E_SHOTS when it names a folder."""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11session import (EVENT_WAIT, TITLE, Monitor, MonitorsDisplay, VirtualDisplay, X11Session, have_tools,
                        shots_folder, wait_until)

DIST = os.environ.get("VYR_E2E_DIST") or os.environ.get("VYR_DIST_DIR", "")
FAKE_ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_engine")
INSPECTOR_TITLE = TITLE + " — Canlı Program ve İşlem Denetçisi"
BACKGROUND = (0x2E, 0x6F, 0x9E)
BLACK = (0, 0, 0)
CLOSE_RED_BG = (0xFE, 0xF2, 0xF2)  # the inspector's "✕ Kapat", "Sonlandır" and "Zorla Kapat"
# Their borders, which fill them under the pointer.
RED_BORDERS = {"✕ Kapat": (0x4A, 0x33, 0x39), "Sonlandır": (0x52, 0x38, 0x3F), "Zorla Kapat": (0x42, 0x2C, 0x31)}
GRID = (0xE2, 0xE8, 0xF0)  # the process table's grid lines
HEADER_LINE = (0xCB, 0xD5, 0xE1)  # under the table's column titles
HEADER_BG = (0xF8, 0xFA, 0xFC)
# The shipped Roboto Bold at 10 pt on a 96 dpi screen, the names' font:
# 7.58 px a character on average.
NAME_CHARS_20 = 152
# "Program / İşlem Adı" in Roboto Bold at 11 px, the titles' font.
NAME_TITLE_WIDTH = 108

# Fontconfig as on a machine without Debian's fonts-inter: the program has
# only the fonts it ships.
FONTS_WITHOUT_INTER = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>/usr/share/fonts/opentype/inter/*</glob></rejectfont></selectfont>
</fontconfig>
"""


class XClient:
    """A small client of the X server through libX11: selection owners,
    window parents, and a selection held as a compositing manager or a tray
    would hold it."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XRootWindow.restype = ctypes.c_ulong
        x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                         ctypes.c_ulong]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_ulong)] * 2 + \
            [ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.screen = x.XDefaultScreen(self.dpy)
        self.root = x.XRootWindow(self.dpy, self.screen)
        self.held = None

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def owner(self, selection):
        return self.x.XGetSelectionOwner(self.dpy, self.atom(selection))

    def hold(self, selection):
        self.held = self.x.XCreateSimpleWindow(self.dpy, self.root, -10, -10, 1, 1, 0, 0, 0)
        self.x.XSetSelectionOwner(self.dpy, self.atom(selection), self.held, 0)
        self.x.XSync(self.dpy, 0)

    def release(self):
        # A destroyed owner window gives the selection up.
        self.x.XDestroyWindow(self.dpy, self.held)
        self.x.XSync(self.dpy, 0)
        self.held = None

    def ancestors(self, window):
        chain = []
        while window and window != self.root:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not self.x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                     ctypes.byref(children), ctypes.byref(count)):
                break
            if children:
                self.x.XFree(children)
            window = parent.value
            chain.append(window)
        return chain

    def close(self):
        self.x.XCloseDisplay(self.dpy)


class Picture:
    """A screenshot as pixels."""

    def __init__(self, path):
        with open(path, "rb") as fh:
            data = fh.read()
        fields, pos = [], 0
        while len(fields) < 4:  # P6, width, height, maximum
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]
        self.sample = 2 if int(fields[3]) > 255 else 1  # 16-bit samples: the high byte is the 8-bit value

    def at(self, x, y):
        i = 3 * self.sample * (y * self.width + x)
        return tuple(self.pixels[i:i + 3 * self.sample:self.sample])

    def runs(self, y, x0, x1, colour):
        """The stretches [start, end) of `colour` on row y between x0 and x1."""
        found, start = [], None
        for x in range(x0, x1):
            if self.at(x, y) == colour:
                start = x if start is None else start
            elif start is not None:
                found.append((start, x))
                start = None
        if start is not None:
            found.append((start, x1))
        return found


def corners(x, y, w, h):
    return [(x, y), (x + w - 1, y), (x, y + h - 1), (x + w - 1, y + h - 1)]


def contrast(a, b):
    """Contrast of two colours as WCAG 2 reckons it, from 1 to 21."""
    def luminance(c):
        lin = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in (x / 255 for x in c)]
        return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def others_matching(pid):
    """The other processes that the inspector's search for `pid` lists too: the
    decimal text of their pid, their name or the first 120 characters of their
    command line holds it (pids wrap around, so a short pid is part of others)."""
    text, found = str(pid), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or entry == text:
            continue
        try:
            with open("/proc/%s/comm" % entry, "rb") as f:
                name = f.read().decode(errors="replace")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue  # gone meanwhile
        if text in entry or text in name or text in os.path.basename(argv[0]) or text in " ".join(argv)[:120]:
            found.append(int(entry))
    return found


def start_findable_by_pid(argv, executable, env):
    """Starts `argv`, again while another process matches a search for its pid;
    the copies that could not be told apart are ended once one can be."""
    aside = []
    try:
        for _ in range(100):
            child = subprocess.Popen(argv, executable=executable, env=env)
            if not others_matching(child.pid):
                return child
            aside.append(child)
        raise AssertionError("no copy of %s had a pid that the search finds alone" % executable)
    finally:
        for other in aside:
            other.kill()
            other.wait()


@unittest.skipUnless(have_tools() and shutil.which("display"), "Xvfb, openbox, xdotool or imagemagick missing")
class DesktopFit(unittest.TestCase):
    def open_session(self, width=1920, height=1080, monitors=None):
        """A display of `width` x `height`, or one with the `monitors` of
        MonitorsDisplay.set_monitors, painted in the background colour."""
        s = X11Session(width, height, MonitorsDisplay if monitors else VirtualDisplay)
        self.addCleanup(s.close)
        if monitors:
            self.assertEqual(s.x.set_monitors(monitors), 0, "the monitors were not set")
            width = max(x + w for x, _, w, _ in monitors)
            height = max(y + h for _, y, _, h in monitors)
        fonts = os.path.join(s.root, "fonts.conf")
        with open(fonts, "w", encoding="utf-8") as fh:
            fh.write(FONTS_WITHOUT_INTER)
        s.env["FONTCONFIG_FILE"] = fonts
        # The tray icon talks to a tray on the X display, not over a session bus.
        s.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        subprocess.run(["display", "-window", "root", "-size", "%dx%d" % (width, height),
                        "xc:#%02X%02X%02X" % BACKGROUND], env=s.env, capture_output=True, timeout=30)
        self.x = XClient(s.display)
        self.addCleanup(self.x.close)
        self.session = s
        return s

    def start(self, scale=1, fake_user=None, **settings):
        """The program with `settings` in its settings file, on a screen whose
        pixels it scales by `scale` (QT_SCALE_FACTOR). With `fake_user`, its
        app module runs under this interpreter with the fake engine, which
        lists a busy machine's 75 processes, the fourth of them that user's."""
        home = tempfile.mkdtemp(prefix="vyr_fit_home_")
        self.addCleanup(shutil.rmtree, home, True)
        if settings:
            folder = os.path.join(home, ".config", "vyr-linux-monitor")
            os.makedirs(folder)
            with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as fh:
                json.dump(settings, fh)
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = {"XDG_RUNTIME_DIR": runtime}
        if scale != 1:
            env["QT_SCALE_FACTOR"] = str(scale)
        command = {}
        if fake_user is not None:
            env.update(PYTHONPATH=os.pathsep.join([FAKE_ENGINE, DIST]), FAKE_ENGINE_USER=fake_user,
                       FAKE_ENGINE_PROCS="75", PYTHONDONTWRITEBYTECODE="1")
            command = {"program": sys.executable, "args": ["-c", "import app; app.main()"]}
        m = Monitor(self.session, DIST, home, extra_env=env, **command)
        self.addCleanup(m.stop)

        def capsule():  # the tray icon's window carries the same title
            for w in self.session.windows(m.pid):
                g = self.session.geometry(w)
                if g and g[2:] == (86 * scale, 52 * scale) and self.session.window_name(w) == TITLE:
                    return w
            return None

        main = wait_until(capsule)
        self.assertIsNotNone(main, "the capsule window did not appear")
        return m, main

    def shot(self, name):
        return self.session.screenshot(os.path.join(shots_folder(), name + ".png"))

    def picture(self):
        path = os.path.join(self.session.root, "screen.ppm")
        self.session.screenshot(path)
        return Picture(path)

    def others(self, m, *known):
        return [w for w in self.session.windows(m.pid) if w not in known]

    def open_inspector_from_the_context_menu(self, m, main):
        s = self.session
        x, y, w, h = s.geometry(main)
        s.click(x + w // 2, y + h // 2, button=3)
        self.assertTrue(wait_until(lambda: self.others(m, main)), "no context menu")
        time.sleep(0.3)
        s.key("Down")
        s.key("Down")  # "Canlı Kaynak & İşlem Denetçisini Aç"
        s.key("Return")
        inspector = wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True))
        self.assertIsNotNone(inspector, "the inspector did not open")
        time.sleep(2)  # mapped, placed and filled for the screenshot that follows
        return inspector

    def geometry_becomes(self, window, expected):
        """The window's geometry once the window manager has placed it as `expected`, or
        the last one seen."""
        seen = []

        def placed():
            seen.append(self.session.geometry(window))
            return seen[-1] == expected

        wait_until(placed)
        return seen[-1]

    def hover_capsule(self, main):
        s = self.session
        x, y, _, _ = s.geometry(main)
        s.pointer_to(x - 300, y - 300)
        time.sleep(0.3)
        s.pointer_to(x + 30, y + 30)
        time.sleep(0.1)
        s.pointer_to(x + 43, y + 26)

    def minimise_button(self, inspector):
        """Centre of the inspector's "—" button: left of "✕ Kapat", the red
        button at the right end of the header."""
        ix, iy, iw, _ = self.session.geometry(inspector)

        def find():
            pic = self.picture()
            for y in range(iy + 8, iy + 90):
                runs = pic.runs(y, ix + iw // 2, ix + iw, CLOSE_RED_BG)
                if runs and runs[-1][1] - runs[-1][0] >= 20:
                    close_left = runs[-1][0] - 1  # its border
                    top = y
                    while pic.runs(y, close_left, close_left + 10, CLOSE_RED_BG):
                        y += 1
                    return close_left - 8 - 15, (top + y) // 2  # spacing 8, 30 px wide
            return None

        # The header is painted a moment after the window is placed.
        where = wait_until(find, EVENT_WAIT, 0.3)
        if where is None:
            self.fail("no close button in the inspector's header")
        return where

    def test_inspector_at_its_designed_size_and_back_from_minimised(self):
        s = self.open_session(1920, 1080)
        m, main = self.start()
        inspector = self.open_inspector_from_the_context_menu(m, main)
        self.shot("inspector_1920x1080")
        # 780 x 530, centred on the screen as the controller computes it.
        self.assertEqual(self.geometry_becomes(inspector, (569, 274, 780, 530)), (569, 274, 780, 530))

        # "—" minimises it; the capsule's summary then opens on hover as when it is closed.
        s.click(*self.minimise_button(inspector))
        self.assertTrue(wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True) is None),
                        "the inspector was not minimised")
        time.sleep(1.6)  # the hover block left by opening the inspector
        self.hover_capsule(main)
        popup = wait_until(lambda: (self.others(m, main) or [None])[0])
        self.assertIsNotNone(popup, "hovering did not open the summary")
        self.shot("minimised_inspector_hover_summary")

        # A click on the capsule brings the inspector back where it was, and closes the summary.
        x, y, _, _ = s.geometry(main)
        s.click(x + 43, y + 26)
        back = wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True))
        self.assertEqual(back, inspector, "the capsule click did not bring the inspector back")
        self.assertEqual(self.geometry_becomes(inspector, (569, 274, 780, 530)), (569, 274, 780, 530))
        self.shot("minimised_inspector_back")
        self.assertTrue(wait_until(lambda: popup not in s.windows(m.pid)))

    def action_buttons_row(self, inspector):
        """Centres of "Sonlandır" and the search field, on the tool row: its
        two red buttons are the first pair of red runs below the header."""
        ix, iy, iw, _ = self.session.geometry(inspector)
        pic = self.picture()
        for y in range(iy + 80, iy + 400):
            runs = [r for r in pic.runs(y, ix + iw // 2, ix + iw, CLOSE_RED_BG) if r[1] - r[0] >= 20]
            if len(runs) >= 2:
                top = y
                while len([r for r in pic.runs(y, ix + iw // 2, ix + iw, CLOSE_RED_BG)
                           if r[1] - r[0] >= 20]) >= 2:
                    y += 1
                middle = (top + y) // 2
                return ((runs[0][0] + runs[0][1]) // 2, middle), (ix + 150, middle)
        self.fail("no Sonlandır button in the inspector")

    def dark_on(self, pic, x0, x1, y):
        """Whether a line of text crosses row y between x0 and x1."""
        return any(max(pic.at(x, yy)) < 0x60 for yy in range(y - 4, y + 5) for x in range(x0, x1, 2))

    def footer_strip(self, inspector):
        ix, iy, iw, ih = self.session.geometry(inspector)
        pic = self.picture()
        return [pic.at(x, y) for y in range(iy + ih - 36, iy + ih - 20) for x in range(ix + 10, ix + iw - 10)]

    def end_from_the_inspector(self, m, inspector, pid):
        """Finds `pid` through the search field, selects its row and ends it
        with Sonlandır and Evet."""
        s = self.session
        ix, _, iw, _ = s.geometry(inspector)
        term, search = self.action_buttons_row(inspector)
        s.click(*search)
        s.key("ctrl+a")
        s.xdotool("type", "--delay", "20", str(pid))
        first_row = search[1] + 75

        def only_its_row():
            pic = self.picture()
            return self.dark_on(pic, ix + 30, ix + iw - 40, first_row) and \
                not self.dark_on(pic, ix + 30, ix + iw - 40, first_row + 28)

        self.assertTrue(wait_until(only_its_row, EVENT_WAIT, 0.3), "the search did not list the process alone")
        s.click(search[0], first_row)
        s.click(*term)
        question = wait_until(lambda: s.find(m.pid, "İşlemi Sonlandır", prefix=True), EVENT_WAIT)
        self.assertIsNotNone(question, "no question before ending the process")
        s.xdotool("windowactivate", "--sync", str(question))
        s.key("alt+e")  # "&Evet"

    def test_a_long_process_name_keeps_the_inspector_on_the_screen(self):
        # The footer shows the engine's answer, which names the process: a name
        # of 200 characters (a copy of sleep named so), or an argv[0] of 131 000,
        # is shortened there, and the window keeps its width. A name holding
        # 230 line feeds and a right-to-left override stays on the one line,
        # and the window keeps its height.
        s = self.open_session(1920, 1080)
        m, main = self.start()
        folder = tempfile.mkdtemp(prefix="vyr_long_name_")
        self.addCleanup(shutil.rmtree, folder, True)
        long_file = os.path.join(folder, "uzun-" + "a" * 195)
        short_file = os.path.join(folder, "n" * 15)
        # Its first 15 characters are the kernel's name of it, and the engine
        # takes the whole from argv[0], which starts with them.
        broken_file = os.path.join(folder, "satir-satir-ad-" + "\n" * 230 + "\u202egpj.exe")
        for path in (long_file, short_file, broken_file):
            shutil.copy("/bin/sleep", path)
        cases = [("200 characters", [long_file, "600"], long_file),
                 ("argv[0] of 131000 characters", ["n" * 131000, "600"], short_file),
                 ("line feeds and an override", [broken_file, "600"], broken_file)]
        inspector = self.open_inspector_from_the_context_menu(m, main)
        for label, argv, executable in cases:
            with self.subTest(label):
                child = start_findable_by_pid(argv, executable, s.env)
                self.addCleanup(child.wait)
                self.addCleanup(child.kill)
                before = self.footer_strip(inspector)
                self.end_from_the_inspector(m, inspector, child.pid)
                self.assertEqual(child.wait(EVENT_WAIT), -15, "the process was not ended with SIGTERM")
                self.assertTrue(wait_until(lambda: self.footer_strip(inspector) != before, EVENT_WAIT, 0.3),
                                "the footer did not change")
                self.shot("inspector_after_ending_a_name_of_%d" % len(os.path.basename(argv[0])))
                self.assertEqual(s.geometry(inspector), (569, 274, 780, 530))
                # Resting on the footer shows the whole answer in a tool tip
                # that stays on the screen.
                s.pointer_to(569 + 390, 274 + 530 - 28)
                tip = wait_until(lambda: (self.others(m, main, inspector) or [None])[0], EVENT_WAIT, 0.2)
                self.assertIsNotNone(tip, "no tool tip on the footer")
                time.sleep(0.5)  # painted for the screenshot
                self.shot("footer_tip_of_a_name_of_%d" % len(os.path.basename(argv[0])))
                tx, ty, tw, th = s.geometry(tip)
                self.assertTrue(tx >= 0 and ty >= 0 and tx + tw <= 1920 and ty + th <= 1080, (tx, ty, tw, th))
                s.pointer_to(200, 200)
                self.assertTrue(wait_until(lambda: tip not in s.windows(m.pid), EVENT_WAIT), "the tool tip stayed")
                s.key("Escape")
                self.assertTrue(wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True) is None, EVENT_WAIT))
                inspector = self.open_inspector_from_the_context_menu(m, main)
                self.assertEqual(s.geometry(inspector), (569, 274, 780, 530))

    def test_inspector_fits_a_small_screen(self):
        s = self.open_session(800, 600)
        m, main = self.start()
        inspector = self.open_inspector_from_the_context_menu(m, main)
        self.shot("inspector_800x600")
        x, y, w, h = self.geometry_becomes(inspector, (12, 34, 776, 530))
        self.assertEqual((w, h), (776, 530))  # narrowed to keep 12 px on either side
        self.assertEqual((x, y), (12, 34))  # the height is centred
        self.assertLessEqual(x + w, 800)
        self.assertLessEqual(y + h, 600)

    def column_edges(self, inspector):
        """The x of the process table's vertical grid lines, left to right, and
        a y inside its first row: the first stretch of 10 rows of the screen
        that the same 7 or more grid lines cross."""
        ix, iy, iw, ih = self.session.geometry(inspector)
        pic = self.picture()
        for y in range(iy + 150, iy + ih - 50):
            edges = [x for x in range(ix + 10, ix + iw - 10)
                     if all(pic.at(x, yy) == GRID for yy in range(y, y + 10))]
            if len(edges) >= 7:
                return pic, edges, y
        self.fail("no rows in the process table")

    def name_title_extent(self, pic, left, right, row_y):
        """The leftmost and rightmost x of the name column's title between the
        grid lines at `left` and `right`, above the table's first row."""
        y = row_y
        while not all(pic.at(x, y) == HEADER_LINE for x in range(left + 1, right)):
            y -= 1
            self.assertGreater(y, row_y - 40, "no line under the column titles")
        inked = [x for yy in range(y - 24, y) for x in range(left + 1, right)
                 if sum(abs(a - b) for a, b in zip(pic.at(x, yy), HEADER_BG)) > 120]
        self.assertTrue(inked, "no title over the name column")
        return min(inked), max(inked)

    def test_name_column_at_the_designed_size(self):
        # 780 x 530 on a large screen and on a 1366 x 768 laptop screen: the
        # name column has room for 20 characters, and its title is whole.
        for width, height in ((1920, 1080), (1366, 768)):
            with self.subTest(screen="%dx%d" % (width, height)):
                s = self.open_session(width, height)
                m, main = self.start(group_by_app=True)
                inspector = self.open_inspector_from_the_context_menu(m, main)
                self.assertEqual(s.geometry(inspector)[2:], (780, 530))
                pic, edges, row_y = self.column_edges(inspector)
                self.shot("inspector_780x530_on_%dx%d" % (width, height))
                left, right = edges[0], edges[1]  # the PID column ends where the name column starts
                self.assertGreaterEqual(right - left - 1, NAME_CHARS_20 + 6, edges)
                first, last = self.name_title_extent(pic, left, right, row_y)
                self.assertGreaterEqual(last - first + 1, NAME_TITLE_WIDTH - 4, (left, first, last, right))
                self.assertTrue(left + 2 <= first and last <= right - 2, (left, first, last, right))

    def test_a_long_user_name_at_the_designed_size(self):
        # A process of a user with a name of 24 characters among a busy
        # machine's rows, at 780 x 530 on a laptop screen, a large one and a
        # large one at scale 2: the eight columns fit (each ends on a grid
        # line of its own, the last at the right end of the table), the name
        # column keeps room for 20 characters, and resting on the user's cell
        # shows a tool tip.
        for width, height, scale in ((1366, 768, 1), (1920, 1080, 1), (1920, 1080, 2)):
            with self.subTest(screen="%dx%d" % (width, height), scale=scale):
                s = self.open_session(width, height)
                m, main = self.start(scale=scale, fake_user="ayse.yilmaz.muhasebe.ist")
                inspector = self.open_inspector_from_the_context_menu(m, main)
                # The window opens inside the screen, 12 px from its edges: at
                # scale 2 the 1080 pixels are 540, so it is 516 high.
                fitted = (min(780, width // scale - 24) * scale, min(530, height // scale - 24) * scale)
                self.assertEqual(s.geometry(inspector)[2:], fitted)
                pic, edges, row_y = self.column_edges(inspector)
                self.shot("inspector_with_a_long_user_name_on_%dx%d_at_scale_%d" % (width, height, scale))
                lines = [x for i, x in enumerate(edges) if i == 0 or edges[i - 1] != x - 1]  # a line per run
                self.assertEqual(len(lines), 8, edges)
                ix, _, iw, _ = s.geometry(inspector)
                # The last line stands at the table's right end, before the vertical scroll bar.
                self.assertGreater(lines[-1], ix + iw - 40 * scale, (lines, ix, iw))
                if scale == 1:
                    self.assertGreaterEqual(lines[1] - lines[0] - 1, NAME_CHARS_20 + 6, lines)
                # The user's cell is the fourth row's third.
                s.pointer_to((lines[1] + lines[2]) // 2, row_y + 28 * scale * 3 + 14 * scale)
                tip = wait_until(lambda: (self.others(m, main, inspector) or [None])[0], EVENT_WAIT, 0.2)
                self.assertIsNotNone(tip, "no tool tip on the cut user name")
                self.shot("user_tip_on_%dx%d_at_scale_%d" % (width, height, scale))
                s.pointer_to(10, 10)

    def red_buttons(self, inspector):
        """The inner rectangles (x0, y0, x1, y1) of the inspector's red buttons
        as they rest, top to bottom and left to right: "✕ Kapat", "Sonlandır"
        and "Zorla Kapat"."""
        ix, iy, iw, _ = self.session.geometry(inspector)
        pic = self.picture()
        faces = []  # [x0, y0, x1, y1], grown by the long runs of the rows above and below the label
        for y in range(iy, iy + 300):
            for x0, x1 in pic.runs(y, ix + iw // 2, ix + iw, CLOSE_RED_BG):
                if x1 - x0 < 20:
                    continue
                face = next((f for f in faces if abs(f[0] - x0) <= 3 and y - f[3] <= 15), None)
                if face is None:
                    faces.append([x0, y, x1, y + 1])
                else:
                    face[:] = [min(face[0], x0), face[1], max(face[2], x1), y + 1]
        # The rounded top and bottom rows and the gaps between words make short faces of their own.
        return sorted((tuple(f) for f in faces if f[3] - f[1] >= 20), key=lambda f: (f[1], f[0]))

    def test_hovered_red_buttons_read(self):
        # Under the pointer each red button takes its dark border colour as
        # its face, and its label stays readable on it.
        s = self.open_session(1920, 1080)
        m, main = self.start()
        inspector = self.open_inspector_from_the_context_menu(m, main)
        buttons = self.red_buttons(inspector)
        self.assertEqual(len(buttons), 3, buttons)
        for (label, border), (x0, y0, x1, y1) in zip(RED_BORDERS.items(), buttons):
            with self.subTest(label):
                s.pointer_to((x0 + x1) // 2, (y0 + y1) // 2)
                hovered = wait_until(lambda: self.picture().at(x0 + 1, (y0 + y1) // 2) == border, EVENT_WAIT, 0.2)
                self.shot("inspector_hovered_" + label.replace("✕ ", "").replace(" ", "_"))
                self.assertTrue(hovered, "the face did not take the border colour")
                pic = self.picture()
                best = max(contrast(pic.at(x, y), border) for x in range(x0, x1) for y in range(y0, y1))
                self.assertGreaterEqual(best, 4.5, "the label does not read on its face")
                s.pointer_to(200, 200)

    def test_inspector_on_a_scaled_screen(self):
        # At QT_SCALE_FACTOR=2 the inspector is twice its designed size in
        # screen pixels. Its screenshot beside the one at scale 1 shows whether
        # the letters keep their spacing.
        for scale in (1, 2):
            with self.subTest(scale=scale):
                s = self.open_session(1920, 1080)
                m, main = self.start(scale=scale)
                inspector = self.open_inspector_from_the_context_menu(m, main)
                # At scale 2 the screen is 540 px high to the program: the
                # window keeps 12 px above and below it.
                self.assertEqual(s.geometry(inspector)[2:], (780 * scale, (530, 516)[scale - 1] * scale))
                self.shot("inspector_at_scale_%d" % scale)

    def bottom_panel(self, height):
        """A dock at the bottom of the screen that reserves `height` px of it,
        once the window manager has taken it off the work area."""
        s = self.session
        panel = subprocess.Popen(["trayer", "--edge", "bottom", "--widthtype", "percent", "--width", "100",
                                  "--height", str(height), "--SetDockType", "true", "--SetPartialStrut", "true",
                                  "--transparent", "false"],
                                 env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(panel.wait)
        self.addCleanup(panel.kill)

        def work_area():
            out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=s.env, capture_output=True,
                                 text=True, timeout=20).stdout
            return out.split("=", 1)[-1].replace(" ", "")

        self.assertTrue(wait_until(lambda: work_area().startswith("0,0,1920,%d" % (1080 - height))),
                        "the panel reserved no room: " + work_area())

    @unittest.skipUnless(shutil.which("trayer"), "no trayer")
    def test_inspector_at_scale_2_opens_above_a_bottom_panel(self):
        # 960 x 540 to the program, of which the panel takes the lowest 20.
        s = self.open_session(1920, 1080)
        self.bottom_panel(40)
        m, main = self.start(scale=2)
        inspector = self.open_inspector_from_the_context_menu(m, main)
        self.shot("inspector_at_scale_2_above_a_panel")
        # 780 x 496 (520 less 12 px above and below), centred across, 12 px from the top.
        self.assertEqual(self.geometry_becomes(inspector, (178, 24, 1560, 992)), (178, 24, 1560, 992))
        _, y, _, h = s.geometry(inspector)
        self.assertLessEqual(y + h, 1040, "the inspector runs under the panel")

    @unittest.skipUnless(shutil.which("Xvnc"), "no Xvnc")
    def test_windows_come_back_when_a_monitor_is_removed(self):
        s = self.open_session(monitors=[(0, 0, 1920, 1080), (1920, 0, 1366, 768)])
        # The capsule saved on the right monitor, and the inspector opened there.
        m, main = self.start(x=3000, y=500)
        self.assertEqual(self.geometry_becomes(main, (3000, 500, 86, 52)), (3000, 500, 86, 52))
        inspector = self.open_inspector_from_the_context_menu(m, main)
        self.assertGreaterEqual(s.geometry(inspector)[0], 1920, "the inspector opened off the right monitor")
        self.shot("two_monitors_before_the_right_one_is_removed")

        self.assertEqual(s.x.set_monitors([(0, 0, 1920, 1080)]), 0, "the right monitor stayed")

        def inside(window):
            g = s.geometry(window)
            return g is not None and g[0] >= 0 and g[1] >= 0 and g[0] + g[2] <= 1920 and g[1] + g[3] <= 1080

        self.assertTrue(wait_until(lambda: inside(main) and inside(inspector)),
                        "left off the screen: capsule %s, inspector %s" % (s.geometry(main), s.geometry(inspector)))
        self.shot("two_monitors_after_the_right_one_is_removed")
        # The place saved stays the one on the right monitor, for when it is back.
        m.signal()
        self.assertEqual(m.wait(), 0)
        self.assertEqual((m.settings().get("x"), m.settings().get("y")), (3000, 500))

    @unittest.skipUnless(shutil.which("Xvnc"), "no Xvnc")
    def test_a_screen_that_shrinks_for_a_while_keeps_the_dragged_place(self):
        s = self.open_session(monitors=[(0, 0, 1280, 800)])
        m, main = self.start(hover_popup=False)
        self.assertEqual(self.geometry_becomes(main, (1175, 729, 86, 52)), (1175, 729, 86, 52))
        # Dragged by its middle to 1107,674.
        s.pointer_to(1218, 755)
        s.xdotool("mousedown", "1")
        for x, y in ((1210, 748), (1190, 735), (1170, 718), (1150, 700)):
            s.pointer_to(x, y)
        s.xdotool("mouseup", "1")
        self.assertEqual(self.geometry_becomes(main, (1107, 674, 86, 52)), (1107, 674, 86, 52))
        self.assertTrue(wait_until(lambda: (m.settings().get("x"), m.settings().get("y")) == (1107, 674)),
                        "saved %s" % m.settings())

        # The screen shrinks to 1000 x 700: the capsule is brought onto it.
        self.assertEqual(s.x.set_monitors([(0, 0, 1000, 700)]), 0, "the screen kept its size")
        self.assertEqual(self.geometry_becomes(main, (909, 643, 86, 52)), (909, 643, 86, 52))
        self.shot("capsule_on_a_shrunk_screen")
        # It grows back; a click on the capsule, which opens the summary, saves nothing either.
        self.assertEqual(s.x.set_monitors([(0, 0, 1280, 800)]), 0, "the screen did not grow back")
        s.click(909 + 43, 643 + 26)
        self.assertTrue(wait_until(lambda: self.others(m, main)), "the click did not open the summary")

        m.signal()
        self.assertEqual(m.wait(), 0)
        self.assertEqual((m.settings().get("x"), m.settings().get("y")), (1107, 674))

    @unittest.skipUnless(shutil.which("Xvnc"), "no Xvnc")
    def test_a_drop_below_the_smaller_monitor_lands_on_it(self):
        s = self.open_session(monitors=[(0, 0, 1920, 1080), (1920, 0, 1366, 768)])
        m, main = self.start(x=2400, y=600)
        self.assertEqual(self.geometry_becomes(main, (2400, 600, 86, 52)), (2400, 600, 86, 52))
        # Dragged 160 px down by its middle: 8 px of it would stay on the monitor.
        s.pointer_to(2443, 626)
        s.xdotool("mousedown", "1")
        for y in range(646, 787, 20):
            s.pointer_to(2443, y)
        s.xdotool("mouseup", "1")
        self.assertEqual(self.geometry_becomes(main, (2400, 711, 86, 52)), (2400, 711, 86, 52))
        self.shot("capsule_dropped_below_the_smaller_monitor")
        self.assertTrue(wait_until(lambda: (m.settings().get("x"), m.settings().get("y")) == (2400, 711)),
                        "saved %s" % m.settings())

    def test_rounded_windows_without_a_compositor(self):
        s = self.open_session(1920, 1080)
        self.assertEqual(self.x.owner("_NET_WM_CM_S%d" % self.x.screen), 0)
        m, main = self.start()
        time.sleep(2)
        capsule = s.geometry(main)
        # The corners and the margin round the capsule's plate show the desktop.
        points = corners(*capsule) + [(capsule[0] + 3, capsule[1] + 3), (capsule[0] + 43, capsule[1] + 1)]

        def desktop_shows(points):
            pic = self.picture()
            return all(pic.at(px, py) == BACKGROUND for px, py in points)

        desktop_shown = wait_until(lambda: desktop_shows(points), EVENT_WAIT, 0.5)
        self.shot("capsule_without_compositor")
        self.assertTrue(desktop_shown, "the capsule's corners are not the desktop")
        pic = self.picture()
        self.assertNotEqual(pic.at(capsule[0] + 43, capsule[1] + 26), BACKGROUND)  # the plate itself

        self.hover_capsule(main)
        popup = wait_until(lambda: (self.others(m, main) or [None])[0])
        self.assertIsNotNone(popup, "hovering did not open the summary")
        shown = wait_until(lambda: desktop_shows(corners(*s.geometry(popup))), EVENT_WAIT, 0.3)
        self.shot("popup_without_compositor")
        self.assertTrue(shown, "the summary's corners are not the desktop")
        s.pointer_to(200, 200)
        self.assertTrue(wait_until(lambda: popup not in s.windows(m.pid)))

        # A compositing manager that starts later blends the windows itself: the
        # shape goes (without a real one, the corners then read black), and comes
        # back when it ends.
        self.x.hold("_NET_WM_CM_S%d" % self.x.screen)
        self.assertTrue(wait_until(lambda: self.picture().at(capsule[0], capsule[1]) == BLACK, EVENT_WAIT, 0.5),
                        "the capsule kept its shape under a compositing manager")
        self.x.release()
        self.assertTrue(wait_until(lambda: desktop_shows(points), EVENT_WAIT, 0.5),
                        "the capsule's shape did not come back when the compositing manager ended")

    def test_fully_transparent_capsule_without_a_compositor(self):
        # "Tam Şeffaf": no plate. Without a compositing manager the capsule is
        # cut to its icon, word, figure and bar, and the desktop shows between them.
        s = self.open_session(1920, 1080)
        m, main = self.start(bg_alpha=0, hover_popup=False)
        x, y, w, h = s.geometry(main)
        s.pointer_to(x - 300, y - 300)
        # Plate points away from what the capsule paints: above the figure,
        # between the word and the figure, left of the word and above the bar.
        plate = [(x + 45, y + 6), (x + 33, y + 30), (x + 4, y + 30), (x + 60, y + 38)]

        def desktop_shows(pic):
            return all(pic.at(px, py) == BACKGROUND for px, py in plate)

        shown = wait_until(lambda: desktop_shows(self.picture()), EVENT_WAIT, 0.5)
        self.shot("transparent_capsule_without_compositor")
        self.assertTrue(shown, "the capsule's plate area is not the desktop")
        pic = self.picture()
        # The figure and the icon are still drawn, in their own colours.
        figure = [(px, py) for px in range(x + 30, x + w - 6) for py in range(y + 10, y + 34)
                  if max(pic.at(px, py)) < 0x60]
        self.assertTrue(figure, "no dark figure on the capsule")
        icon = [pic.at(px, py) for px in range(x + 10, x + 28) for py in range(y + 8, y + 26)]
        self.assertTrue(any(c != BACKGROUND and c != BLACK for c in icon), "no icon on the capsule")

        # The pointer on the figure shows the whole hover plate; leaving cuts it back.
        s.pointer_to(*figure[len(figure) // 2])
        self.assertTrue(wait_until(lambda: not any(self.picture().at(px, py) == BACKGROUND for px, py in plate),
                                   EVENT_WAIT, 0.3), "the hover plate is not shown whole")
        s.pointer_to(x - 300, y - 300)
        self.assertTrue(wait_until(lambda: desktop_shows(self.picture()), EVENT_WAIT, 0.3))

        # Under a compositing manager the window is not cut: it blends itself.
        self.x.hold("_NET_WM_CM_S%d" % self.x.screen)
        self.assertTrue(wait_until(lambda: self.picture().at(*plate[0]) == BLACK, EVENT_WAIT, 0.5),
                        "the capsule stayed cut under a compositing manager")
        self.x.release()

    def test_fully_transparent_capsule_shows_its_hover_plate_at_once(self):
        # The window grows to the whole plate before the hovered plate is
        # painted: had it grown after, the part it gained would stay black
        # until the next repaint, and no sample comes to repaint it here.
        s = self.open_session(1920, 1080)
        m, main = self.start(bg_alpha=0, hover_popup=False, refresh_ms=3600000)
        x, y, w, h = s.geometry(main)
        away = (x - 300, y - 300)
        s.pointer_to(*away)
        plate = [(x + 45, y + 6), (x + 33, y + 30), (x + 4, y + 30), (x + 60, y + 38)]

        def plate_is(test):
            pic = self.picture()
            return all(test(pic.at(px, py)) for px, py in plate)

        def desktop(c):
            return c == BACKGROUND

        def pale(c):
            return min(c) > 0xD0

        self.assertTrue(wait_until(lambda: plate_is(desktop), EVENT_WAIT, 0.3),
                        "the capsule's plate area is not the desktop")
        pic = self.picture()
        figure = [(px, py) for px in range(x + 30, x + w - 6) for py in range(y + 10, y + 34)
                  if max(pic.at(px, py)) < 0x60]
        self.assertTrue(figure, "no dark figure on the capsule")
        on_figure = figure[len(figure) // 2]
        for attempt in range(3):
            s.pointer_to(*on_figure)
            self.assertTrue(wait_until(lambda: plate_is(pale), EVENT_WAIT, 0.2),
                            "the hover plate is not pale (%d)" % attempt)
            s.pointer_to(*away)
            self.assertTrue(wait_until(lambda: plate_is(desktop), EVENT_WAIT, 0.2))

        # The context menu closes with the pointer on the capsule.
        s.pointer_to(*on_figure)
        self.assertTrue(wait_until(lambda: plate_is(pale), EVENT_WAIT, 0.2))
        s.click(*on_figure, button=3)
        self.assertTrue(wait_until(lambda: self.others(m, main), EVENT_WAIT), "no context menu")
        s.key("Escape")
        self.assertTrue(wait_until(lambda: not self.others(m, main), EVENT_WAIT), "the context menu stayed")
        self.assertTrue(wait_until(lambda: plate_is(pale), EVENT_WAIT, 0.2), "the plate is not pale after the menu")
        self.shot("transparent_capsule_hovered_after_the_menu")

    @unittest.skipUnless(shutil.which("trayer"), "no trayer")
    def test_tray_icon_in_a_real_tray(self):
        s = self.open_session(1920, 1080)
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "28", "--SetDockType", "true", "--SetPartialStrut", "true",
                                 "--transparent", "false"],
                                env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(tray.wait)
        self.addCleanup(tray.kill)
        self.assertTrue(wait_until(lambda: self.x.owner("_NET_SYSTEM_TRAY_S%d" % self.x.screen)),
                        "the tray did not start")
        tray_windows = set(int(w) for w in (s.xdotool("search", "--class", "trayer") or "").split())
        m, main = self.start()

        def small_window():
            for w in self.others(m, main):
                g = s.geometry(w)
                if g and g[2] <= 48 and g[3] <= 48:
                    return w
            return None

        icon = wait_until(small_window)
        self.assertIsNotNone(icon, "no tray icon")
        inside = wait_until(lambda: tray_windows & set(self.x.ancestors(icon)))
        self.shot("tray_icon")
        self.assertTrue(inside, "the icon is not inside the tray")

        # Its click opens the summary beside it; a second click closes it.
        ix, iy, iw, ih = s.geometry(icon)
        s.click(ix + iw // 2, iy + ih // 2)
        popup = wait_until(lambda: (self.others(m, main, icon) or [None])[0])
        self.assertIsNotNone(popup, "the tray click did not open the summary")
        time.sleep(0.5)
        self.shot("tray_summary")
        px, py, pw, ph = s.geometry(popup)
        self.assertLessEqual(px + pw, ix)  # left of the icon, close by, and below the tray
        self.assertLess(ix - (px + pw), 12)
        self.assertLess(py - (iy + ih), 16)
        s.click(ix + iw // 2, iy + ih // 2)
        self.assertTrue(wait_until(lambda: popup not in s.windows(m.pid)), "the second click kept it")

        def tray_menu(*keys):
            s.click(ix + iw // 2, iy + ih // 2, button=3)
            menu = wait_until(lambda: (self.others(m, main, icon) or [None])[0])
            self.assertIsNotNone(menu, "no tray menu")
            time.sleep(0.3)
            for k in keys:
                s.key(k)
                time.sleep(0.1)

        # "Masaüstü Tek Simgesini Göster / Gizle", twice.
        tray_menu("Down", "Down", "Return")
        self.assertTrue(wait_until(lambda: main not in s.windows(m.pid)), "the capsule stayed")
        tray_menu("Down", "Down", "Return")
        self.assertTrue(wait_until(lambda: main in s.windows(m.pid)), "the capsule did not come back")
        # "Canlı Kaynak & İşlem Denetçisini Aç".
        tray_menu("Down", "Down", "Down")
        self.shot("tray_menu")
        s.key("Return")
        self.assertIsNotNone(wait_until(lambda: s.find(m.pid, INSPECTOR_TITLE, prefix=True)))
        # "Çıkış" ends the program with 0.
        tray_menu("Up", "Return")
        self.assertEqual(m.wait(), 0)


if __name__ == "__main__":
    unittest.main()
