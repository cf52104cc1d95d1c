"""vyr_desk_guard run by root in the home of another user (nobody): the
runtime log's folder and file are made as that user, and the user's links
into a folder only root may enter lead the log nowhere."""
import os
import subprocess
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "tests"))
import dg_support  # noqa: E402
import users_home  # noqa: E402

LOG_PARTS = ("Vyr_Logs", "vyr_runtime_slot.log")

# A script whose error nobody catches: the hook appends it to the runtime log.
UNCAUGHT = textwrap.dedent("""
    import vyr_desk_guard
    raise ValueError("boom")
""")


@unittest.skipIf(users_home.why_not_possible(), users_home.why_not_possible())
class RootInAUsersHome(unittest.TestCase):
    def run_uncaught(self, fixture):
        env = dict(os.environ, HOME=fixture.home, TMPDIR=fixture.runtime, XDG_RUNTIME_DIR=fixture.runtime)
        env.pop("LOCALAPPDATA", None)
        proc = subprocess.run([dg_support.PYTHON, "-c", UNCAUGHT], env=env, cwd=fixture.runtime,
                              capture_output=True, text=True, timeout=dg_support.WAIT_LIMIT)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, "", ""))

    def test_the_runtime_log_is_the_users(self):
        fixture = users_home.UsersHome()
        self.addCleanup(fixture.close)
        self.run_uncaught(fixture)
        with open(fixture.path(*LOG_PARTS), encoding="utf-8") as fh:
            self.assertTrue(fh.read().endswith("ValueError: boom\n\n"))
        self.assertEqual(fixture.not_the_users(), [])

    def test_links_to_roots_log_lead_nowhere(self):
        # The folder, or the file in a folder of the user's, leads to root's log.
        cases = [("the folder", LOG_PARTS[:1], "logs"),
                 ("the file", LOG_PARTS, os.path.join("logs", LOG_PARTS[1]))]
        for what, parts, target in cases:
            with self.subTest(what):
                fixture = users_home.UsersHome()
                self.addCleanup(fixture.close)
                fixture.root_file(os.path.join("logs", LOG_PARTS[1]), "root's log\n")
                fixture.user_link(os.path.join(fixture.vault, target), *parts)
                before = fixture.vault_state()
                self.run_uncaught(fixture)
                self.assertEqual(fixture.vault_state(), before)
                self.assertEqual(fixture.not_the_users(), [])


if __name__ == "__main__":
    unittest.main()
