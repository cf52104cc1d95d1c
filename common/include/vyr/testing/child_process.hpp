// For tests only: a child process that a test may signal for real. It runs
// in a session of its own, with HOME, TMPDIR and XDG_RUNTIME_DIR in a folder
// of its own, and is killed and reaped at the end if it still runs.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace vyr::testing {

class ChildProcess {
public:
    // Starts `program` (looked up on the search path unless it is a path)
    // with the one argument `arg`, and waits until it runs or has ended.
    // With a `name`, the program (a path then) runs under that name: it is
    // started through a link of that name in the child's folder.
    ChildProcess(const std::string& program, const std::string& arg, const std::string& name = {}) {
        std::string dir = (std::filesystem::temp_directory_path() / "vyr-child-XXXXXX").string();
        if (!mkdtemp(dir.data())) return;
        dir_ = dir;
        std::string run = program;
        if (!name.empty()) {
            link_ = dir_ + "/" + name;
            if (::symlink(program.c_str(), link_.c_str()) != 0) return;
            run = link_;
        }
        const std::string home = "HOME=" + dir_, tmp = "TMPDIR=" + dir_, runtime = "XDG_RUNTIME_DIR=" + dir_;
        char* argv[] = {const_cast<char*>(run.c_str()), const_cast<char*>(arg.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(tmp.c_str()),
                        const_cast<char*>(runtime.c_str()), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawnp(&pid_, run.c_str(), nullptr, &attr, argv, envp) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        if (pid_ <= 0) return;
        // Until its exec the child has the name of the test. The kernel shows
        // the new name in the stat file a moment before the new command line:
        // the child runs its program once both are there.
        const std::string base = run.substr(run.rfind('/') + 1);
        const std::string command_line = run + '\0' + arg + '\0';
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            const State state = state_now(base.substr(0, 15), command_line);
            started_ = state == State::runs;
            if (state != State::starting || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!link_.empty()) ::unlink(link_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child ran its program when the constructor returned (not
    // when it had ended first, or failed to start).
    bool started() const { return started_; }
    // The signal that ended the child, -1 when it exited, 0 when it still
    // runs after a limit far above what a busy machine takes.
    int ended_by() {
        if (pid_ <= 0) return 0;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }
    // Whether the child still runs (an ended child is reaped here).
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        const pid_t w = waitpid(pid_, nullptr, WNOHANG);
        if (w == pid_) reaped_ = true;
        return w == 0;
    }

private:
    static constexpr std::chrono::seconds kLimit{60};
    enum class State { starting, runs, ended };

    // Whether the stat file shows the kernel's name `comm` and the command
    // line is `command_line`, or the child has ended (an ended child keeps
    // no command line).
    State state_now(const std::string& comm, const std::string& command_line) const {
        const std::string stat = read_proc("stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return State::starting;
        if (stat.compare(close, 3, ") Z") == 0) return State::ended;
        if (stat.compare(open + 1, close - open - 1, comm) != 0) return State::starting;
        return read_proc("cmdline") == command_line ? State::runs : State::starting;
    }
    std::string read_proc(const char* file) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string dir_, link_;
    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
};

}  // namespace vyr::testing
