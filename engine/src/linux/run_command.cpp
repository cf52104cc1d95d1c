// The Linux platform's runner of an outside program (the folder scan's du):
// fork and exec with nothing of this program's state passed on but what the
// child needs, its output read until it ends or its time runs out, and the
// child always ended and reaped before run_command returns.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proc_file_cache.hpp"
#include "vyr/engine/linux_platform.hpp"

extern char** environ;

namespace vyr::engine {

namespace {

// The paths run_command tries for `program`, in the order execvp tries them.
std::vector<std::string> program_paths(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
        const std::size_t colon = dirs.find(':', from);
        const std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return out;
}

// What the child of run_command is given, all made before the fork: the
// child calls only async-signal-safe functions.
struct ChildPlan {
    std::vector<std::string> paths;
    std::vector<char*> args;
    int out = -1;     // the pipe's writing end: standard output
    int report = -1;  // close-on-exec: the errno of a failed start
    // Where the child cannot read the size of its descriptor table, it
    // closes the numbers below this one: the soft limit, or 65536 where that
    // is unbounded or unknown (a descriptor lies above the soft limit only
    // where the limit was lowered after it was opened).
    int descriptor_end = 65536;
    bool set_limit = false;
    rlimit limit{};
    pid_t parent = 0;  // this program, as the child's parent
};

// Moves a descriptor of the child above the standard three.
int above_stdio(int fd, int flags) {
    if (fd > 2) return fd;
    return ::fcntl(fd, flags & O_CLOEXEC ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
}

// The size of the child's descriptor table (FDSize in /proc/self/status),
// which every open descriptor lies below; `fallback` where it cannot be
// read. Between fork and exec: only open, read, close and memcmp.
int descriptor_table_size(int fallback) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fallback;
    char buf[4096];  // the line comes early in the file
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    constexpr char kKey[] = "\nFDSize:";
    constexpr std::size_t kLen = sizeof kKey - 1;
    for (std::size_t i = 0; i + kLen <= got; ++i) {
        if (std::memcmp(buf + i, kKey, kLen) != 0) continue;
        std::size_t k = i + kLen;
        while (k < got && (buf[k] == ' ' || buf[k] == '\t')) ++k;
        long long size = -1;
        for (; k < got && buf[k] >= '0' && buf[k] <= '9'; ++k)
            size = std::min<long long>(std::max(size, 0LL) * 10 + (buf[k] - '0'), INT_MAX);
        return size >= 0 ? static_cast<int>(size) : fallback;
    }
    return fallback;
}

[[noreturn]] void child_fail(int report) {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    _exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    // The child ends with this program, however the program ends: the
    // kernel kills it when the thread that started it ends. That thread
    // waits for the child's end before it goes on (run_command reaps its
    // child on every path out), so only the end of the program can end the
    // thread first. A program that ended before the request was made has
    // left the child to another parent already: the child stops here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan.report);
    if (::getppid() != plan.parent) _exit(127);
    int report = above_stdio(plan.report, O_CLOEXEC);
    if (report < 0) _exit(127);
    const int out = above_stdio(plan.out, 0);
    const int in_null = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC), O_CLOEXEC);
    const int err_null = above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC), O_CLOEXEC);
    if (out < 0 || in_null < 0 || err_null < 0 || ::dup2(in_null, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err_null, 2) < 0)
        child_fail(report);
    // Whatever else is open in this program stays out of the child.
    if (report != 3) {
        if (::dup3(report, 3, O_CLOEXEC) < 0) child_fail(report);
        report = 3;
    }
    if (::close_range(4, ~0U, 0) != 0) {
        const int end = descriptor_table_size(plan.descriptor_end);
        for (int fd = 4; fd < end; ++fd) ::close(fd);
    }
    if (plan.set_limit && ::setrlimit(RLIMIT_NOFILE, &plan.limit) != 0) child_fail(report);
    // Default handling for every signal this program catches, and for the
    // two the runtime ignores; then the empty mask.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa{};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        const bool caught = (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
        if (!caught && sig != SIGPIPE && sig != SIGXFSZ) continue;
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int last = ENOENT;
    bool denied = false;
    for (const std::string& path : plan.paths) {
        ::execve(path.c_str(), plan.args.data(), environ);
        last = errno;
        if (last == EACCES) denied = true;
        else if (last != ENOENT && last != ENOTDIR) break;
    }
    errno = denied && (last == ENOENT || last == ENOTDIR) ? EACCES : last;
    child_fail(report);
}

// Starts the child of `plan`; 0 with its pid, or the errno of the failure
// (the start failed: nothing is left running).
int start_child(ChildPlan& plan, pid_t& child) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    plan.report = report[1];
    plan.parent = ::getpid();
    // No handler of this program runs in the child before it takes the
    // default handling.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    child = ::fork();
    if (child == 0) run_child(plan);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return fork_error;
    }
    int err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return err != 0 ? err : ECHILD;
    }
    return 0;
}

// A started child and the reading end of its output. However run_command
// leaves, even by an error, the child has ended and is reaped by then: the
// thread that started it always outlives it (see run_child).
class RunningChild {
public:
    RunningChild(pid_t pid, int out) : pid_(pid), out_(out) {}
    ~RunningChild() {
        close_out();
        stop();
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    int out() const { return out_; }
    void close_out() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    // Whether the child has ended (and is reaped), without waiting.
    bool reap() {
        if (!reaped_) {
            const pid_t w = ::waitpid(pid_, nullptr, WNOHANG);
            reaped_ = w == pid_ || (w < 0 && errno != EINTR);
        }
        return reaped_;
    }
    // Kills the child unless it was reaped, and waits for its end.
    void stop() {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

private:
    pid_t pid_;
    int out_;
    bool reaped_ = false;
};

}  // namespace

CommandResult LinuxPlatform::run_command(const std::vector<std::string>& argv, double timeout_s) {
    CommandResult result;
    if (argv.empty()) return result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;

    ChildPlan plan;
    plan.paths = program_paths(argv[0]);
    for (const auto& a : argv) plan.args.push_back(const_cast<char*>(a.c_str()));
    plan.args.push_back(nullptr);
    plan.out = fds[1];
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        if (lim.rlim_cur != RLIM_INFINITY)
            plan.descriptor_end = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, INT_MAX));
        if (const auto soft = ProcFileCache::child_soft_limit()) {
            plan.limit = {*soft, lim.rlim_max};
            plan.set_limit = true;
        }
    }
    pid_t pid = -1;
    const int rc = start_child(plan, pid);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        result.status = (rc == ENOENT || rc == EACCES || rc == ENOTDIR) ? CommandResult::not_found
                                                                         : CommandResult::failed;
        return result;
    }
    RunningChild child(pid, fds[0]);

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    bool timed_out = false;
    bool eof = false;
    char buf[4096];
    while (!eof) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{child.out(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        const ssize_t got = ::read(child.out(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (got == 0) eof = true;
        else result.out.append(buf, static_cast<std::size_t>(got));
    }
    child.close_out();
    while (!timed_out && !child.reap()) {
        if (clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.stop();
    result.status = timed_out ? CommandResult::timed_out : (eof ? CommandResult::ok : CommandResult::failed);
    return result;
}

}  // namespace vyr::engine
