"""A virtual X display with a window manager, and the monitor program run on
it from the program folder, for the end-to-end tests and the benchmark."""
import atexit
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "common", "tests"))
import x11display  # noqa: E402
from x11display import EVENT_WAIT, VirtualDisplay, private_folder, wait_until  # noqa: E402,F401

TITLE = "Vyr Ruvivu Zizodiro"
PROGRAM = "Vyr_Sistem_Zuvedadu"


_shots = []


def shots_folder():
    """Where the screenshots of this run go: VYR_E2E_SHOTS when set (they stay
    there for a look by eye), else a temporary folder of this run, removed when
    the run ends."""
    if not _shots:
        folder = os.environ.get("VYR_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
        else:
            folder = tempfile.mkdtemp(prefix="vyr_e2e_shots_")
            atexit.register(shutil.rmtree, folder, True)
        _shots.append(folder)
    return _shots[0]


def have_tools():
    return x11display.have_tools("openbox", "xprop", "xdotool", "import")


def _read(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the VNC server closed the connection")
        data += chunk
    return data


class MonitorsDisplay(VirtualDisplay):
    """Xvnc in place of Xvfb: an X server with one RandR output for each
    monitor of a layout that a VNC client sets, so that programs on it see
    monitors come and go as when they are plugged in and out."""

    def _server_argv(self, number, ready_fd, width, height):
        self.rfb_socket = os.path.join(self.root, "rfb.sock")
        return ["Xvnc", ":%d" % number, "-displayfd", str(ready_fd), "-geometry",
                "%dx%d" % (width, height), "-depth", "24", "-SecurityTypes", "None",
                "-rfbunixpath", self.rfb_socket, "-rfbport", "-1", "-nolisten", "tcp", "-noreset"]

    def set_monitors(self, monitors):
        """Makes the screen `monitors`, a list of (x, y, width, height), as a
        VNC client asks for a desktop size; returns the server's answer (0 when
        it made the change)."""
        with socket.socket(socket.AF_UNIX) as sock:
            sock.settimeout(EVENT_WAIT)
            sock.connect(self.rfb_socket)
            _read(sock, 12)
            sock.sendall(b"RFB 003.008\n")
            if 1 not in _read(sock, _read(sock, 1)[0]):
                raise RuntimeError("the VNC server asks for a password")
            sock.sendall(b"\x01")  # no security
            if struct.unpack(">I", _read(sock, 4))[0] != 0:
                raise RuntimeError("the VNC server refused the connection")
            sock.sendall(b"\x01")  # shared
            _read(sock, 20)
            _read(sock, struct.unpack(">I", _read(sock, 4))[0])  # the desktop's name
            # Raw pixels and the extended desktop size, which the change needs.
            sock.sendall(struct.pack(">BxHii", 2, 2, 0, -308))
            width = max(x + w for x, _, w, _ in monitors)
            height = max(y + h for _, y, _, h in monitors)
            request = struct.pack(">BxHHBx", 251, width, height, len(monitors))
            for number, (x, y, w, h) in enumerate(monitors, 1):
                request += struct.pack(">IHHHHI", number, x, y, w, h, 0)
            sock.sendall(request)
            sock.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, 1, 1))  # an update of one pixel
            return self._desktop_size_answer(sock)

    @staticmethod
    def _desktop_size_answer(sock):
        while True:
            kind, _, rects = struct.unpack(">BBH", _read(sock, 4))
            if kind != 0:
                raise RuntimeError("unexpected VNC message %d" % kind)
            for _ in range(rects):
                reason, status, w, h, encoding = struct.unpack(">HHHHi", _read(sock, 12))
                if encoding == -308:
                    count = _read(sock, 4)[0]
                    _read(sock, 16 * count)
                    if reason == 1:  # the answer to this client's request
                        return status
                elif encoding == 0:
                    _read(sock, w * h * 4)
                else:
                    raise RuntimeError("unexpected VNC encoding %d" % encoding)


class X11Session:
    """Xvfb (1920 x 1080), or another server of `display_class`, with openbox
    on a display of its own."""

    def __init__(self, width=1920, height=1080, display_class=VirtualDisplay):
        self.x = display_class(width, height)
        self.root, self.display = self.x.root, self.x.display
        self.env = dict(os.environ)
        for k in ("QT_QPA_PLATFORM", "PYTHONPATH", "LOCALAPPDATA", "VYR_ALLOW_MULTI_INSTANCE",
                  "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"):
            self.env.pop(k, None)
        self.env = self.x.with_display(self.env)

    def close(self):
        self.x.close()

    def xdotool(self, *args):
        proc = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=20)
        if proc.returncode != 0:
            return None
        return proc.stdout

    def windows(self, pid, visible=True):
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        out = self.xdotool(*args)
        return [int(w) for w in out.split()] if out else []

    def window_name(self, wid):
        out = self.xdotool("getwindowname", str(wid))
        return out.strip() if out is not None else None

    def geometry(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", str(wid))
        if not out:
            return None
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def find(self, pid, name, visible=True, prefix=False):
        for wid in self.windows(pid, visible):
            title = self.window_name(wid)
            if title == name or (prefix and title and title.startswith(name)):
                return wid
        return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30,
                       capture_output=True)
        return path

    def pointer_to(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def click(self, x, y, button=1):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.1)
        self.xdotool("click", str(button))

    def key(self, *keys):
        self.xdotool("key", *keys)


class Monitor:
    """The program, started from its folder with HOME in a temporary folder;
    its TMPDIR and XDG_RUNTIME_DIR are made in `runtime` (the home by default)."""

    def __init__(self, session, dist, home, extra_env=None, args=(), runtime=None, program=None):
        """`program` runs in place of the program folder's launcher, with `args`."""
        self.session = session
        self.home = home
        env = dict(session.env)
        env["HOME"] = home
        env["TMPDIR"] = private_folder(runtime or home, "tmp")
        env["XDG_RUNTIME_DIR"] = private_folder(runtime or home, "run")
        env.update(extra_env or {})
        self.proc = subprocess.Popen([program or os.path.join(dist, PROGRAM), *args], cwd=home, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @property
    def pid(self):
        return self.proc.pid

    def main_window(self, timeout=EVENT_WAIT):
        return wait_until(lambda: self.session.find(self.pid, TITLE), timeout)

    def settings(self):
        path = os.path.join(self.home, ".config", "vyr-linux-monitor", "settings.json")
        try:
            with open(path, encoding="utf-8") as fh:
                return json.load(fh)
        except (OSError, ValueError):
            return {}

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait(self, timeout=EVENT_WAIT):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        out, err = self.proc.communicate()
        return out, err
