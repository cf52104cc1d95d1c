"""The settings store run by root in the home of another user (nobody): it
acts there as that user, so what it makes is the user's, and the user's links
into folders of root's lead it nowhere."""
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "tests"))
import users_home  # noqa: E402

SETTINGS = (".config", "vyr-linux-monitor", "settings.json")
# The system calls that follow a link at their path (unless told not to).
FOLLOWING = ("open,openat,openat2,creat,stat,newfstatat,statx,access,faccessat,faccessat2,"
             "truncate,chmod,fchmodat,chown,fchownat,utimensat")

# A store in a child with the home's settings: it sets "locked" and prints
# whether that value is kept.
SET_LOCKED = textwrap.dedent("""
    import engine
    s = engine.SettingsManager()
    s.set("locked", True)
    print(s.get("locked"))
""")


@unittest.skipIf(users_home.why_not_possible(), users_home.why_not_possible())
class RootInAUsersHome(unittest.TestCase):
    def set_locked(self, fixture, trace=None):
        """Runs SET_LOCKED as root with the HOME of `fixture`, under strace
        writing the calls through a path to `trace` when given; returns what it printed."""
        env = dict(os.environ, HOME=fixture.home, TMPDIR=fixture.runtime, XDG_RUNTIME_DIR=fixture.runtime)
        command = [sys.executable, "-c", SET_LOCKED]
        if trace:
            command = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + FOLLOWING] + command
        # In root's group, as sudo leaves root.
        proc = subprocess.run(command, env=env, cwd=fixture.runtime, capture_output=True, text=True,
                              timeout=120, extra_groups=[0])
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        return proc.stdout

    def test_links_into_roots_folders_are_neither_read_nor_written(self):
        # The settings lead into a folder only root may enter, or into one
        # that root's group may enter too (the user is not in that group).
        for group in (False, True):
            with self.subTest(group=group):
                f = users_home.UsersHome()
                self.addCleanup(f.close)
                secret = "not settings: root's own text\n"
                f.user_link(f.root_file("secret", secret, group), *SETTINGS)
                f.user_link(f.root_file("notes", "root's notes\n", group), *SETTINGS[:-1], "settings.json.bak")
                before = f.vault_state()

                traced = shutil.which("strace") is not None
                trace = os.path.join(f.runtime, "opens") if traced else None
                # The value stays in memory: the file could not be read.
                self.assertEqual(self.set_locked(f, trace), "True\n")
                self.assertEqual(f.vault_state(), before)
                self.assertEqual(f.files_holding(secret), [])
                self.assertEqual(f.not_the_users(), [])
                if traced:
                    # Every call that went through one of the two links was
                    # refused to the user.
                    with open(trace, encoding="utf-8", errors="replace") as fh:
                        through = [line for line in fh if re.search(r'/settings\.json(\.bak)?"', line)
                                   and "AT_SYMLINK_NOFOLLOW" not in line]
                    self.assertTrue(through)
                    for line in through:
                        self.assertRegex(line, r"= -1 EACCES ", line)

    def test_what_the_store_makes_is_the_users(self):
        f = users_home.UsersHome()
        self.addCleanup(f.close)
        self.assertEqual(self.set_locked(f), "True\n")
        with open(f.path(*SETTINGS), encoding="utf-8") as fh:
            self.assertIs(json.load(fh)["locked"], True)
        self.assertEqual(f.not_the_users(), [])


if __name__ == "__main__":
    unittest.main()
