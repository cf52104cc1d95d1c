"""Every system call of one settings change fails, or the program is killed at
it, in turn: the settings file holds the old or the new settings and nothing
else, and the next change leaves no temporary file behind.

A store is made in a child, which then waits; strace attaches to it and fails
the Nth call of one system call (or kills the child there) while the child
sets one value. strace counts from the moment it attaches, so only the calls
of the change itself are counted. The folders are a normal one, one on a
file system with no free inode, one with no free block, and one that takes
no new file, where the change runs as a user other than root. Besides the
settings the store wrote, the folder holds a file it cannot use, a link to
one, such a link beside a backup name that is a link, a file of another
user's saved by root, an unusable one of another user's with an access list
(the new file must be that user's, with that list, whatever fails), or a
file with a slip that another store kept aside after the changing store had
loaded it.

Two writers whose process ids are the same (each process 2 of a pid
namespace of its own, sharing the folder) are tested apart: one is held
before its rename while the other is killed as it writes.

VYR_FAULT_SHARE="k/n" runs the kth of n shares of the failed calls of each
folder and content (every nth, from the kth), so that n runs side by side
cover them all; the tests apart run in the first share. Without it, one run
takes them all."""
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
SETFACL = shutil.which("setfacl")
NOBODY = 65534


def share_of_the_cases(text):
    """(k, n) of a share "k/n" (1 <= k <= n); the one share "1/1" when unset."""
    k, _, n = (text or "1/1").partition("/")
    k, n = int(k), int(n)
    if not 1 <= k <= n:
        raise ValueError("VYR_FAULT_SHARE must be k/n with 1 <= k <= n: %r" % text)
    return k, n


SHARE, SHARES = share_of_the_cases(os.environ.get("VYR_FAULT_SHARE"))
FAULTS = ["ENOSPC", "EDQUOT", "EIO", "EMFILE", "SIGKILL"]
ZERO = "0"  # a write that takes nothing, from then on
# Calls of the runtime and the allocator, not file steps: never failed.
NOT_FAILED = {"exit_group", "exit", "rt_sigtimedwait", "rt_sigprocmask", "rt_sigreturn", "brk", "mmap",
              "munmap", "mremap", "madvise", "mprotect", "futex", "getpid", "gettid", "sched_yield"}
LIMIT = 120  # seconds a step may take on a loaded machine before the case fails

libc = ctypes.CDLL(None, use_errno=True)
OLD = defaults(note="a" * 3000)
# The new note: one that needs more blocks than the old file, and one shorter.
NOTES = ["b" * 5000, ""]
OTHER = "set by another store"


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


def run_store(folder, uid, note, ready_w):
    """The body of a child: a store that says it is ready on `ready_w`, then
    waits for SIGUSR1 to set "note" to `note`. Never returns."""
    code = 3
    try:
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


def run_in_pid_namespace(body, ready_w):
    """Runs `body` as process 2 of a new pid namespace (process 1 waits to be
    killed), sends its pid as this namespace sees it on `ready_w`, and ends
    as it ends. Never returns."""
    try:
        os.unshare(os.CLONE_NEWPID)
        init = os.fork()
        if init == 0:
            while True:
                signal.pause()
        worker = os.fork()
        if worker == 0:
            body()
        os.write(ready_w, b"%d\n" % worker)
        _, status = os.waitpid(worker, 0)
        os.kill(init, signal.SIGKILL)
        os.waitpid(init, 0)
        if os.WIFSIGNALED(status):
            os.kill(os.getpid(), os.WTERMSIG(status))
        os._exit(os.waitstatus_to_exitcode(status))
    finally:
        os._exit(3)


