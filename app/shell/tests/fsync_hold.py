"""Holds the first fsync of a running program, as a disk busy for a long time
would hold it, until told to let it go: `fsync_hold.py PID` traces the
program's threads that carry the program's own name (the main thread and the
threads it started without naming them; Qt's threads carry names of their
own) and stops the first of them that enters fsync. It prints "attached <n>"
once it traces them ("refused" where the system allows no tracing) and
"held" once it holds one; SIGUSR1 lets the held call go on, and the tracer
then leaves every thread as it found it and ends. x86-64 Linux only."""
import ctypes
import os
import signal
import sys

PTRACE_SYSCALL = 24
PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_GET_SYSCALL_INFO = 0x420E
PTRACE_O_TRACESYSGOOD = 1
PTRACE_EVENT_STOP = 128
SYSCALL_INFO_ENTRY = 1
WALL = 0x40000000
NR_FSYNC = 74  # x86-64

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, tid, addr=0, data=0):
    if libc.ptrace(request, tid, addr, data) == -1:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def entered_fsync(tid):
    info = (ctypes.c_uint8 * 88)()
    ptrace(PTRACE_GET_SYSCALL_INFO, tid, ctypes.sizeof(info), ctypes.addressof(info))
    nr = int.from_bytes(bytes(info[24:32]), "little")
    return info[0] == SYSCALL_INFO_ENTRY and nr == NR_FSYNC


def comm(pid, tid):
    with open("/proc/%d/task/%d/comm" % (pid, tid)) as fh:
        return fh.read()


def resume_signal(status):
    """The signal to hand on when a stopped thread goes on (none for a
    syscall stop or a stop of the tracer's own)."""
    sig = os.WSTOPSIG(status)
    if sig == signal.SIGTRAP | 0x80 or (status >> 16) == PTRACE_EVENT_STOP:
        return 0
    return sig


def serve(traced, held):
    """Lets every traced thread run from syscall to syscall and keeps the first
    one that enters fsync stopped; returns at SIGUSR1 or once no thread is
    left. Both signals stay blocked and are taken here one by one, so that no
    stop is ever lost between them."""
    while traced:
        if signal.sigwaitinfo({signal.SIGCHLD, signal.SIGUSR1}).si_signo == signal.SIGUSR1:
            return
        while traced:
            tid, status = os.waitpid(-1, WALL | os.WNOHANG)
            if tid == 0:
                break
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                traced.discard(tid)
                continue
            if not held and os.WSTOPSIG(status) == signal.SIGTRAP | 0x80 and entered_fsync(tid):
                held.append(tid)
                print("held", flush=True)
                continue
            ptrace(PTRACE_SYSCALL, tid, 0, resume_signal(status))


def leave(traced, held):
    """Detaches from every thread, the held one going on into its fsync."""
    for tid in list(traced):
        try:
            if tid not in held:
                ptrace(PTRACE_INTERRUPT, tid)
                _, status = os.waitpid(tid, WALL)
                if not os.WIFSTOPPED(status):
                    continue
                ptrace(PTRACE_DETACH, tid, 0, resume_signal(status))
            else:
                ptrace(PTRACE_DETACH, tid)
        except (OSError, ChildProcessError):
            pass  # the thread ended meanwhile


def main():
    pid = int(sys.argv[1])
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD, signal.SIGUSR1])
    name = comm(pid, pid)
    traced = set()
    for tid in sorted(int(t) for t in os.listdir("/proc/%d/task" % pid)):
        if comm(pid, tid) == name:
            try:
                ptrace(PTRACE_SEIZE, tid, 0, PTRACE_O_TRACESYSGOOD)
            except PermissionError:
                print("refused", flush=True)  # tracing is not allowed here
                leave(traced, [])
                return
            ptrace(PTRACE_INTERRUPT, tid)
            traced.add(tid)
    print("attached", len(traced), flush=True)
    held = []
    serve(traced, held)
    leave(traced, held)


if __name__ == "__main__":
    main()
