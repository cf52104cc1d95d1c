"""Runs this build's Windows programs under Wine.

The prefix (VYR_WINEPREFIX) is made once per build folder by `wine_harness.py make-prefix`,
the fixture of the wine tests. Each test class then runs its own Wine server on it, with
its own home, runtime and temporary folders (and its own X display when it shows windows),
and ends it with every program it started; the tests take turns on the prefix.

Wine starts its own helpers (the desktop process, the console host, services) when a program
first needs them, and they keep the standard error of the program that started them for as
long as they run. So programs never write into pipes of the tests: their output goes to files
in the test's folder, the tests wait for the process itself, always with a limit, and read the
files. The desktop process of a session with a display is started at set-up, with no stream
of any test, and stays for the whole session.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WIN32_BIN = os.environ.get("VYR_WIN32_BIN", "")
PREFIX = os.environ.get("VYR_WINEPREFIX", "")
SOURCE_DIR = os.environ.get("VYR_SOURCE_DIR", "")
# Debian's wine64 package puts the 64-bit loader and server here, off PATH.
WINE_FOLDERS = ("/usr/lib/wine",)
READY_MARK = ".vyr-prefix-ready"
# How long a test waits for one program under Wine: far above what it takes on a busy
# machine, below the test's own limit.
RUN_TIMEOUT = 180
# Mono and Gecko are never installed into the prefix; nothing here needs them.
DLL_OVERRIDES = "mscoree,mshtml="
# Debian's wine64 comes without Wine's preloader: its loader is linked at 0x7d000000 and
# the kernel starts the heap up to 1 GiB above it, at random. Now and then the heap lies
# over 0x7ffe0000, where every Windows process maps the shared user data, and the
# program ends at once with exit code 1, the reason ("failed to map the shared user
# data") on a debug channel that is off. Without a random layout the heap starts right
# after the loader, far below that page; the programs a Windows program starts keep the
# setting.
FIXED_LAYOUT = ("setarch", "-R")


def wine_tool(name):
    """The path of wine64 or wineserver: on PATH, else in Debian's folder for them."""
    found = shutil.which(name)
    if found:
        return found
    for folder in WINE_FOLDERS:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def windows_path(path):
    """A Linux path as programs under Wine see it (drive Z: is the root folder)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def program(name):
    return os.path.join(WIN32_BIN, name)


def base_environment(scratch, display=None):
    """The environment of the Wine server and its programs: private folders under
    `scratch`, quiet Wine, UTF-8 text and, when given, an X display."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "WINEPREFIX": PREFIX,
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": DLL_OVERRIDES,
    }
    for name, sub in (("HOME", "home"), ("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "run")):
        env[name] = os.path.join(scratch, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    if display:
        env["DISPLAY"] = display
    return env


def missing_parts():
    """What keeps the wine tests from running, as a text for a failure message."""
    parts = []
    if shutil.which(FIXED_LAYOUT[0]) is None:
        parts.append(f"{FIXED_LAYOUT[0]} (Debian package util-linux)")
    for tool in ("wine64", "wineserver"):
        if wine_tool(tool) is None:
            parts.append(f"{tool} (Debian package wine64; ./test.sh installs it)")
    if not PREFIX or not os.path.exists(os.path.join(PREFIX, READY_MARK)):
        parts.append(f"the prefix {PREFIX!r} (made by the test wine_prefix)")
    for name in ("win_probe.exe", "Vyr_Sistem_Zuvedadu.exe", "python312.dll"):
        if not os.path.exists(program(name)):
            parts.append(f"{program(name)} (built with the mingw-w64 cross tools)")
    return parts


class Program:
    """A program whose standard output and error go to files: the test waits for the process,
    never for the end of a stream that a helper it started may keep open. With `interactive`
    its standard input is a pipe the test writes to, else /dev/null."""

    def __init__(self, command, env, out_path, interactive=False):
        self.out_path, self.err_path = out_path + ".out", out_path + ".err"
        self.seen = 0
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(command, env=env, stdout=out, stderr=err,
                                         stdin=subprocess.PIPE if interactive else subprocess.DEVNULL)
        self.pid = self.proc.pid

    def output(self):
        """(standard output, standard error) as written so far."""
        texts = []
        for path in (self.out_path, self.err_path):
            with open(path, "rb") as f:
                texts.append(f.read().decode("utf-8", errors="replace"))
        return tuple(texts)

    def lines(self):
        """The complete lines of standard output so far."""
        return self.output()[0].splitlines(keepends=True)

    def failure(self, what):
        out, err = self.output()
        code = self.proc.poll()
        ended = "" if code is None else f"; it ended with code {code}"
        return AssertionError(f"{what}{ended}; it printed {out!r} and on standard error {err!r}")

    def next_line(self, timeout=RUN_TIMEOUT):
        """The next line of standard output, without its end: fails when none comes within
        `timeout` seconds or the program ends without one."""
        def line():
            lines = self.lines()
            if len(lines) > self.seen and lines[self.seen].endswith("\n"):
                return lines[self.seen]
            return None

        ended = False

        def came():
            nonlocal ended
            # Looked at before the output: once the program has ended, its output is whole.
            ended = not self.running()
            return line() is not None or ended

        wait_until(came, timeout)
        found = line()
        if found is None:
            raise self.failure(f"the program ended with code {self.proc.returncode} before line {self.seen + 1}"
                               if ended else f"no line {self.seen + 1} came within {timeout} s")
        self.seen += 1
        return found.rstrip("\r\n")

    def send(self, line):
        """Writes one line to the program's standard input."""
        try:
            self.proc.stdin.write((line + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise self.failure(f"the program ended before it read {line!r}") from None

    def running(self):
        return self.proc.poll() is None

    def send_signal(self, signum):
        self.proc.send_signal(signum)

    def kill(self):
        """Ends the program at once and waits for it, within a limit."""
        if self.running():
            self.proc.kill()
        try:
            self.proc.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        self.close_input()

    def close_input(self):
        if self.proc.stdin is not None and not self.proc.stdin.closed:
            self.proc.stdin.close()

    def wait(self, timeout=RUN_TIMEOUT):
        """The exit code; a program that does not end within `timeout` seconds is ended and
        fails with what it printed."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise self.failure(f"{self.proc.args} did not end within {timeout} s") from None
        self.close_input()
        return code

    def result(self, timeout=RUN_TIMEOUT):
        code = self.wait(timeout)
        out, err = self.output()
        return subprocess.CompletedProcess(self.proc.args, code, out, err)


class WineSession:
    """A Wine server of its own on the shared prefix; close() ends it and every program
    that runs in it. `output_folder` is where the programs' output goes."""

    def __init__(self, scratch, display=None):
        missing = missing_parts()
        if missing:
            raise RuntimeError("cannot run under Wine, missing: " + "; ".join(missing))
        self.wine = [*FIXED_LAYOUT, wine_tool("wine64")]
        self.wineserver = wine_tool("wineserver")
        self.env = base_environment(scratch, display)
        self.output_folder = scratch
        self.calls = 0
        self.desktop = None
        self.start_server(scratch)
        # The first program starts Wine's own services, which keep the standard streams
        # they are given: they get none, so no test's stream stays open in them.
        self.quiet([*self.wine, program("win_probe.exe"), "mutex", "Local\\vyr-start"])
        if display:
            self.start_desktop()

    def start_server(self, scratch):
        # Started as a daemon, the server's first process leaves once the server listens:
        # no program of the session starts a server of its own beside it, however slow
        # the machine.
        # Its output goes to a file: the server keeps the streams it is given.
        log_path = self.server_log = os.path.join(scratch, "wineserver.log")
        with open(log_path, "w") as log:
            started = subprocess.run([self.wineserver, "--persistent"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log, timeout=RUN_TIMEOUT)
        if started.returncode != 0:
            with open(log_path) as log:
                raise RuntimeError(f"the Wine server did not start ({started.returncode}): {log.read().strip()}")

    def start_desktop(self):
        """Starts the desktop process that Wine would otherwise start for the first program
        that looks at the windows (and start again once no program of the desktop is left),
        giving it that program's standard error. Started from here it has no stream of a
        test, and it stays until the session ends."""
        self.desktop = subprocess.Popen([*self.wine, "explorer.exe", "/desktop"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # A program that looks for a window waits until the desktop window exists, and
        # should it come first, the desktop process it starts has no stream of a test either.
        self.quiet([*self.wine, program("win_probe.exe"), "box", "vyr-no-such-box", "1"], check=False)

    def quiet(self, command, check=True):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT, check=check)

    def environment(self, **changes):
        env = dict(self.env)
        env.update(changes)
        return env

    def start(self, args, interactive=False, **changes):
        """Starts a Windows program (a Linux path and its arguments); its output goes to
        files in `output_folder`."""
        self.calls += 1
        name = f"{self.calls:03d}-" + re.sub(r"[^\w.-]", "_", os.path.basename(args[0]))[:40]
        return Program([*self.wine, *args], self.environment(**changes), os.path.join(self.output_folder, name),
                       interactive)

    def run(self, args, timeout=RUN_TIMEOUT, **changes):
        """Runs a Windows program to its end: its exit code and output, or a failure with
        what it printed when it does not end within `timeout` seconds."""
        return self.start(args, **changes).result(timeout)

    def close(self):
        """Ends the server and every program in it, and waits until it is gone."""
        for option in ("--kill", "--wait"):
            subprocess.run([self.wineserver, option], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        if self.desktop is not None:
            try:
                self.desktop.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.desktop.kill()
                self.desktop.wait(timeout=RUN_TIMEOUT)
        # The server prints only what went wrong (a client it had to end, say): shown
        # with the tests' own output, since the folder it is in goes.
        with open(self.server_log, encoding="utf-8", errors="replace") as log:
            printed = log.read().strip()
        if printed:
            print("the Wine server printed:\n" + printed, file=sys.stderr)


class WineTestCase(unittest.TestCase):
    """One Wine session (and X display when `display` is set) for the whole class."""

    display = False

    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="vyr-wine-"))
        cls.x = None
        cls.session = None
        try:
            if cls.display:
                sys.path.insert(0, os.path.join(SOURCE_DIR, "app", "shell", "tests"))
                from x11session import X11Session
                cls.x = X11Session(width=1280, height=800)
            cls.session = WineSession(cls.scratch, cls.x.display if cls.x else None)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.close()
        if cls.x is not None:
            cls.x.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.scratch, prefix=self._testMethodName[:40] + "-")
        self.session.output_folder = self.folder


def wait_until(predicate, timeout=RUN_TIMEOUT, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def read_report(path):
    """{key: [values]} of a report of the tests' runtime, or None when there is none."""
    if not os.path.exists(path):
        return None
    unescape = {"n": "\n", "r": "\r", "\\": "\\"}
    data = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            data.setdefault(key, []).append(re.sub(r"\\(.)", lambda m: unescape[m.group(1)], value))
    return data


def make_prefix():
    """Makes the prefix unless an earlier run made it; prints what it did."""
    if missing := [t for t in ("wine64", "wineserver") if wine_tool(t) is None]:
        print("missing:", ", ".join(missing), "(Debian package wine64; ./test.sh installs it)")
        return 1
    if os.path.exists(os.path.join(PREFIX, READY_MARK)):
        print(f"the prefix {PREFIX} was made by an earlier run")
        return 0
    shutil.rmtree(PREFIX, ignore_errors=True)
    scratch = tempfile.mkdtemp(prefix="vyr-wineprefix-")
    try:
        env = base_environment(scratch)
        # The user folders of the prefix point into the home folder: one that stays.
        env["HOME"] = os.path.join(os.path.dirname(PREFIX), "home")
        os.makedirs(env["HOME"], exist_ok=True)
        log_path = os.path.join(scratch, "wineboot.log")
        with open(log_path, "w") as log:
            boot = subprocess.run([*FIXED_LAYOUT, wine_tool("wine64"), "wineboot", "--init"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=480)
            subprocess.run([wine_tool("wineserver"), "--wait"], env=env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=120)
        version = subprocess.run([wine_tool("wine64"), "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, timeout=RUN_TIMEOUT).stdout.strip()
        with open(log_path) as log:
            print(log.read())
        if boot.returncode != 0 or not os.path.isdir(os.path.join(PREFIX, "drive_c", "windows")):
            print(f"wineboot failed with {boot.returncode}")
            return 1
        with open(os.path.join(PREFIX, READY_MARK), "w") as mark:
            mark.write(version + "\n")
        print(f"made the prefix {PREFIX} with {version}")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["make-prefix"]:
        sys.exit(make_prefix())
    print("usage: wine_harness.py make-prefix")
    sys.exit(2)