class Child:
    """A store in a child of this process, as `uid`, waiting for SIGUSR1 to
    set "note" to `note`; with `own_pids`, in a pid namespace of its own."""

    def __init__(self, folder, uid, note, own_pids=False):
        ready_r, ready_w = os.pipe()
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        self.proc = self.pid = os.fork()
        if self.pid == 0:
            os.close(ready_r)
            if own_pids:
                run_in_pid_namespace(lambda: run_store(folder, uid, note, ready_w), ready_w)
            run_store(folder, uid, note, ready_w)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
        os.close(ready_w)
        with os.fdopen(ready_r, "rb") as ready:
            # "r", and with `own_pids` the store's pid on a line, in either order.
            said = b""
            while b"r" not in said or (own_pids and b"\n" not in said):
                byte = ready.read(1)
                if not byte:
                    self.wait()
                    raise AssertionError("the child ended before it was ready: status %r" % self.status)
                said += byte
            if own_pids:
                self.pid = int(said.replace(b"r", b""))

    def go(self):
        os.kill(self.pid, signal.SIGUSR1)

    def wait(self):
        end = time.monotonic() + LIMIT
        while True:
            pid, status = os.waitpid(self.proc, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                os.kill(self.proc, signal.SIGKILL)
                os.waitpid(self.proc, 0)
                raise AssertionError("the settings change did not end")
            time.sleep(0.002)


def access(path):
    """The owner, group, permission bits and access list of the file `path` names."""
    st = os.stat(path)
    try:
        acl = os.getxattr(path, "system.posix_acl_access")
    except OSError as e:
        if e.errno not in (errno.ENODATA, errno.EOPNOTSUPP):
            raise
        acl = None
    return st.st_uid, st.st_gid, st.st_mode & 0o7777, acl


def attached(err):
    err.seek(0)
    return b"attached" in err.read()


def injection(inject):
    """strace's arguments for (call, fault, nth): the call fails with the
    errno `fault` at its nth time, the child is killed or stopped there
    ("SIGKILL", "SIGSTOP"), or the call returns 0 from its nth time on ("0")."""
    if not inject:
        return []
    name, fault, nth = inject
    if fault.startswith("SIG"):
        action = "signal=%s:when=%d" % (fault, nth)
    elif fault == "0":
        action = "retval=0:when=%d+" % nth
    else:
        action = "error=%s:when=%d" % (fault, nth)
    return ["-e", "trace=" + name, "-e", "inject=%s:%s" % (name, action)]


class Traced:
    """strace attached to a child (a context), with `inject` as above."""

    def __init__(self, child, out, inject=None):
        self.child, self.out = child, out
        self.args = [STRACE, "-p", str(child.pid), "-o", str(out)] + injection(inject)

    def __enter__(self):
        self.err = tempfile.TemporaryFile()
        self.strace = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=self.err)
        end = time.monotonic() + LIMIT
        while not attached(self.err):
            if self.strace.poll() is not None or time.monotonic() > end:
                os.kill(self.child.pid, signal.SIGKILL)
                self.child.wait()
                self.err.seek(0)
                message = self.err.read().decode()
                self.__exit__()
                raise AssertionError("strace did not attach: " + message)
            time.sleep(0.002)
        return self

    def wait_for(self, text):
        """Waits until strace has written `text`."""
        end = time.monotonic() + LIMIT
        while text not in self.out.read_text():
            if self.strace.poll() is not None or time.monotonic() > end:
                raise AssertionError("strace never wrote %r: %s" % (text, self.out.read_text()))
            time.sleep(0.002)

    def __exit__(self, *exc):
        try:
            self.strace.wait(LIMIT)
        finally:
            if self.strace.poll() is None:
                self.strace.kill()
                self.strace.wait()
            self.err.close()


