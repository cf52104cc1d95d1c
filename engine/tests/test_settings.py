"""The settings store: precedence of reads, the file's exact bytes, what an
unreadable file becomes, and writes that never leave a broken file."""
import ctypes
import errno
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

import engine

# The settings file of a store that holds the defaults alone, byte for byte:
# the one place that spells the defaults out; the other cases compare what a
# store does with the store's own DEFAULT_SETTINGS.
DEFAULT_FILE = (b'{\n'
                b'  "orientation": "vertical",\n'
                b'  "x": null,\n'
                b'  "y": null,\n'
                b'  "always_on_top": true,\n'
                b'  "locked": false,\n'
                b'  "opacity": 0.95,\n'
                b'  "group_by_app": false,\n'
                b'  "refresh_ms": 1500\n'
                b'}')


# A store in a child, with the settings folder given as its argument: it
# prints what it started with and the value of "locked" after setting it.
SET_LOCKED = textwrap.dedent("""
    import json, pathlib, sys
    import engine
    engine.CONFIG_DIR = pathlib.Path(sys.argv[1])
    engine.SETTINGS_FILE = engine.CONFIG_DIR / "settings.json"
    s = engine.SettingsManager()
    before = list(s.data.items())
    s.set("locked", True)
    print(json.dumps([before, s.get("locked")]))
""")


# SET_LOCKED as the user given (0: root), whose group is the one given, under
# the umask given: the interpreter is started as root, since its files may be
# root's alone.
SET_LOCKED_AS = textwrap.dedent("""
    import os, sys
    import engine
    uid, group, umask = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4], 8)
    os.umask(umask)
    if uid:
        os.setgroups([group])
        os.setresgid(uid, uid, uid)
        os.setresuid(uid, uid, uid)
""") + SET_LOCKED


def without_root_file_rights():
    """Run in a child before it starts: takes away root's right to read and
    write files and folders whatever their permissions (CAP_DAC_OVERRIDE,
    CAP_DAC_READ_SEARCH), so that permissions count as they do for a user."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop, cap_dac_override, cap_dac_read_search = 24, 1, 2
    for cap in (cap_dac_override, cap_dac_read_search):
        if libc.prctl(pr_capbset_drop, cap, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def run_watched(code, args, rss_limit=512 << 20, timeout=120, **popen):
    """Runs `code` in a new interpreter with `args`, killed once its resident
    memory passes `rss_limit` bytes or `timeout` seconds have passed; returns
    (returncode, stdout, stderr, whether it was killed). The output goes to
    files, so a child that writes much never waits for a reader."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], stdout=out,
                                stderr=err, **popen)
        killed = False
        end = time.monotonic() + timeout
        while proc.poll() is None:
            try:
                status = pathlib.Path("/proc/%d/status" % proc.pid).read_text()
                rss = int(status.split("VmRSS:")[1].split()[0]) * 1024 if "VmRSS:" in status else 0
            except (OSError, IndexError, ValueError):
                rss = 0
            if rss > rss_limit or time.monotonic() > end:
                proc.kill()
                killed = True
                break
            try:
                proc.wait(0.05)
            except subprocess.TimeoutExpired:
                pass
        proc.wait()
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read().decode(), err.read().decode(), killed


def defaults(**changed):
    """The default settings in their order, with `changed` values."""
    return dict(engine.SettingsManager.DEFAULT_SETTINGS, **changed)


def python_bytes(data):
    """What the runtime's json writes for `data` with the store's layout."""
    return json.dumps(data, indent=2, ensure_ascii=False).encode("utf-8")


