"""The harness under Wine: a call ends with its program, whatever helper the program leaves
behind holding its standard streams; a program that does not end fails with what it printed;
Wine's own processes, the desktop process among them, keep no stream of a test."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import PREFIX, RUN_TIMEOUT, WineTestCase, program, windows_path  # noqa: E402

# A caption no window has: the probe looking for it waits for as long as it is told.
NO_BOX = "vyr harness no such box"


class HarnessUnderWine(WineTestCase):
    display = True

    def session_processes(self):
        """{pid: command line} of the processes that run in this class's Wine session."""
        marks = (f"WINEPREFIX={PREFIX}".encode(), f"HOME={os.path.join(self.scratch, 'home')}".encode())
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue  # gone, or not ours
            if all(mark in env for mark in marks):
                found[int(pid)] = command
        return found

    def held_streams(self):
        """{(pid, command line): [what it holds]}: a standard stream on a pipe, or any file of
        this test's folder."""
        held = {}
        for pid, command in self.session_processes().items():
            try:
                fds = {int(fd): os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
            except OSError:
                continue
            bad = [f"{fd} {target}" for fd, target in sorted(fds.items())
                   if (fd <= 2 and target.startswith("pipe:")) or target.startswith(self.folder + os.sep)]
            if bad:
                held[(pid, command)] = bad
        return held

    def test_a_helper_that_keeps_the_streams_does_not_hold_the_call(self):
        # start.exe ends once the probe it starts runs; that probe looks for a box for longer
        # than any call may take, and keeps start's standard error, as does the console host
        # Wine starts for it.
        helper = [program("win_probe.exe"), "box", NO_BOX, str(3 * RUN_TIMEOUT * 1000)]
        proc = self.session.run(["start", "/unix", *helper])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        host = self.session.start(["start", "/unix", *helper])
        self.assertEqual(host.wait(), 0, host.output())

    def test_a_program_that_does_not_end_fails_with_what_it_printed(self):
        probe = self.session.start([program("win_probe.exe"), "run", f'"{windows_path(program("win_probe.exe"))}" '
                                    f'box "{NO_BOX}" {3 * RUN_TIMEOUT * 1000}'])
        started = probe.next_line()
        self.assertRegex(started, r"^started \d+$")
        with self.assertRaises(AssertionError) as failed:
            probe.wait(timeout=0.5)
        self.assertIn("did not end within 0.5 s", str(failed.exception))
        self.assertIn(repr(started + "\n"), str(failed.exception))
        self.assertFalse(probe.running())
        ended = self.session.run([program("win_probe.exe"), "end", started.split()[1]])
        self.assertEqual(ended.stdout, "ended\n")

    def test_wine_processes_keep_no_stream_of_a_test(self):
        # Wine's services and the desktop process run from set-up on.
        commands = " ".join(self.session_processes().values()).lower()
        for name in ("services.exe", "explorer.exe /desktop"):
            self.assertIn(name, commands)
        self.assertEqual(self.held_streams(), {})
        host = self.session.start([program("win_probe.exe"), "windows"], interactive=True)
        self.assertEqual(host.next_line(), "ready")
        host.send("make Pencere")
        self.assertEqual(host.next_line(), "made 0")
        host.send("quit")
        self.assertEqual(host.wait(), 0, host.output())
        for args in (["box", NO_BOX, "1"], ["mutex", "Local\\vyr-harness"]):
            self.session.run([program("win_probe.exe"), *args])
        self.assertEqual(self.held_streams(), {})


if __name__ == "__main__":
    unittest.main()