def traced_change(folder, uid, note, out, inject=None, before=None):
    """Runs one change in `folder` under strace, `before` run once the store
    is made; returns strace's output and the child's exit status."""
    child = Child(folder, uid, note)
    if before:
        before()
    with Traced(child, out, inject):
        child.go()
        status = child.wait()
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
# it cannot use (kept aside by the change), a link to such a file (copied
# aside, the link kept), that link beside a backup name that links to a file
# of the user's (which stays as it was), settings of another user's saved by
# root (they stay that user's), a file of another user's with an access list
# that root cannot use (kept aside, the new file that user's with that list),
# or a file with a slip that another store kept aside after the changing one
# had loaded it (the backup stays).
USABLE, UNUSABLE, LINKED = "settings", "an unusable file", "a link to an unusable file"
BAK_LINK = "a link to an unusable file beside a backup name that is a link"
OWNED = "settings of another user's"
OWNED_UNUSABLE = "an unusable file of another user's with an access list"
TWO_STORES = "an unusable file that another store kept aside"
BAD = b"{orientation: vertical" + b" " * 3000
THESIS = b"a thesis"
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
    ("normal folder", normal_folder, BAK_LINK),
    ("normal folder", normal_folder, OWNED),
    ("normal folder", normal_folder, OWNED_UNUSABLE),
    ("normal folder", normal_folder, TWO_STORES),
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
        if start in (USABLE, OWNED):
            (folder / "settings.json").write_bytes(python_bytes(OLD))
        elif start in (UNUSABLE, TWO_STORES, OWNED_UNUSABLE):
            (folder / "settings.json").write_bytes(BAD)
        else:
            (folder / "dotfiles").mkdir()
            (folder / "dotfiles" / "settings.json").write_bytes(BAD)
            (folder / "settings.json").symlink_to(os.path.join("dotfiles", "settings.json"))
        if start == BAK_LINK:
            (folder / "thesis.txt").write_bytes(THESIS)
            (folder / "settings.json.bak").symlink_to("thesis.txt")
        if start in (OWNED, OWNED_UNUSABLE):
            os.chown(folder / "settings.json", NOBODY, NOBODY)
            os.chmod(folder / "settings.json", 0o600)
        if start == OWNED_UNUSABLE:
            if subprocess.run([SETFACL, "-m", "u:%d:rw-" % (NOBODY - 1), str(folder / "settings.json")]).returncode:
                self.skipTest("the file system takes no access list")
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
            if start in (USABLE, OWNED):
                allowed = (python_bytes(OLD), python_bytes(dict(OLD, note=note)))
            elif start == TWO_STORES:
                allowed = (python_bytes(defaults(note=OTHER)), python_bytes(defaults(note=note)))
            else:
                allowed = (BAD, python_bytes(defaults(note=note)), None)
            self.assertTrue(content in allowed, "%s%s: the file holds %r" % (what, after, content and content[:200]))
            if start == TWO_STORES:
                self.assertEqual(bak.read_bytes(), BAD, what + after + ": the backup is lost")
            elif start not in (USABLE, OWNED):
                self.assertTrue(BAD in (content, bak.exists() and bak.read_bytes()), what + after + ": the file is lost")
            if start in (LINKED, BAK_LINK):
                self.assertTrue(file.is_symlink(), what + after + ": the link is gone")
            if start == BAK_LINK:
                self.assertEqual((folder / "thesis.txt").read_bytes(), THESIS, what + after + ": written through")
            if start == OWNED:
                st = os.stat(file)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (NOBODY, NOBODY, 0o600),
                                 what + after + ": the file changed hands")
            if start == OWNED_UNUSABLE:
                for path in (file, bak):
                    if path.exists():
                        self.assertEqual(access(path), self.access, "%s%s: %s changed hands" % (what, after, path))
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
                if (make in MOUNTED or start in (OWNED, OWNED_UNUSABLE)) and not self.root:
                    self.skipTest("a file system of the test's own, or another user's file, needs root")
                if start == OWNED_UNUSABLE and not SETFACL:
                    self.skipTest("setfacl is not installed (Debian's acl)")
                total += self.every_step(name, make, start, note)
        print("fault injection: %d cases in all" % total, file=sys.stderr)

    @staticmethod
    def before(folder, uid, start):
        """What happens once the changing store is made and before its change:
        with TWO_STORES, another store loads the file and sets a value."""
        if start != TWO_STORES:
            return None

        def other_store():
            other = Child(folder, uid, OTHER)
            other.go()
            if other.wait() != 0:
                raise AssertionError("the other store failed: status %r" % other.status)
        return other_store

    def every_step(self, name, make, start, note):
        """Fails every call of one change in turn; returns the cases run."""
        # Which calls one change makes, and how often.
        folder, uid = self.make_folder(make, start)
        self.access = access(folder / "settings.json")
        trace, status = traced_change(folder, uid, note, self.tmp / "probe.txt", before=self.before(folder, uid, start))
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
        faults = [(call, nth, fault) for call, times in sorted(steps.items()) for nth in range(1, times + 1)
                  for fault in FAULTS + ([ZERO] if call == "write" else [])]
        for call, nth, fault in faults[SHARE - 1::SHARES]:
            what = "%s: %s fails at call %d with %s" % (name, call, nth, fault)
            folder, uid = self.make_folder(make, start)
            trace, status = traced_change(folder, uid, note, self.tmp / "trace.txt", (call, fault, nth),
                                          self.before(folder, uid, start))
            if "INJECTED" in trace or "killed by SIGKILL" in trace:
                self.assertEqual(status, -9 if fault == "SIGKILL" else 0, what + "\n" + trace)
                self.check(folder, uid, start, note, what)
                cases += 1
            self.discard(folder, make)
        print("%s: %d cases, failing %s" % (name, cases, ", ".join("%s (%d)" % item for item in sorted(steps.items()))),
              file=sys.stderr)
        return cases


