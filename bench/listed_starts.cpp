// What the start times that the engine keeps for ending listed processes
// cost in memory under churn: many short processes come and go while
// process lists are made, as the telemetry worker makes them (one list a
// cycle, 75 rows), and the engine's memory is measured before and after.
// A control runs the same churn with no list made. Each of the two runs in
// a process of its own, started before any engine is made.
//
//   listed_starts_bench [PROCESSES [ALIVE]]   default 80 000 processes, 200 alive at a time
//
// Every short process lives for two lists: each step starts ALIVE/2 new
// ones, makes a list and ends the ALIVE/2 oldest. Printed for each run: the
// lists made, the start times kept (pids in the table), and the growth of
// the heap in use (malloc's own count, mallinfo2) and of the resident set
// (VmRSS) from just before the churn to its end.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>

#include "vyr/engine/engine.hpp"
#include "vyr/numfmt.hpp"

namespace {

using vyr::numfmt::fixed;

// Bytes of heap in use: small blocks and those mapped on their own.
double heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// The resident set in bytes, from the "VmRSS:" line (kB).
double resident() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) * 1024.0;
    return 0.0;
}

std::string mb(double bytes) { return fixed(bytes / 1048576.0, 2) + " MB"; }

// A short process: it waits to be killed, and dies with this program.
pid_t start_short() {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (;;) pause();
    }
    return pid;
}

void end_short(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// One run: the churn of `processes` short processes, `alive` at a time,
// with a list after each step when `lists` is true.
int run(long processes, long alive, bool lists) {
    vyr::engine::EngineOptions options;
    options.start_folder_scan = false;
    vyr::engine::Engine engine(vyr::engine::make_system_platform(), vyr::engine::system_clock(), options);
    auto list = [&] { engine.collect_processes("workload", {}, false, 75); };
    // Both runs start alike: three lists fill the engine's records and open
    // the kept process files.
    for (int i = 0; i < 3; ++i) list();
    const double heap0 = heap_in_use(), rss0 = resident();

    const long batch = alive / 2 > 0 ? alive / 2 : 1;
    std::deque<pid_t> running;
    long started = 0, made = 0;
    while (started < processes || !running.empty()) {
        for (long i = 0; i < batch && started < processes; ++i, ++started) {
            const pid_t pid = start_short();
            if (pid < 0) {
                std::perror("fork");
                return 1;
            }
            running.push_back(pid);
        }
        if (lists) {
            list();
            ++made;
        }
        if (static_cast<long>(running.size()) > batch || started == processes) {
            const long n = started == processes ? static_cast<long>(running.size()) : batch;
            for (long i = 0; i < n; ++i) {
                end_short(running.front());
                running.pop_front();
            }
        }
    }
    const double heap1 = heap_in_use(), rss1 = resident();
    std::printf("%-8s  %6ld  %16zu  %11s  %15s\n", lists ? "lists" : "no lists", made,
                engine.platform().listed_starts().size(), mb(heap1 - heap0).c_str(), mb(rss1 - rss0).c_str());
    return 0;
}

// Runs `run` in a child process of its own; its exit status.
int in_child(long processes, long alive, bool lists) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = run(processes, alive, lists);
        std::fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const long processes = argc > 1 ? std::atol(argv[1]) : 80000;
    const long alive = argc > 2 ? std::atol(argv[2]) : 200;
    if (processes <= 0 || alive <= 0) {
        std::fprintf(stderr, "usage: listed_starts_bench [PROCESSES [ALIVE]]\n");
        return 2;
    }
    std::string pid_max;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    std::printf("%ld short processes, %ld alive at a time; pid_max %s\n", processes, alive, pid_max.c_str());
    std::printf("run        lists  start times kept  heap growth  resident growth\n");
    if (in_child(processes, alive, false) != 0) return 1;
    return in_child(processes, alive, true);
}
