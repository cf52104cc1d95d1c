// Ending processes. Real signals go only to children of this test that run
// in a session of their own; the invalid ids are tried on a platform that
// only records what would have been signalled.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "vyr/engine/engine.hpp"
#include "vyr/numfmt.hpp"
#include "vyr/testing/child_process.hpp"

namespace vyr::engine::testing {
namespace {

using numfmt::integer;

// A child in its own session running `program` (found on the search path)
// for 30 seconds at most.
struct Child : vyr::testing::ChildProcess {
    explicit Child(const std::string& program) : ChildProcess(program, "30") {}
};

// The descriptors this process has open.
std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

TEST(Terminate, EndAndKillAChild) {
    LinuxPlatform platform;
    const std::ptrdiff_t descriptors = open_descriptors();
    Child a("sleep");
    auto r = Engine::terminate_process(platform, a.pid(), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "'sleep' (PID " + integer(a.pid()) + ") sonlandırma sinyali gönderildi (SIGTERM).");
    EXPECT_EQ(a.ended_by(), SIGTERM);

    Child b("sleep");
    r = Engine::terminate_process(platform, b.pid(), true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "'sleep' (PID " + integer(b.pid()) + ") zorla kapatıldı (SIGKILL).");
    EXPECT_EQ(b.ended_by(), SIGKILL);
    // The process handles were closed again.
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(Terminate, AHandleClosesItsDescriptorOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[1]);
    {
        ProcessHandle first(42, fds[0]);
        ProcessHandle second(std::move(first));  // the descriptor moves with it
        EXPECT_EQ(first.native(), -1);
        EXPECT_EQ(second.native(), fds[0]);
        EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    }
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Terminate, ExitedProcessAndLongNames) {
    LinuxPlatform platform;
    Child gone("true");
    ASSERT_EQ(gone.ended_by(), -1);
    auto r = Engine::terminate_process(platform, gone.pid(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "PID " + integer(gone.pid()) + " artık çalışmıyor.");

    // A name longer than the kernel keeps comes from the command line.
    TempTree tree;
    tree.symlink("/bin/sleep", "a-long-program-name-here");
    Child longer(tree.path("a-long-program-name-here"));
    r = Engine::terminate_process(platform, longer.pid(), false, std::string("a-long-program-name-here"));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message.substr(0, 27), "'a-long-program-name-here' ");
    EXPECT_EQ(longer.ended_by(), SIGTERM);
}

TEST(Terminate, AnotherProgramAtTheConfirmedPidIsNotSignalled) {
    LinuxPlatform platform;
    Child c("sleep");
    for (const ExpectedName& other : {ExpectedName(std::string("firefox")), ExpectedName::no_process()}) {
        const auto r = Engine::terminate_process(platform, c.pid(), true, other);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "PID " + integer(c.pid()) + " artık çalışmıyor.");
        EXPECT_TRUE(c.running());
    }
}

// A thread of this process that blocks SIGUSR1 and waits until it is
// destroyed.
class WaitingThread {
public:
    WaitingThread() {
        std::promise<pid_t> started;
        std::future<pid_t> tid = started.get_future();
        thread_ = std::thread([this, &started] {
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
            started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
            release_.get_future().wait();
        });
        tid_ = tid.get();
    }
    ~WaitingThread() {
        release_.set_value();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

private:
    std::promise<void> release_;
    std::thread thread_;
    pid_t tid_ = 0;
};

std::atomic<int> usr1_caught{0};
extern "C" void catch_usr1(int) { usr1_caught.fetch_add(1); }

// Whether `ready` comes true within a limit far above what a busy machine takes.
bool comes_true(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Answers the id of a thread as older kernels do: EINVAL, where newer ones
// answer ENOENT.
class OlderKernelPlatform : public LinuxPlatform {
public:
    int open_pidfd(long long pid) override {
        const int fd = LinuxPlatform::open_pidfd(pid);
        if (fd < 0 && errno == ENOENT) errno = EINVAL;
        return fd;
    }
};

// Opening the ids a termination meets on the running system: a thread's id
// stands for the thread's whole process, pinned by a process handle, and
// leaves the handles in use for the ids after it.
TEST(Terminate, ProcessHandlesOfAThreadARunningProcessAndAGonePid) {
    struct sigaction caught {}, before {};
    caught.sa_handler = catch_usr1;
    sigemptyset(&caught.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &caught, &before), 0);
    LinuxPlatform this_kernel;
    OlderKernelPlatform older_kernel;
    for (LinuxPlatform* platform : {&this_kernel, static_cast<LinuxPlatform*>(&older_kernel)}) {
        const std::string kernel = platform == &this_kernel ? "this kernel: " : "an older kernel: ";
        WaitingThread thread;
        Child running("sleep");
        Child gone("true");
        ASSERT_EQ(gone.ended_by(), -1);
        usr1_caught = 0;
        struct Case {
            const char* what;
            long long id;
            ProcessError error;
            int sig;                     // sent through the handle when it opened
            std::function<bool()> took;  // whether the process took the signal
        } cases[] = {
            // the thread blocks SIGUSR1: another thread of the process takes it
            {"a thread of this process", thread.tid(), ProcessError::none, SIGUSR1,
             [] { return usr1_caught.load() > 0; }},
            {"a running process", running.pid(), ProcessError::none, SIGTERM,
             [&] { return running.ended_by() == SIGTERM; }},
            {"a pid whose process has ended", gone.pid(), ProcessError::gone, 0, nullptr},
        };
        for (const Case& c : cases) {
            const std::string what = kernel + c.what;
            ProcessHandle handle;
            const ProcessStatus status = platform->open_process(c.id, handle);
            EXPECT_EQ(status.error, c.error) << what;
            EXPECT_EQ(handle.native() >= 0, status.ok()) << what << ": a process handle";
            if (!status.ok()) continue;
            EXPECT_EQ(handle.pid(), c.id) << what;
            EXPECT_TRUE(platform->process_alive(handle).ok()) << what;
            EXPECT_TRUE(platform->signal_process(handle, c.sig).ok()) << what;
            EXPECT_TRUE(comes_true(c.took)) << what;
        }
    }
    sigaction(SIGUSR1, &before, nullptr);
}

// A kernel without process handles, counting how often it was asked for one.
class NoHandlesPlatform : public LinuxPlatform {
public:
    int open_pidfd(long long) override {
        ++asked;
        errno = ENOSYS;
        return -1;
    }
    std::atomic<int> asked{0};
};

TEST(Terminate, AKernelWithoutProcessHandlesIsAskedOnce) {
    NoHandlesPlatform platform;
    WaitingThread thread;
    Child running("sleep");
    Child gone("true");
    ASSERT_EQ(gone.ended_by(), -1);
    for (int round = 0; round < 2; ++round) {
        for (const long long id : {static_cast<long long>(running.pid()), static_cast<long long>(thread.tid())}) {
            ProcessHandle handle;
            EXPECT_TRUE(platform.open_process(id, handle).ok()) << id;
            EXPECT_EQ(handle.native(), -1) << id << ": opened by its id";
        }
        ProcessHandle handle;
        EXPECT_EQ(platform.open_process(gone.pid(), handle).error, ProcessError::gone);
    }
    const auto r = Engine::terminate_process(platform, running.pid(), false);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(running.ended_by(), SIGTERM);
    EXPECT_EQ(platform.asked.load(), 1);
}

// Records signals instead of sending them; every process "exists".
class RecordingPlatform : public LinuxPlatform {
public:
    explicit RecordingPlatform(const std::string& root) : LinuxPlatform(root) {}
    ProcessStatus open_process(long long pid, ProcessHandle& handle) override {
        opened.push_back(pid);
        handle = ProcessHandle(pid, -1);
        return {};
    }
    ProcessStatus process_alive(const ProcessHandle&) override { return ProcessStatus::from_errno(alive_error); }
    ProcessStatus signal_process(const ProcessHandle& handle, int sig) override {
        signalled.emplace_back(handle.pid(), sig);
        return ProcessStatus::from_errno(signal_error);
    }
    std::vector<long long> opened;
    std::vector<std::pair<long long, int>> signalled;
    int alive_error = 0;
    int signal_error = 0;
};

TEST(Terminate, IdsNoProcessCanHaveAreAnsweredBeforeAnySignal) {
    TempTree tree;
    RecordingPlatform platform(tree.root());
    const std::string invalid = "Hata: pid must be a positive integer (got ";
    struct Case {
        long long pid;
        std::string text;  // as the caller wrote it; "" for the decimal
        std::string message;
    } cases[] = {
        // 0 and below address process groups: never signalled; no process has
        // the id 0, and a negative one is no id
        {0, "", "PID 0 artık çalışmıyor."},
        {-1, "", invalid + "-1)"},
        {-4242, "", invalid + "-4242)"},
        {LLONG_MIN, "-1180591620717411303424", invalid + "-1180591620717411303424)"},
        // beyond the kernel's range: no such process, written as given
        {2147483648LL, "", "PID 2147483648 artık çalışmıyor."},
        {1LL << 40, "", "PID 1099511627776 artık çalışmıyor."},
        {LLONG_MAX, "1180591620717411303424", "PID 1180591620717411303424 artık çalışmıyor."},
    };
    for (const auto& c : cases) {
        for (bool force : {false, true}) {
            const auto r = Engine::terminate_process(platform, c.pid, force, std::nullopt, c.text);
            EXPECT_FALSE(r.ok) << c.pid;
            EXPECT_EQ(r.message, c.message);
        }
    }
    EXPECT_TRUE(platform.opened.empty());
    EXPECT_TRUE(platform.signalled.empty());
}

TEST(Terminate, ErrorMessages) {
    TempTree tree;
    tree.write("proc/77/stat", stat_line(77, "daemon", 'S', 0, 0, 1));
    struct Case {
        int alive_error, signal_error;
        ProcessError error;
        std::string message;
    } cases[] = {
        {0, EPERM, ProcessError::denied, "PID 77 sistem/root yetkisi gerektiriyor (İzin Reddedildi)."},
        {0, EACCES, ProcessError::denied, "PID 77 sistem/root yetkisi gerektiriyor (İzin Reddedildi)."},
        {EPERM, 0, ProcessError::denied, "PID 77 sistem/root yetkisi gerektiriyor (İzin Reddedildi)."},
        {0, ESRCH, ProcessError::gone, "PID 77 artık çalışmıyor."},
        {ESRCH, 0, ProcessError::gone, "PID 77 artık çalışmıyor."},  // the process ended after its name was read
        {0, EINVAL, ProcessError::invalid, "Hata: [Errno 22] Invalid argument"},
        {0, EIO, ProcessError::other, "Hata: [Errno 5] Input/output error"},
        {0, 0, ProcessError::none, "'daemon' (PID 77) sonlandırma sinyali gönderildi (SIGTERM)."},
    };
    for (const auto& c : cases) {
        RecordingPlatform platform(tree.root());
        platform.alive_error = c.alive_error;
        platform.signal_error = c.signal_error;
        const auto r = Engine::terminate_process(platform, 77, false);
        EXPECT_EQ(r.ok, c.error == ProcessError::none) << c.message;
        EXPECT_EQ(r.error, c.error) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(platform.signalled.size(), c.alive_error ? 0u : 1u) << c.message;
    }
    // No such process file: nothing is signalled.
    RecordingPlatform platform(tree.root());
    const auto r = Engine::terminate_process(platform, 78, true);
    EXPECT_EQ(r.message, "PID 78 artık çalışmıyor.");
    EXPECT_EQ(r.error, ProcessError::gone);
    EXPECT_TRUE(platform.signalled.empty());
}

// A termination that names the process it expects ends a process at a pid
// that a list saw only while the pid holds the process the kept lists saw:
// the one started at the same time, and no other between.
TEST(Terminate, AListedPidEndsOnlyTheProcessTheListSaw) {
    constexpr long long kPid = 77;
    static_assert(ListedStarts::kListsKept == 3, "the cases count three kept lists");
    struct Case {
        const char* what;
        std::vector<long long> listed;  // the start time each list saw at the pid, oldest first; 0: none
        long long start_now;
        std::string name_now;
        ExpectedName expected;
        bool ended;
    } cases[] = {
        {"the listed process", {100}, 100, "sleep", std::string("sleep"), true},
        {"a newer process of the same name", {100}, 250, "sleep", std::string("sleep"), false},
        {"a newer one once a list no longer saw the pid", {100, 0}, 250, "sleep", std::string("sleep"), false},
        {"a newer process of another name", {100}, 250, "firefox", std::string("sleep"), false},
        {"a pid no list saw", {}, 250, "sleep", std::string("sleep"), true},
        {"no name expected: whichever process runs there", {100}, 250, "sleep", std::nullopt, true},
        // the row may stand for either process while a kept list saw each
        {"a newer process that a later list saw", {100, 250}, 250, "sleep", std::string("sleep"), false},
        {"the older one, after a list saw a newer one", {100, 250}, 100, "sleep", std::string("sleep"), false},
        {"the newer process once the kept lists saw it alone", {100, 250, 250, 250}, 250, "sleep",
         std::string("sleep"), true},
        {"the listed process, seen by every list", {100, 100, 100, 100}, 100, "sleep", std::string("sleep"), true},
        // a pid that a list saw and the kept lists no longer hold: its start
        // time was let go, and no process there is ended by its name alone
        {"a newer one once the kept lists no longer hold the pid", {100, 0, 0, 0}, 250, "sleep",
         std::string("sleep"), false},
    };
    for (const Case& c : cases) {
        TempTree tree;
        write_machine(tree);
        write_process(tree, {88, "other", {"other"}});  // every list sees some process
        auto platform = std::make_shared<RecordingPlatform>(tree.root());
        EngineOptions options;
        options.start_folder_scan = false;
        Engine engine(platform, std::make_shared<ManualClock>(), options);
        for (const long long start : c.listed) {
            if (start) {
                FakeProcess listed{kPid, "sleep", {"sleep", "60"}};
                listed.start = start;
                write_process(tree, listed);
            } else {
                tree.remove("proc/" + integer(kPid));
            }
            engine.collect_processes("workload", SearchQuery(), false, 100);
        }
        FakeProcess now{kPid, c.name_now, {c.name_now, "60"}};
        now.start = c.start_now;
        write_process(tree, now);

        const auto r = Engine::terminate_process(*platform, kPid, false, c.expected);
        EXPECT_EQ(r.ok, c.ended) << c.what;
        EXPECT_EQ(r.message, c.ended ? "'" + c.name_now + "' (PID 77) sonlandırma sinyali gönderildi (SIGTERM)."
                                     : std::string("PID 77 artık çalışmıyor."))
            << c.what;
        EXPECT_EQ(platform->signalled.size(), c.ended ? 1u : 0u) << c.what;
    }
}

// Under churn, the table keeps the start times of what the kept lists saw
// and no more, and checks every pid of those lists against them.
TEST(ListedStarts, KeepsWhatTheLastListsSaw) {
    constexpr long long kLasting = 50, kShort = 20, kLists = 2000;
    const auto start_of = [](long long pid) { return static_cast<unsigned long long>(pid) * 7; };
    ListedStarts starts;
    // Every list sees the same lasting processes and short ones of its own,
    // gone by the next list.
    std::vector<std::vector<long long>> shorts;
    long long next = kLasting + 1;
    for (long long n = 0; n < kLists; ++n) {
        std::vector<std::pair<long long, unsigned long long>> listed;
        for (long long pid = 1; pid <= kLasting; ++pid) listed.emplace_back(pid, start_of(pid));
        shorts.emplace_back();
        for (long long k = 0; k < kShort; ++k, ++next) {
            listed.emplace_back(next, start_of(next));
            shorts.back().push_back(next);
        }
        starts.record(listed);
        ASSERT_LE(starts.size(), kLasting + ListedStarts::kListsKept * kShort) << "after list " << n;
    }
    const auto known = [&](long long pid, unsigned long long start) {
        const ListedStart seen = starts.lookup(pid);
        return seen.kind == ListedStart::known && seen.start == start;
    };
    EXPECT_TRUE(known(1, start_of(1)));
    // The pids of the kept lists, the short ones gone since included.
    for (std::size_t back = 1; back <= ListedStarts::kListsKept; ++back)
        for (const long long pid : shorts[shorts.size() - back]) EXPECT_TRUE(known(pid, start_of(pid))) << pid;
    // Older ones are let go: refused, never taken for pids no list saw.
    for (const long long pid : shorts[shorts.size() - ListedStarts::kListsKept - 1])
        EXPECT_EQ(starts.lookup(pid).kind, ListedStart::unsure) << pid;
    EXPECT_EQ(starts.lookup(shorts[0][0]).kind, ListedStart::unsure);
    EXPECT_EQ(starts.lookup(next).kind, ListedStart::unseen);

    // A pid taken by a new process: unsure while a kept list saw the old
    // one, then checked against the new one's start time.
    const long long reused = shorts.back()[0];
    for (std::uint64_t n = 0; n < ListedStarts::kListsKept; ++n) {
        starts.record({{reused, 5}});
        EXPECT_EQ(starts.lookup(reused).kind, n + 1 < ListedStarts::kListsKept ? ListedStart::unsure
                                                                                : ListedStart::known)
            << n;
    }
    EXPECT_TRUE(known(reused, 5));
    // A pid let go and listed again is checked against its new start time.
    const long long again = shorts[0][0];
    starts.record({{again, 9}});
    EXPECT_TRUE(known(again, 9));
    EXPECT_LE(starts.size(), 1 + ListedStarts::kListsKept);
}

}  // namespace
}  // namespace vyr::engine::testing