def folder_of_old_settings(test):
    """A temporary folder of `test`'s, and in it the folder "settings" holding
    the settings file with OLD."""
    tmp = pathlib.Path(tempfile.mkdtemp())
    test.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
    folder = tmp / "settings"
    folder.mkdir()
    (folder / "settings.json").write_bytes(python_bytes(OLD))
    return tmp, folder


@unittest.skipUnless(STRACE, "strace is not installed")
@unittest.skipUnless(sys.platform == "linux", "Linux only")
@unittest.skipUnless(SHARE == 1, "run in the first share")
class FileSystemWithoutLocks(unittest.TestCase):
    def test_the_settings_are_written_without_the_lock(self):
        # Where the file system takes no lock, the temporary file's random
        # name alone keeps other writers away: the change is written.
        tmp, folder = folder_of_old_settings(self)
        for error in ("ENOLCK", "EOPNOTSUPP"):
            with self.subTest(error):
                trace, status = traced_change(folder, None, error, tmp / "trace.txt", ("flock", error, 1))
                self.assertIn("INJECTED", trace)
                self.assertEqual(status, 0, trace)
                self.assertEqual((folder / "settings.json").read_bytes(), python_bytes(dict(OLD, note=error)))
                self.assertEqual(os.listdir(folder), ["settings.json"])


@unittest.skipUnless(STRACE, "strace is not installed")
@unittest.skipUnless(sys.platform == "linux", "Linux only")
@unittest.skipUnless(SHARE == 1, "run in the first share")
class FileSystemWithoutHardLinks(unittest.TestCase):
    def test_the_unusable_file_is_moved_aside(self):
        # The backup of an unusable file is a second name of it, which the
        # new file then replaces. Where the file system makes no second name
        # (or refuses one to the file), the file is moved to the backup's
        # name just before the new one takes its place, with its permission bits.
        tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        for error in ("EPERM", "EMLINK"):
            with self.subTest(error):
                folder = tmp / error
                folder.mkdir()
                (folder / "settings.json").write_bytes(BAD)
                os.chmod(folder / "settings.json", 0o600)
                trace, status = traced_change(folder, None, error, tmp / "trace.txt", ("link", error, 1))
                self.assertIn("INJECTED", trace)
                self.assertEqual(status, 0, trace)
                self.assertEqual((folder / "settings.json").read_bytes(), python_bytes(defaults(note=error)))
                self.assertEqual(os.stat(folder / "settings.json").st_mode & 0o7777, 0o600)
                self.assertEqual((folder / "settings.json.bak").read_bytes(), BAD)
                self.assertEqual(sorted(os.listdir(folder)), ["settings.json", "settings.json.bak"])


@unittest.skipUnless(STRACE, "strace is not installed")
@unittest.skipUnless(sys.platform == "linux" and os.geteuid() == 0, "pid namespaces of the test's own need root")
@unittest.skipUnless(SHARE == 1, "run in the first share")
class WritersWithOneProcessId(unittest.TestCase):
    def test_a_writer_never_takes_another_ones_temporary_file(self):
        # Two processes of two containers share a home, each process 2 of
        # its own pid namespace. The first is held once its temporary file is
        # written and flushed, before the rename; the second is killed as it
        # writes its own. The second must neither remove the first one's file
        # nor make one of the same name: the settings file holds the first
        # one's settings, and the next change removes what the second left.
        tmp, folder = folder_of_old_settings(self)
        first = Child(folder, None, "first", own_pids=True)
        second = Child(folder, None, "second", own_pids=True)
        with Traced(first, tmp / "first.txt", ("fsync", "SIGSTOP", 1)) as held:
            first.go()
            held.wait_for("stopped by SIGSTOP")
            with Traced(second, tmp / "second.txt", ("write", "SIGKILL", 1)):
                second.go()
                self.assertEqual(second.wait(), -9)
            os.kill(first.pid, signal.SIGCONT)
            self.assertEqual(first.wait(), 0)
        self.assertEqual((folder / "settings.json").read_bytes(), python_bytes(dict(OLD, note="first")))
        after = Child(folder, None, "after")
        after.go()
        self.assertEqual(after.wait(), 0)
        self.assertEqual(os.listdir(folder), ["settings.json"])
        self.assertEqual((folder / "settings.json").read_bytes(), python_bytes(dict(OLD, note="after")))


if __name__ == "__main__":
    unittest.main()
