"""Every system call of one settings change fails, or the program is killed at
it, in turn: the settings file holds the old or the new settings and nothing
else, and the next change leaves no temporary file behind.

A store is made in a child, which then waits; strace attaches to it and fails
the Nth call of one system call (or kills the child there) while the child
sets one value. strace counts from the moment it attaches, so only the calls
of the change itself are counted. The folders are a normal one, one on a
file system with no free inode, one with no free block, and one that takes
no new file, where the change runs as a user other than root."""
import ctypes
import errno
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import engine

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_settings import defaults, python_bytes  # noqa: E402

STRACE = shutil.which("strace")
NOBODY = 65534
FAULTS = ["ENOSPC", "EDQUOT", "EIO", "EMFILE", "SIGKILL"]
# Calls of the runtime and the allocator, not file steps: never failed.
NOT_FAILED = {"exit_group", "exit", "rt_sigtimedwait", "rt_sigprocmask", "rt_sigreturn", "brk", "mmap",
              "munmap", "mremap", "madvise", "mprotect", "futex", "getpid", "gettid", "sched_yield"}
LIMIT = 120  # seconds a step may take on a loaded machine before the case fails

libc = ctypes.CDLL(None, use_errno=True)
OLD = defaults(note="a" * 3000)
# The new note: one that needs more blocks than the old file, and one shorter.
NOTES = ["b" * 5000, ""]


def mount_tmpfs(where, options):
    if libc.mount(b"vyr-settings", str(where).encode(), b"tmpfs", 0, options.encode()) != 0:
        raise OSError(ctypes.get_errno(), "mount tmpfs " + options)