class Store(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.config = pathlib.Path(self.tmp.name, "home", ".config", "vyr-linux-monitor")
        self.file = self.config / "settings.json"
        saved = (engine.CONFIG_DIR, engine.SETTINGS_FILE)
        engine.CONFIG_DIR, engine.SETTINGS_FILE = self.config, self.file

        def restore():
            engine.CONFIG_DIR, engine.SETTINGS_FILE = saved
        self.addCleanup(restore)

    def write(self, raw):
        self.config.mkdir(parents=True, exist_ok=True)
        self.file.write_bytes(raw if isinstance(raw, bytes) else raw.encode("utf-8"))

    def empty_folder(self):
        """The settings folder, made again, empty and writable."""
        self.give_rename_back()
        if self.config.exists():
            os.chmod(self.config, 0o755)
            shutil.rmtree(self.config)
        self.config.mkdir(parents=True)

    def take_no_new_file(self):
        """Takes away the folder's write permission: no file can be made,
        renamed or removed in it, while its files can still be written."""
        os.chmod(self.config, 0o555)
        self.addCleanup(os.chmod, self.config, 0o755)

    def take_no_rename(self):
        """Makes the folder append-only (chattr +a): files can be made in it,
        but none can be renamed or removed. Skips without root, or where the
        file system takes no such attribute."""
        chattr = shutil.which("chattr")
        if os.geteuid() != 0 or not chattr:
            self.skipTest("an append-only folder needs root and chattr")
        if subprocess.run([chattr, "+a", str(self.config)], capture_output=True).returncode != 0:
            self.skipTest("the file system takes no append-only attribute")
        self.append_only = chattr
        self.addCleanup(self.give_rename_back)

    def give_rename_back(self):
        if getattr(self, "append_only", None):
            subprocess.run([self.append_only, "-a", str(self.config)], check=True)
            self.append_only = None

    def leftovers(self):
        return sorted(p.name for p in self.config.iterdir()
                      if p.name not in ("settings.json", "settings.json.bak"))

    def test_defaults_and_precedence(self):
        s = engine.SettingsManager()
        self.assertIsInstance(s.data, dict)
        self.assertEqual(list(s.data.items()), list(defaults().items()))
        self.assertIsNot(s.data, engine.SettingsManager.DEFAULT_SETTINGS)
        self.assertEqual(s.get("refresh_ms", 5), 1500)
        self.assertIs(s.get("hover_popup", True), True)
        self.assertIsNone(s.get("x"))
        self.assertEqual(s.get("bg_alpha", 210), 210)
        self.assertFalse(self.file.exists())  # reading never writes
        self.assertIs(s.load(), s.data)
        s.save()
        self.assertEqual(self.file.read_bytes(), DEFAULT_FILE)
        self.assertEqual(list(json.loads(DEFAULT_FILE).items()), list(s.data.items()))

    def test_file_values_win_unchanged(self):
        self.write('{"always_on_top": null, "locked": "evet", "extra": [1, {"a": 2}], "x": 12,'
                   ' "x": 40}')
        s = engine.SettingsManager()
        self.assertIsNone(s.get("always_on_top", True))
        self.assertEqual(s.get("locked"), "evet")
        self.assertEqual(s.get("x"), 40)  # the last of a repeated key
        self.assertEqual(list(s.data)[-1], "extra")
        s.set("locked", True)
        self.assertEqual(self.file.read_bytes(), python_bytes(s.data))
        self.assertEqual(json.loads(self.file.read_text())["extra"], [1, {"a": 2}])

    def test_written_bytes(self):
        s = engine.SettingsManager()
        s.set("bg_alpha", 65)
        self.assertEqual(self.file.read_bytes(), DEFAULT_FILE[:-2] + b',\n  "bg_alpha": 65\n}')
        s.set("bg_alpha", 210)
        self.assertEqual(list(json.loads(self.file.read_text()))[-1], "bg_alpha")
        s.set("etiket", "Çalışma Alanı ✓")
        s.set("oran", 1.0)
        s.set("nan", float("nan"))
        raw = self.file.read_bytes()
        self.assertEqual(raw, python_bytes(s.data))
        self.assertIn('"Çalışma Alanı ✓"'.encode("utf-8"), raw)
        self.assertIn(b'"oran": 1.0', raw)
        self.assertIn(b'"nan": NaN', raw)
        self.assertEqual(self.leftovers(), [])
        # Read back by a new store.
        t = engine.SettingsManager()
        self.assertEqual(t.get("etiket"), "Çalışma Alanı ✓")
        self.assertTrue(t.get("nan") != t.get("nan"))

    def test_every_set_rewrites_the_file(self):
        s = engine.SettingsManager()
        s.set("x", 10)
        first = os.stat(self.file).st_ino
        s.set("x", 10)  # the same value: written again
        second = os.stat(self.file).st_ino
        self.assertNotEqual(first, second)  # a new file took the old one's place
        self.file.write_text("{}")
        s.set("x", 10)
        self.assertEqual(self.file.read_bytes(), python_bytes(s.data))

    def test_unreadable_files_are_kept_aside(self):
        cases = [
            ("not json", b"{orientation: vertical"),
            ("array", b"[1, 2]"),
            ("number", b"42"),
            ("byte-order mark", b"\xef\xbb\xbf{\"locked\": true}"),
            ("invalid utf-8", b"{\"a\": \"\xff\"}"),
            ("trailing comma", b"{\"locked\": true,}"),
        ]
        for name, raw in cases:
            with self.subTest(name):
                for p in self.config.glob("*"):
                    p.unlink()
                self.write(raw)
                s = engine.SettingsManager()
                self.assertEqual(list(s.data.items()), list(defaults().items()))
                self.assertEqual(self.file.read_bytes(), raw)  # untouched until a set
                s.set("locked", True)
                self.assertEqual(self.file.read_bytes(),
                                 python_bytes(defaults(locked=True)))
                self.assertEqual(pathlib.Path(str(self.file) + ".bak").read_bytes(), raw)
                s.set("x", 5)  # the backup is made once
                self.assertEqual(pathlib.Path(str(self.file) + ".bak").read_bytes(), raw)

    def test_files_that_are_not_plain_files_are_never_waited_on(self):
        # Each store runs in a process of its own: a read that waits would hang.
        code = SET_LOCKED
        bak = pathlib.Path(str(self.file) + ".bak")

        def fifo():
            os.mkfifo(self.file)

        def fifo_and_backup():
            os.mkfifo(self.file)
            bak.write_bytes(b"an older backup")

        # A device that reads zeros without end. As root the link points at a
        # node of the test's own: a store that wrote through the link would
        # otherwise replace the system's /dev/zero.
        device = "/dev/zero"
        if os.geteuid() == 0:
            device = os.path.join(self.tmp.name, "zero")
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 5))

        def link_to_a_device():
            self.file.symlink_to(device)

        def link_to_a_device_and_backup():
            self.file.symlink_to(device)
            bak.write_bytes(b"an older backup")
        # (setup, what the settings path is after the first set, what the backup is)
        cases = [
            ("fifo", fifo, "written", "fifo"),
            # Moving the FIFO aside would replace a backup with content: the
            # backup stays, and the settings take the FIFO's place.
            ("fifo beside a backup", fifo_and_backup, "written", "older backup"),
            ("link to a device", link_to_a_device, "written", "link"),
            # Nothing is written through the link into the device: the values
            # live in memory.
            ("link to a device beside a backup", link_to_a_device_and_backup, "link", "older backup"),
        ]
        for name, setup, after, backup in cases:
            with self.subTest(name):
                for p in self.config.glob("*"):
                    p.unlink()
                self.config.mkdir(parents=True, exist_ok=True)
                setup()
                try:
                    proc = subprocess.run([sys.executable, "-c", code, str(self.config)],
                                          capture_output=True, text=True, timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail("the store waited on the settings file")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(json.loads(proc.stdout), [[list(i) for i in defaults().items()], True])
                if after == "written":
                    self.assertTrue(stat.S_ISREG(os.lstat(self.file).st_mode))  # never opened as a FIFO
                    self.assertEqual(self.file.read_bytes(),
                                     python_bytes(defaults(locked=True)))
                else:
                    self.assertEqual(os.readlink(self.file), device)
                    self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
                if backup == "fifo":
                    self.assertTrue(stat.S_ISFIFO(os.lstat(bak).st_mode))
                elif backup == "link":
                    self.assertEqual(os.readlink(bak), device)
                    self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
                else:
                    self.assertEqual(bak.read_bytes(), b"an older backup")
                self.assertEqual(self.leftovers(), [])

    def test_nan_and_infinity_are_read(self):
        self.write('{"opacity": NaN, "y": -Infinity, "x": Infinity}\r\n')
        s = engine.SettingsManager()
        self.assertNotEqual(s.get("opacity"), s.get("opacity"))
        self.assertEqual(s.get("y"), float("-inf"))
        self.assertFalse(pathlib.Path(str(self.file) + ".bak").exists())

    def test_failed_writes_keep_the_value_and_the_file(self):
        s = engine.SettingsManager()
        s.set("x", 1)
        before = self.file.read_bytes()
        s.set("bad", object())  # cannot be encoded: the old file stays
        self.assertEqual(self.file.read_bytes(), before)
        self.assertIn("bad", s.data)
        del s.data["bad"]
        s.set("kötü", "\udcff")  # a lone surrogate cannot be written as UTF-8
        self.assertEqual(self.file.read_bytes(), before)
        self.assertEqual(self.leftovers(), [])
        # A file where the folder should be: nothing is raised.
        blocked = pathlib.Path(self.tmp.name, "blocked")
        blocked.write_text("x")
        engine.CONFIG_DIR, engine.SETTINGS_FILE = blocked, blocked / "settings.json"
        s.set("y", 2)
        self.assertEqual(s.get("y"), 2)

    def test_dropped_failures_reach_the_trace_only_when_asked(self):
        # The store runs on after a file it cannot read or write; with Qt's
        # logging rules asking for the engine's trace, each failure is one
        # line on standard error, and none without.
        self.write("not json")
        code = textwrap.dedent("""
            import pathlib, sys
            import engine
            engine.CONFIG_DIR = pathlib.Path(sys.argv[1])
            engine.SETTINGS_FILE = engine.CONFIG_DIR / "settings.json"
            s = engine.SettingsManager()
            s.set("bad", object())
            print(s.get("bad") is not None)
        """)
        traced = ["vyr.engine: settings file read: JSONDecodeError: Expecting value: line 1 column 1 (char 0)",
                  "vyr.engine: settings file write: TypeError: Object of type object is not JSON serializable"]
        for rules, lines in ((None, []), ("vyr.engine=true", traced), ("vyr.app=true", [])):
            with self.subTest(rules=rules):
                env = dict(os.environ)
                env.pop("QT_LOGGING_RULES", None)
                if rules:
                    env["QT_LOGGING_RULES"] = rules
                proc = subprocess.run([sys.executable, "-c", code, str(self.config)], env=env,
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual((proc.returncode, proc.stdout), (0, "True\n"), proc.stderr)
                self.assertEqual(proc.stderr.splitlines(), lines)

    def test_creates_the_folders_and_keeps_permissions(self):
        s = engine.SettingsManager()
        self.assertFalse(self.config.parent.exists())
        s.set("locked", True)
        self.assertTrue(self.file.is_file())
        os.chmod(self.file, 0o600)
        s.set("locked", False)
        self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o600)

    def test_a_linked_file_stays_linked(self):
        # Dotfile managers keep settings.json as a link; the store writes
        # through it, making the file a dangling link points at, as an open
        # of the path would.
        dotfiles = pathlib.Path(self.tmp.name, "dotfiles")
        real = dotfiles / "settings.json"
        cases = [
            # (name, where the link points, a file there already)
            ("to a file", str(real), True),
            ("dangling", str(real), False),
            ("dangling, relative", os.path.join("..", "..", "..", "dotfiles", "settings.json"), False),
            ("to a dangling link", str(dotfiles / "link"), False),
        ]
        for name, target, exists in cases:
            with self.subTest(name):
                shutil.rmtree(dotfiles, ignore_errors=True)
                shutil.rmtree(self.config, ignore_errors=True)
                dotfiles.mkdir()
                self.config.mkdir(parents=True)
                if exists:
                    real.write_text('{"locked": true}')
                if target.endswith("link"):
                    os.symlink(real, target)
                self.file.symlink_to(target)
                s = engine.SettingsManager()
                self.assertIs(s.get("locked"), exists)
                s.set("x", 3)
                self.assertEqual(os.readlink(self.file), target)
                self.assertEqual(real.read_bytes(), python_bytes(s.data))
                self.assertEqual(sorted(p.name for p in dotfiles.iterdir()),
                                 sorted({"settings.json", pathlib.Path(target).name}))
                self.assertEqual(self.leftovers(), [])

    def test_an_unreadable_linked_file_is_kept_aside_and_the_link_stays(self):
        # The backup is a copy of what the link led to; the new settings go
        # through the link into the linked file.
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        real.parent.mkdir()
        real.write_bytes(b"{orientation: vertical")
        real.chmod(0o600)
        self.config.mkdir(parents=True)
        self.file.symlink_to(real)
        s = engine.SettingsManager()
        s.set("locked", True)
        self.assertEqual(os.readlink(self.file), str(real))
        self.assertEqual(real.read_bytes(), python_bytes(defaults(locked=True)))
        bak = pathlib.Path(str(self.file) + ".bak")
        self.assertFalse(bak.is_symlink())
        self.assertEqual(bak.read_bytes(), b"{orientation: vertical")
        self.assertEqual(stat.S_IMODE(os.stat(bak).st_mode), 0o600)
        self.assertEqual(sorted(p.name for p in real.parent.iterdir()), ["settings.json"])
        self.assertEqual(self.leftovers(), [])

    def test_a_link_that_leads_nowhere_is_left_alone(self):
        # A link to itself cannot be opened; the value stays in memory.
        self.config.mkdir(parents=True)
        self.file.symlink_to("settings.json")
        s = engine.SettingsManager()
        s.set("x", 3)
        self.assertEqual(s.get("x"), 3)
        self.assertEqual(os.readlink(self.file), "settings.json")
        self.assertEqual(self.leftovers(), [])

    def test_files_that_are_not_replaced(self):
        # A folder that takes no new file, or no rename (append-only), a file
        # the user made read-only: the file keeps its bytes, nothing is kept
        # aside or left beside it, the values live in memory, and the trace
        # names the step that failed. Only a new file renamed over the old one
        # leaves the old or the new settings whatever fails, so the file is
        # never written over in place. Each store runs in a child: as it is
        # (root ignores the permissions of folders, not a file without any
        # write permission, nor an append-only folder), and without root's rights.
        code = """
            import json, pathlib, sys
            import engine
            engine.CONFIG_DIR = pathlib.Path(sys.argv[1])
            engine.SETTINGS_FILE = engine.CONFIG_DIR / "settings.json"
            s = engine.SettingsManager()
            s.set("note", "")
            s.set("locked", True)
            print(json.dumps([s.get("note"), s.get("locked")]))
        """
        good = json.dumps({"note": "a long text that the new one is shorter than " * 8}).encode()
        bad = b"{orientation: vertical" + b" " * 400

        def cause(error):
            return "%s (errno %d)" % (os.strerror(error), error)
        not_written = "vyr.engine: settings file write: not written: "
        not_kept = "vyr.engine: settings file backup: the unreadable file is neither kept aside nor written over: "
        no_new_file = "no new file can be made beside it: " + cause(errno.EACCES)
        read_only = not_written + "the file is read-only"
        cases = [
            # (name, content, file mode, the folder ("": one that takes anything), as root, trace)
            ("folder that takes no new file", good, 0o640, "no new file", False, [not_written + no_new_file]),
            ("unusable file in a folder that takes no new file", bad, 0o640, "no new file", False,
             [not_kept + no_new_file]),
            ("append-only folder", good, 0o640, "append-only", True,
             [not_written + "the new file cannot be renamed into place: " + cause(errno.EPERM)]),
            ("unusable file in an append-only folder", bad, 0o640, "append-only", True,
             [not_kept + "the file cannot be given the backup's name: " + cause(errno.EPERM)]),
            ("read-only file", good, 0o444, "", False, [read_only]),
            ("read-only file, as root", good, 0o444, "", True, [read_only]),
            ("unusable read-only file", bad, 0o444, "", False, [read_only]),
        ]
        env = dict(os.environ, QT_LOGGING_RULES="vyr.engine=true")
        for name, content, mode, folder, as_root, trace in cases:
            with self.subTest(name):
                self.empty_folder()
                self.write(content)
                os.chmod(self.file, mode)
                if folder == "no new file":
                    self.take_no_new_file()
                elif folder == "append-only":
                    self.take_no_rename()
                rc, out, err, killed = run_watched(code, [str(self.config)], env=env,
                                                   preexec_fn=None if as_root else without_root_file_rights)
                self.assertEqual((rc, killed), (0, False), err)
                self.assertEqual(json.loads(out), ["", True])
                self.assertEqual(self.file.read_bytes(), content)
                self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), mode)
                self.assertEqual(os.listdir(self.config), ["settings.json"])
                lines = err.splitlines()
                if content is bad:
                    self.assertTrue(lines[0].startswith("vyr.engine: settings file read: JSONDecodeError"), err)
                    lines = lines[1:]
                self.assertEqual(lines, trace)  # each cause once: the trace counts repeats

    def test_temporary_files_left_by_a_stopped_program_are_removed(self):
        # A program stopped while it wrote the settings leaves its temporary
        # file. A writer holds a lock on its own while it writes; the next
        # change removes those that nobody holds, of this naming and of the
        # older one ("<file>.tmp-<pid>-<n>", whatever the pid), and nothing else.
        ended = subprocess.Popen([sys.executable, "-c", ""])
        ended.wait()
        self.write(python_bytes(defaults()))
        names = {
            "settings.json.tmp-%d-0" % ended.pid: False,
            "settings.json.tmp-%d-12" % os.getpid(): False,
            "settings.json.tmp-1-3": False,  # pid 1 runs, in this namespace or in another
            "settings.json.tmp-0123456789abcdef": False,
            "settings.json.tmp-%d-4" % ended.pid: True,  # held by a writer
            "settings.json.tmp-fedcba9876543210": True,  # held by a writer
            "settings.json.tmp-%d-x" % ended.pid: True,  # not of the store's naming
            "settings.json.tmp-%d" % ended.pid: True,
            "settings.json.tmp-0123456789ABCDEF": True,
            "settings.json.tmp-0123456789abcde": True,
            "other.json.tmp-%d-0" % ended.pid: True,
            "other.json.tmp-0123456789abcdef": True,
            "settings.json.bak": True,
        }
        for name in names:
            (self.config / name).write_text("{")
        held = [str(self.config / ("settings.json.tmp-%d-4" % ended.pid)),
                str(self.config / "settings.json.tmp-fedcba9876543210")]
        writer = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys\n"
             "files = [open(p, 'a') for p in sys.argv[1:]]\n"
             "for f in files: fcntl.flock(f, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()", *held], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.stdout.close)
        self.addCleanup(writer.stdin.close)
        self.assertEqual(writer.stdout.readline(), b"held\n")
        engine.SettingsManager().set("locked", True)
        self.assertEqual(sorted(os.listdir(self.config)),
                         sorted(["settings.json"] + [name for name, kept in names.items() if kept]))
        self.assertEqual(self.file.read_bytes(), python_bytes(defaults(locked=True)))

    def test_a_file_that_could_not_be_read_for_now_is_read_again(self):
        # A good file that cannot be read at the moment (no descriptor left,
        # no read permission) is not taken for an unusable one: the defaults
        # apply in memory, a set writes nothing over the file, and get()
        # answers from memory, neither reading nor writing the file, also
        # once it can be read. _read_again() (or the next set) then takes the
        # file's values, under the ones set meanwhile, and writes them. The
        # store runs in a child of its own, without root's right to read or
        # write any file.
        code = """
            import json, os, pathlib, resource, sys
            import engine
            config, block = pathlib.Path(sys.argv[1]), sys.argv[2]
            engine.CONFIG_DIR, engine.SETTINGS_FILE = config, config / "settings.json"
            soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            if block == "descriptors":  # 0, 1 and 2 are open: no open succeeds
                resource.setrlimit(resource.RLIMIT_NOFILE, (3, hard))
            s = engine.SettingsManager()
            seen = [s.get("x"), s.get("bg_alpha", 210)]
            s.set("locked", True)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
            os.chmod(engine.SETTINGS_FILE, 0o644)
            between = engine.SETTINGS_FILE.read_text()
            # get() answers from memory: it neither reads the file nor writes it.
            seen += [s._unread(), s.get("x"), s.get("locked")]
            after_get = engine.SETTINGS_FILE.read_text()
            s._read_again()
            seen += [s._unread(), s.get("x"), s.get("y"), s.get("bg_alpha", 210), s.get("locked")]
            after_read = engine.SETTINGS_FILE.read_text()
            s.set("hover_popup", False)
            print(json.dumps([seen, between, after_get, after_read]))
        """
        saved = {"x": 120, "y": 340, "bg_alpha": 65, "note": "kept"}
        expected = python_bytes(dict(defaults(**saved), locked=True, hover_popup=False))
        cases = [
            # (name, what keeps the store from reading, whether the folder takes a new file, errno)
            ("no descriptor left", "descriptors", True, errno.EMFILE),
            ("no descriptor left, in a folder that takes no new file", "descriptors", False, errno.EMFILE),
            ("no read permission", "permission", True, errno.EACCES),
            ("no read permission, in a folder that takes no new file", "permission", False, errno.EACCES),
        ]
        env = dict(os.environ, QT_LOGGING_RULES="vyr.engine=true")
        for name, block, writable, cause in cases:
            with self.subTest(name):
                self.empty_folder()
                self.write(json.dumps(saved, indent=2))
                original = self.file.read_text()
                os.chmod(self.file, 0o000 if block == "permission" else 0o644)
                if not writable:
                    self.take_no_new_file()
                rc, out, err, killed = run_watched(code, [str(self.config), block], stdin=subprocess.DEVNULL,
                                                   env=env, preexec_fn=without_root_file_rights)
                self.assertEqual((rc, killed), (0, False), err)
                # Each failure is traced, the repeated read once.
                self.assertEqual(err.splitlines(), [
                    "vyr.engine: settings file read: %s (errno %d)" % (os.strerror(cause), cause),
                    "vyr.engine: settings file write: not written: the file could not be read"])
                seen, between, after_get, after_read = json.loads(out)
                self.assertEqual(seen, [None, 210, True, None, True, False, 120, 340, 65, True])
                self.assertEqual(between, original)  # nothing written while it could not be read
                self.assertEqual(after_get, original)
                if writable:
                    # The read that succeeds writes what was set meanwhile:
                    # a program that ends before its next set loses nothing.
                    self.assertEqual(after_read.encode("utf-8"), python_bytes(dict(defaults(**saved), locked=True)))
                    self.assertEqual(self.file.read_bytes(), expected)
                else:  # nothing can be written there: the file keeps its values
                    self.assertEqual((after_read, self.file.read_text()), (original, original))
                self.assertFalse(pathlib.Path(str(self.file) + ".bak").exists())
                self.assertEqual(self.leftovers(), [])

    def test_values_set_before_a_read_that_finds_no_settings_are_not_set_again(self):
        # A value set while the file could not be read waits to go over the
        # file's values. When the read then finds no file, or one that cannot
        # be used, there are none: the value is written as it is, and a later
        # load() takes the file as it is then, without the value set back
        # over a newer one. The store runs without root's right to read any file.
        code = """
            import json, os, pathlib, sys
            import engine
            config, then = pathlib.Path(sys.argv[1]), sys.argv[2]
            engine.CONFIG_DIR, engine.SETTINGS_FILE = config, config / "settings.json"
            s = engine.SettingsManager()
            s.set("locked", True)
            os.unlink(engine.SETTINGS_FILE)
            if then == "an unusable file":
                engine.SETTINGS_FILE.write_bytes(b"{orientation: vertical")
            s._read_again()
            s.set("locked", False)
            print(json.dumps([s.load()["locked"], s.get("locked")]))
        """
        for then in ("no file", "an unusable file"):
            with self.subTest(then):
                self.empty_folder()
                self.write(json.dumps({"x": 120}))
                os.chmod(self.file, 0o000)
                rc, out, err, killed = run_watched(code, [str(self.config), then], stdin=subprocess.DEVNULL,
                                                   preexec_fn=without_root_file_rights)
                self.assertEqual((rc, killed), (0, False), err)
                self.assertEqual(json.loads(out), [False, False])
                self.assertEqual(self.file.read_bytes(), python_bytes(defaults(locked=False)))

    def test_a_linked_file_too_long_to_read_is_left_alone(self):
        # settings.json links to a regular file of 2 MB: too long to read, so
        # the defaults apply. It is no settings file, and a copy of it at
        # every change could fill the disk: it is not copied aside, nothing
        # is written through the link, the settings live in memory, and the
        # trace says why.
        long_file = bytes(range(256)) * (2_000_000 // 256 + 1)
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        bak = pathlib.Path(str(self.file) + ".bak")
        env = dict(os.environ, QT_LOGGING_RULES="vyr.engine=true")
        too_large = "%s (errno %d)" % (os.strerror(errno.EFBIG), errno.EFBIG)
        cases = [
            # (name, whether the folder takes a new file)
            ("in a folder that takes a new file", True),
            ("in a folder that takes no new file", False),
        ]
        for name, writable in cases:
            with self.subTest(name):
                self.empty_folder()
                shutil.rmtree(real.parent, ignore_errors=True)
                real.parent.mkdir()
                real.write_bytes(long_file)
                self.file.symlink_to(real)
                if not writable:
                    self.take_no_new_file()
                rc, out, err, killed = run_watched(SET_LOCKED, [str(self.config)], env=env,
                                                   preexec_fn=without_root_file_rights)
                self.assertEqual((rc, killed), (0, False), err)
                self.assertEqual(json.loads(out), [[list(i) for i in defaults().items()], True])
                self.assertEqual(err.splitlines(), [
                    "vyr.engine: settings file read: " + too_large,
                    "vyr.engine: settings file backup: the unreadable file is neither kept aside nor written "
                    "over: " + too_large])
                self.assertEqual(os.readlink(self.file), str(real))
                self.assertFalse(bak.exists())
                self.assertTrue(real.read_bytes() == long_file, "the linked file was written over")
                self.assertEqual(sorted(p.name for p in real.parent.iterdir()), ["settings.json"])
                self.assertEqual(self.leftovers(), [])

    def test_files_longer_than_the_bound_are_not_read(self):
        # The store reads at most 1 MiB; a longer file counts as unreadable,
        # whatever it holds, and is kept aside at the first set. A file of
        # /proc that never ends is not read to its end: the store starts at
        # once and with little memory, and its settings live in memory.
        code = SET_LOCKED
        bak = pathlib.Path(str(self.file) + ".bak")
        just_over = json.dumps({"locked": True, "note": "x" * (1 << 20)}).encode()
        at_bound = json.dumps({"locked": "evet", "note": "x" * ((1 << 20) - 40)}).encode()
        at_bound += b" " * ((1 << 20) - len(at_bound))
        cases = [
            # (name, the file or where the link points, what the backup holds)
            ("valid json beyond the bound", just_over, just_over),
            ("a link to a file of /proc without end", "/proc/self/pagemap", None),
        ]
        for name, content, backup in cases:
            with self.subTest(name):
                shutil.rmtree(self.config, ignore_errors=True)
                self.config.mkdir(parents=True)
                if isinstance(content, bytes):
                    self.file.write_bytes(content)
                else:
                    self.file.symlink_to(content)
                rc, out, err, killed = run_watched(code, [str(self.config)])
                self.assertFalse(killed, "the store read the settings file without end")
                self.assertEqual(rc, 0, err)
                self.assertEqual(json.loads(out), [[list(i) for i in defaults().items()], True])
                if backup is None:
                    self.assertEqual(os.readlink(self.file), content)
                    self.assertFalse(bak.exists())
                else:
                    self.assertEqual(bak.read_bytes(), backup)
                    self.assertEqual(self.file.read_bytes(), python_bytes(defaults(locked=True)))
                self.assertEqual(self.leftovers(), [])
        # A file of exactly 1 MiB is read.
        shutil.rmtree(self.config)
        self.write(at_bound)
        self.assertEqual(len(at_bound), 1 << 20)
        self.assertEqual(engine.SettingsManager().get("locked"), "evet")

    def test_the_backup_name_is_replaced_never_written_through(self):
        # settings.json.bak is a link (to a file of the user's, or to none):
        # the backup takes the name's place, and what the link led to is
        # neither read nor written.
        thesis = pathlib.Path(self.tmp.name, "thesis.txt")
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        bak = pathlib.Path(str(self.file) + ".bak")
        bad = b"{orientation: vertical"
        cases = [
            # (name, whether settings.json links to the unusable file, whether the backup's link leads to a file)
            ("a linked unusable file, the backup a link to a file", True, True),
            ("a linked unusable file, the backup a dangling link", True, False),
            ("an unusable file, the backup a link to a file", False, True),
        ]
        for name, linked, target in cases:
            with self.subTest(name):
                self.empty_folder()
                shutil.rmtree(real.parent, ignore_errors=True)
                if thesis.exists():
                    thesis.unlink()
                if target:
                    thesis.write_bytes(b"a thesis")
                if linked:
                    real.parent.mkdir()
                    real.write_bytes(bad)
                    self.file.symlink_to(real)
                else:
                    self.write(bad)
                bak.symlink_to(os.path.relpath(thesis, self.config))
                engine.SettingsManager().set("locked", True)
                self.assertFalse(bak.is_symlink())
                self.assertEqual(bak.read_bytes(), bad)
                if target:
                    self.assertEqual(thesis.read_bytes(), b"a thesis")
                else:
                    self.assertFalse(thesis.exists())
                self.assertEqual((real if linked else self.file).read_bytes(), python_bytes(defaults(locked=True)))
                self.assertEqual(self.file.is_symlink(), linked)
                self.assertEqual(self.leftovers(), [])

    def test_a_file_written_since_it_was_found_unusable_is_read_again(self):
        # Two stores (the monitor and a script) load a file with a slip. The
        # first change keeps it aside; the other store finds a file written
        # since it read it: it reads it again, its own change going over the
        # file's values, and the backup of the hand-edited text stays. A file
        # the user mended meanwhile is not kept aside at all.
        bad = b'{"locked": true "x": 1}'
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        bak = pathlib.Path(str(self.file) + ".bak")
        cases = [
            # (name, whether settings.json is a link, what happens between the loads and the change)
            ("another store's change", False, "store"),
            ("another store's change through a link", True, "store"),
            ("the user mended the file", False, "mended"),
            ("the user mended the linked file", True, "mended"),
        ]
        for name, linked, between in cases:
            with self.subTest(name):
                self.empty_folder()
                shutil.rmtree(real.parent, ignore_errors=True)
                where = real if linked else self.file
                if linked:
                    real.parent.mkdir()
                    self.file.symlink_to(real)
                where.write_bytes(bad)
                first, second = engine.SettingsManager(), engine.SettingsManager()
                if between == "store":
                    first.set("x", 10)
                else:
                    where.write_text('{"locked": true, "x": 10}')
                second.set("y", 20)
                expected = defaults(x=10, y=20) if between == "store" else defaults(locked=True, x=10, y=20)
                self.assertEqual(where.read_bytes(), python_bytes(expected))
                self.assertEqual(second.get("x"), 10)
                if between == "store":
                    self.assertEqual(bak.read_bytes(), bad)
                else:
                    self.assertFalse(bak.exists())
                self.assertEqual(self.file.is_symlink(), linked)
                self.assertEqual(self.leftovers(), [])

    def test_settings_longer_than_a_read_takes_are_not_written(self):
        # A text the store could not read back at the next start (over
        # 1 MiB) is not written: the value lives in memory, and the trace
        # says why.
        code = SET_LOCKED.replace("True", '"x" * (1 << 20)')  # "locked" set to a text of 1 MiB
        self.write(python_bytes(defaults(x=5)))
        env = dict(os.environ, QT_LOGGING_RULES="vyr.engine=true")
        rc, out, err, killed = run_watched(code, [str(self.config)], env=env)
        self.assertEqual((rc, killed), (0, False), err)
        self.assertEqual(json.loads(out), [[list(i) for i in defaults(x=5).items()], "x" * (1 << 20)])
        self.assertEqual(err.splitlines(),
                         ["vyr.engine: settings file write: not written: the settings are longer than the file may be"])
        self.assertEqual(self.file.read_bytes(), python_bytes(defaults(x=5)))
        self.assertEqual(self.leftovers(), [])

    @unittest.skipUnless(os.geteuid() == 0, "files of other users need root")
    def test_a_save_keeps_the_files_owner_or_writes_nothing(self):
        # A save by root (a root shell that kept the user's HOME) leaves the
        # file the user's, with its permission bits. A user who may not give
        # a new file the old one's owner and group (a file two users share
        # through their group) writes nothing: the file stays its owner's,
        # the settings live in memory, and the trace says why. The file that
        # takes the place of an unusable one kept aside follows the same
        # rule: it is the kept file's owner's, with its group and permission
        # bits whatever the saver's umask, or nothing is moved and nothing
        # written, and the unusable file stays where its owner left it.
        owner, other, group = 4001, 4002, 4100
        os.chmod(self.tmp.name, 0o755)
        env = dict(os.environ, QT_LOGGING_RULES="vyr.engine=true")
        code = SET_LOCKED_AS
        good, bad = python_bytes(defaults(x=5)), b"{orientation: vertical"
        perm = "Operation not permitted (errno 1)"
        not_written = {
            good: "vyr.engine: settings file write: not written: the file's owner and group cannot be kept: " + perm,
            bad: "vyr.engine: settings file backup: the unreadable file is neither kept aside nor written over: "
                 "the file's owner and group cannot be kept: " + perm,
        }
        cases = [
            # (name, content, the folder's mode, the file's mode, who saves (None: root), umask, whether written)
            ("saved by root", good, 0o770, 0o600, None, 0o022, True),
            ("shared through a group, saved by the other user", good, 0o2770, 0o660, other, 0o077, False),
            ("shared through a group, saved by its owner", good, 0o2770, 0o660, owner, 0o077, True),
            ("unusable and private, saved by its owner under umask 022", bad, 0o700, 0o600, owner, 0o022, True),
            ("unusable, kept aside by root", bad, 0o770, 0o640, None, 0o022, True),
            ("unusable, shared through a group, saved by the other user", bad, 0o2770, 0o660, other, 0o077, False),
            ("unusable, shared through a group, saved by its owner", bad, 0o2770, 0o660, owner, 0o077, True),
        ]
        bak = pathlib.Path(str(self.file) + ".bak")
        for name, content, folder_mode, mode, saver, umask, written in cases:
            with self.subTest(name):
                self.empty_folder()
                os.chown(self.config, owner, group)
                os.chmod(self.config, folder_mode)
                self.write(content)
                os.chown(self.file, owner, group)
                os.chmod(self.file, mode)
                rc, out, err, killed = run_watched(
                    code, [str(self.config), str(saver or 0), str(group), "%o" % umask], env=env)
                self.assertEqual((rc, killed), (0, False), err)
                start = defaults(x=5) if content is good else defaults()
                self.assertEqual(json.loads(out), [[list(i) for i in start.items()], True])
                st = os.stat(self.file)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (owner, group, mode))
                lines = err.splitlines()
                if content is bad:
                    self.assertTrue(lines[0].startswith("vyr.engine: settings file read: JSONDecodeError"), err)
                    lines = lines[1:]
                if written:
                    self.assertEqual(lines, [])
                    self.assertEqual(self.file.read_bytes(), python_bytes(dict(start, locked=True)))
                else:
                    self.assertEqual(lines, [not_written[content]])
                    self.assertEqual(self.file.read_bytes(), content)
                if content is bad and written:
                    st = os.stat(bak)
                    self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (owner, group, mode))
                    self.assertEqual(bak.read_bytes(), bad)
                else:
                    self.assertFalse(bak.exists())
                self.assertEqual(self.leftovers(), [])
        # The copy of an unusable linked file is its owner's too, as is the
        # file written through the link.
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        self.empty_folder()
        real.parent.mkdir()
        real.write_bytes(b"{orientation: vertical")
        os.chown(real, owner, group)
        os.chmod(real, 0o640)
        self.file.symlink_to(real)
        rc, out, err, killed = run_watched(code, [str(self.config), "0", str(group), "22"], env=env)
        self.assertEqual((rc, killed), (0, False), err)
        for path in (real, bak):
            st = os.stat(path)
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (owner, group, 0o640), path)
        self.assertEqual(bak.read_bytes(), b"{orientation: vertical")
        self.assertEqual(self.leftovers(), [])

    @unittest.skipUnless(os.geteuid() == 0, "files of other users need root")
    def test_the_access_list_is_kept_with_the_permission_bits(self):
        # A file's POSIX access list goes with its permission bits to the new
        # file of every save, to the one that takes the place of an unusable
        # file and to the copy of a linked one: a user the list names keeps
        # their rights, and the file's group gains none (the group bits are
        # the list's mask). A file without a list gets none from its folder's
        # default list. Saved by the file's owner, under umask 022.
        setfacl, getfacl = shutil.which("setfacl"), shutil.which("getfacl")
        if not (setfacl and getfacl):
            self.skipTest("setfacl and getfacl are not installed (Debian's acl)")
        owner, group, named = 4001, 4100, 4003
        os.chmod(self.tmp.name, 0o755)
        real = pathlib.Path(self.tmp.name, "dotfiles", "settings.json")
        bak = pathlib.Path(str(self.file) + ".bak")

        def access_list(path):
            return subprocess.run([getfacl, "--omit-header", "--numeric", "--absolute-names", str(path)],
                                  capture_output=True, text=True, check=True).stdout
        good, bad = python_bytes(defaults(x=5)), b"{orientation: vertical"
        cases = [
            # (name, content, whether settings.json links to it, the file's list, the folder's default list)
            ("a user named in the list", good, False, "u:%d:rw-" % named, None),
            ("an unusable file kept aside", bad, False, "u:%d:rw-" % named, None),
            ("an unusable linked file copied aside", bad, True, "u:%d:rw-" % named, None),
            ("no list, in a folder with a default list", good, False, None, "d:u:%d:rwx" % named),
        ]
        for name, content, linked, acl, default_acl in cases:
            with self.subTest(name):
                self.empty_folder()
                shutil.rmtree(real.parent, ignore_errors=True)
                os.chown(self.config, owner, group)
                os.chmod(self.config, 0o700)
                target = real if linked else self.file
                target.parent.mkdir(exist_ok=True)
                os.chown(target.parent, owner, group)
                target.write_bytes(content)
                os.chown(target, owner, group)
                os.chmod(target, 0o640)
                if linked:
                    self.file.symlink_to(real)
                if acl and subprocess.run([setfacl, "-m", acl, str(target)]).returncode:
                    self.skipTest("the file system takes no access list")
                # Given to the folder once the file is made: new files take it, the file does not.
                if default_acl and subprocess.run([setfacl, "-m", default_acl, str(self.config)]).returncode:
                    self.skipTest("the file system takes no access list")
                before = access_list(target)
                rc, out, err, killed = run_watched(SET_LOCKED_AS, [str(self.config), str(owner), str(group), "22"])
                self.assertEqual((rc, killed), (0, False), err)
                self.assertEqual(json.loads(out)[1], True)
                self.assertEqual(json.loads(target.read_bytes())["locked"], True)
                self.assertEqual(access_list(target), before)
                if content is bad:
                    self.assertEqual(bak.read_bytes(), bad)
                    self.assertEqual(access_list(bak), before)
                self.assertEqual("user:%d:" % named in before, bool(acl))

    def test_get_answers_while_another_thread_writes(self):
        # The program sets values on a thread of its own while the GUI thread
        # reads them. A set is held in the middle of its write: the file,
        # which could not be taken at the start (no memory at the moment), is
        # being taken now. Meanwhile get() on another thread answers from
        # memory without reading the file, and a set on a third thread waits
        # for the first without keeping the GIL from it.
        self.write(json.dumps({"x": 7}))
        holding, release = threading.Event(), threading.Event()
        reads = []  # the threads that took the file's values

        class Held(dict):
            failing = True

            def clear(self):
                self.took()
                super().clear()

            def update(self, *args, **kwargs):
                if Held.failing:
                    Held.failing = False
                    raise MemoryError
                self.took()
                super().update(*args, **kwargs)

            def took(self):
                reads.append(threading.current_thread())
                if threading.current_thread() is writer:
                    holding.set()
                    release.wait(120)

        class Store(engine.SettingsManager):
            def __init__(self):
                self.data = Held(self.DEFAULT_SETTINGS)
                self.load()

        s = Store()
        self.assertIsNone(s.get("x"))  # not read: the defaults answer
        reads.clear()
        Held.failing = False
        writer = threading.Thread(target=s.set, args=("locked", True), daemon=True)
        second = threading.Thread(target=s.set, args=("y", 3), daemon=True)
        writer.start()
        self.assertTrue(holding.wait(120), "the set never took the file")
        second.start()
        try:
            self.assertIsNone(s.get("x"))
            self.assertIs(s.get("locked"), True)
        finally:
            release.set()
            writer.join(120)
            second.join(120)
        self.assertFalse(writer.is_alive() or second.is_alive(), "the sets never ended")
        self.assertEqual(reads[0], writer)
        self.assertEqual(set(reads), {writer}, "the file was taken on another thread during the write")
        self.assertEqual((s.get("x"), s.get("locked"), s.get("y")), (7, True, 3))
        self.assertEqual(json.loads(self.file.read_text()), dict(defaults(x=7, locked=True, y=3)))

    def test_default_location_under_home(self):
        with tempfile.TemporaryDirectory() as home:
            code = textwrap.dedent("""
                import engine
                engine.SettingsManager().set("hover_popup", False)
            """)
            env = dict(os.environ, HOME=home)
            subprocess.run([sys.executable, "-c", code], check=True, env=env, timeout=60)
            path = pathlib.Path(home, ".config", "vyr-linux-monitor", "settings.json")
            self.assertEqual(json.loads(path.read_text())["hover_popup"], False)

    def test_subclass_and_instance_attributes(self):
        class Mine(engine.SettingsManager):
            DEFAULT_SETTINGS = {"only": 1}
        m = Mine()
        self.assertEqual(m.data, {"only": 1})
        self.assertEqual(m.get("refresh_ms", 7), 7)
        m.note = "instances take attributes"
        self.assertEqual(m.note, "instances take attributes")


if __name__ == "__main__":
    unittest.main()