def fill(folder, blocks):
    """Uses up the file system's free inodes, or its free blocks."""
    n = 0
    try:
        if blocks:
            with open(folder / "filler", "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        else:
            while True:
                (folder / ("filler-%d" % n)).touch()
                n += 1
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise


class Child:
    """A store in a child of this process, as `uid`, waiting for SIGUSR1 to
    set "note" to `note`."""

    def __init__(self, folder, uid, note):
        ready_r, ready_w = os.pipe()
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        self.pid = os.fork()
        if self.pid == 0:
            code = 3
            try:
                os.close(ready_r)
                engine.CONFIG_DIR, engine.SETTINGS_FILE = folder, folder / "settings.json"
                if uid is not None:
                    os.setgroups([])
                    os.setresgid(uid, uid, uid)
                    os.setresuid(uid, uid, uid)
                store = engine.SettingsManager()
                libc.prctl(0x59616d61, ctypes.c_ulong(-1), 0, 0, 0)  # any process may trace it
                os.write(ready_w, b"r")
                signal.sigwait({signal.SIGUSR1})
                store.set("note", note)
                code = 0
            finally:
                os._exit(code)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
        os.close(ready_w)
        with os.fdopen(ready_r, "rb") as ready:
            if ready.read(1) != b"r":
                self.wait()
                raise AssertionError("the child ended before it was ready: status %r" % self.status)

    def go(self):
        os.kill(self.pid, signal.SIGUSR1)

    def wait(self):
        end = time.monotonic() + LIMIT
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("the settings change did not end")
            time.sleep(0.002)


def attached(err):
    err.seek(0)
    return b"attached" in err.read()


def traced_change(folder, uid, note, out, inject=None):
    """Runs one change in `folder` under strace; returns strace's output and
    the child's exit status."""
    child = Child(folder, uid, note)
    args = [STRACE, "-p", str(child.pid), "-o", str(out)]
    if inject:
        name, fault, nth = inject
        action = "signal=SIGKILL" if fault == "SIGKILL" else "error=" + fault
        args += ["-e", "trace=" + name, "-e", "inject=%s:%s:when=%d" % (name, action, nth)]
    with tempfile.TemporaryFile() as err:
        strace = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        try:
            end = time.monotonic() + LIMIT
            while not attached(err):
                if strace.poll() is not None or time.monotonic() > end:
                    os.kill(child.pid, signal.SIGKILL)
                    child.wait()
                    err.seek(0)
                    raise AssertionError("strace did not attach: " + err.read().decode())
                time.sleep(0.002)
            child.go()
            status = child.wait()
            strace.wait(LIMIT)
        finally:
            if strace.poll() is None:
                strace.kill()
                strace.wait()
    return out.read_text(), status


# The kinds of folder.
def normal_folder(folder):
    pass


def no_free_inode(folder):
    mount_tmpfs(folder, "size=1m,nr_inodes=16,mode=755")


def no_free_block(folder):
    mount_tmpfs(folder, "size=24k,nr_inodes=64,mode=755")


def full(folder):
    mount_tmpfs(folder, "size=24k,nr_inodes=16,mode=755")


def no_new_file(folder):
    pass


MOUNTED = (no_free_inode, no_free_block, full)

# What the folder holds before the change: settings the store wrote, a file
# it cannot use (kept aside by the change), or a link to such a file (copied
# aside, the link kept).
USABLE, UNUSABLE, LINKED = "settings", "an unusable file", "a link to an unusable file"
BAD = b"{orientation: vertical" + b" " * 3000
CASES = [
    # (folder, how it is made, what it holds)
    ("normal folder", normal_folder, USABLE),
    ("normal folder", normal_folder, UNUSABLE),
    ("normal folder", normal_folder, LINKED),
    ("no free inode", no_free_inode, USABLE),
    ("no free block", no_free_block, USABLE),
    ("no free block", no_free_block, UNUSABLE),
    ("no free inode or block", full, USABLE),
    ("folder that takes no new file", no_new_file, USABLE),
]


@unittest.skipUnless(STRACE, "strace is not installed")
@unittest.skipUnless(sys.platform == "linux", "Linux only")
class FaultAtEveryStep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.geteuid() == 0
        if cls.root:
            # Mounts of this test's own, seen by no other process.
            os.unshare(os.CLONE_NEWNS)
            if libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
                raise OSError(ctypes.get_errno(), "mount --make-rprivate /")

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        os.chmod(self.tmp, 0o755)  # the other user reaches its folder
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.count = 0

    def make_folder(self, make, start):
        """A folder of the kind `make` holding `start`; returns it and the
        user the change runs as (None: this process's)."""
        folder = self.tmp / ("case-%d" % self.count)
        self.count += 1
        folder.mkdir()
        make(folder)
        if start == USABLE:
            (folder / "settings.json").write_bytes(python_bytes(OLD))
        elif start == UNUSABLE:
            (folder / "settings.json").write_bytes(BAD)
        else:
            (folder / "dotfiles").mkdir()
            (folder / "dotfiles" / "settings.json").write_bytes(BAD)
            (folder / "settings.json").symlink_to(os.path.join("dotfiles", "settings.json"))
        uid = None
        if make is no_new_file:
            if self.root:
                os.chown(folder / "settings.json", NOBODY, NOBODY)
                uid = NOBODY
            else:
                os.chmod(folder, 0o555)
        if make in (no_free_block, full):
            fill(folder, blocks=True)
        if make in (no_free_inode, full):
            fill(folder, blocks=False)
        return folder, uid

    def discard(self, folder, make):
        if make in MOUNTED:
            libc.umount2(str(folder).encode(), 2)  # MNT_DETACH
        else:
            os.chmod(folder, 0o755)
            shutil.rmtree(folder)

    def check(self, folder, uid, start, note, what):
        """The settings file holds the old settings or the new ones, the
        unusable file survives as it was or as the backup, and the next change
        leaves no temporary file."""
        for after in ("", ", after the next change"):
            file, bak = folder / "settings.json", folder / "settings.json.bak"
            content = file.read_bytes() if file.exists() else None
            if start == USABLE:
                allowed = (python_bytes(OLD), python_bytes(dict(OLD, note=note)))
            else:
                allowed = (BAD, python_bytes(defaults(note=note)), None)
            self.assertTrue(content in allowed, "%s%s: the file holds %r" % (what, after, content and content[:200]))
            if start != USABLE:
                self.assertTrue(BAD in (content, bak.exists() and bak.read_bytes()), what + after + ": the file is lost")
            if start == LINKED:
                self.assertTrue(file.is_symlink(), what + after + ": the link is gone")
            if not after:
                # The next change, in a process of its own, removes what the last one left.
                child = Child(folder, uid, note)
                child.go()
                self.assertEqual(child.wait(), 0, what)
        left = [p.name for p in folder.rglob("*") if ".tmp-" in p.name]
        self.assertEqual(left, [], what + ": temporary files left after the next change")

    def test_every_step_fails_or_is_killed(self):
        total = 0
        for (kind, make, start), note in ((case, note) for case in CASES for note in NOTES):
            name = "%s holding %s, a note of %d characters" % (kind, start, len(note))
            with self.subTest(name):
                if make in MOUNTED and not self.root:
                    self.skipTest("a file system of the test's own needs root")
                total += self.every_step(name, make, start, note)
        print("fault injection: %d cases in all" % total, file=sys.stderr)

    def every_step(self, name, make, start, note):
        """Fails every call of one change in turn; returns the cases run."""
        # Which calls one change makes, and how often.
        folder, uid = self.make_folder(make, start)
        trace, status = traced_change(folder, uid, note, self.tmp / "probe.txt")
        self.assertEqual(status, 0, trace)
        self.check(folder, uid, start, note, name + ", nothing failed")
        self.discard(folder, make)
        calls = {}
        for call in re.findall(r"^(\w+)\(", trace, re.M):
            calls[call] = calls.get(call, 0) + 1
        steps = {call: n for call, n in calls.items() if call not in NOT_FAILED}
        if make is normal_folder:
            for call in ("openat", "write", "fsync", "rename"):
                self.assertIn(call, steps, trace)
        cases = 0
        for call, times in sorted(steps.items()):
            for nth in range(1, times + 1):
                for fault in FAULTS:
                    what = "%s: %s fails at call %d with %s" % (name, call, nth, fault)
                    folder, uid = self.make_folder(make, start)
                    trace, status = traced_change(folder, uid, note, self.tmp / "trace.txt", (call, fault, nth))
                    if "INJECTED" in trace or "killed by SIGKILL" in trace:
                        self.assertEqual(status, -9 if fault == "SIGKILL" else 0, what + "\n" + trace)
                        self.check(folder, uid, start, note, what)
                        cases += 1
                    self.discard(folder, make)
        print("%s: %d cases, failing %s" % (name, cases, ", ".join("%s (%d)" % item for item in sorted(steps.items()))),
              file=sys.stderr)
        return cases


if __name__ == "__main__":
    unittest.main()
