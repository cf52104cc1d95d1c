#include "vyr/engine/linux_platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>  // pidfd_open and pidfd_send_signal
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>

#include "../bytes_util.hpp"
#include "../engine_internal.hpp"
#include "../pymath.hpp"
#include "proc_file_cache.hpp"
#include "proc_text.hpp"
#include "system_error.hpp"
#include "vyr/numfmt.hpp"

namespace vyr::engine {

namespace {

int read_fd(int fd, std::string& out) { return read_whole(fd, out, false, false); }

// Runs `attempt` (0 or an errno); where it found no free descriptor, the
// kept process files are given back and it runs once more. Every open of
// a snapshot and of a list goes through here.
template <typename Attempt>
int with_room(ProcFileCache* files, Attempt&& attempt) {
    if (!files) return attempt();
    return with_descriptor_room(attempt, [files] { files->close_all(); });
}

// openat() for reading, through with_room: the descriptor, or -1 with errno set.
int open_file(ProcFileCache* files, int dir, const char* path) {
    int fd = -1;
    const int rc = with_room(files, [&] {
        fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
        return fd < 0 ? errno : 0;
    });
    errno = rc;
    return fd;
}

// opendir() through with_room: the folder, or null with errno set.
DIR* open_folder(ProcFileCache* files, const std::string& path) {
    DIR* d = nullptr;
    const int rc = with_room(files, [&] {
        d = ::opendir(path.c_str());
        return d ? 0 : errno;
    });
    errno = rc;
    return d;
}

// The files of processes kept open: VYR_PROC_FILES_KEPT when it is a whole
// number (0 keeps none), else the cache's own bound.
std::size_t kept_files_bound() {
    const char* v = std::getenv("VYR_PROC_FILES_KEPT");
    if (v)
        if (const auto n = bytes::digits_value(v)) return static_cast<std::size_t>(*n);
    return ProcFileCache::kDefaultBound;
}


// Swap size and free swap in bytes: the meminfo lines, else (on the running
// system only) the kernel's own figures.
std::pair<long long, long long> swap_sizes(const proc_text::MemInfo& mems, bool running_system) {
    auto t = mems.find("SwapTotal:"), f = mems.find("SwapFree:");
    if (t != mems.end() && f != mems.end()) return {t->second, f->second};
    struct sysinfo si{};
    if (!running_system || ::sysinfo(&si) != 0) throw SystemError(EINVAL, "no swap figures");
    return {static_cast<long long>(si.totalswap) * si.mem_unit, static_cast<long long>(si.freeswap) * si.mem_unit};
}

long pidfd_signal_call(int fd, int sig) {
#ifdef SYS_pidfd_send_signal
    return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
#else
    (void)fd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

void raise_errno(int err, const std::string& path) {
    throw SystemError(err, os_error_text(err) + ": '" + path + "'", path);
}

std::shared_ptr<Platform> make_system_platform() { return std::make_shared<LinuxPlatform>(""); }

LinuxPlatform::LinuxPlatform(std::string root) : root_(std::move(root)) {
    proc_fd_ = ::open((root_ + "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only the kernel's own files give their text afresh at every read of a
    // kept file; a fixture tree's files are read the plain way.
    if (root_.empty() && proc_fd_ >= 0) files_ = std::make_unique<ProcFileCache>(proc_fd_, kept_files_bound());
    clock_ticks_ = sysconf(_SC_CLK_TCK);
    if (clock_ticks_ <= 0) clock_ticks_ = 100;
}

LinuxPlatform::~LinuxPlatform() {
    files_.reset();
    if (proc_fd_ >= 0) ::close(proc_fd_);
}

int LinuxPlatform::read_file(const std::string& path, std::string& out) const {
    const int fd = open_file(files_.get(), AT_FDCWD, (root_ + path).c_str());
    if (fd < 0) return errno;
    const int rc = read_fd(fd, out);
    ::close(fd);
    return rc;
}

std::string LinuxPlatform::read_required(const std::string& path) const {
    std::string data;
    const int rc = read_file(path, data);
    if (rc != 0) raise_errno(rc, root_ + path);
    return data;
}

// --- processors ---------------------------------------------------------

std::optional<long> LinuxPlatform::cpu_count_logical() {
    // What sysconf(_SC_NPROCESSORS_ONLN) reads: the online list, then /proc/stat.
    std::string data;
    if (read_file("/sys/devices/system/cpu/online", data) == 0)
        if (const auto count = proc_text::online_cpu_count(data)) return count;
    if (read_file("/proc/stat", data) == 0)
        if (const long count = proc_text::stat_cpu_lines(data); count > 0) return count;
    if (read_file("/proc/cpuinfo", data) == 0)
        if (const long count = proc_text::cpuinfo_processor_lines(data); count > 0) return count;
    return std::nullopt;
}

std::optional<long> LinuxPlatform::cpu_count_physical() {
    const std::string base = "/sys/devices/system/cpu";
    std::vector<std::string> cpus;
    if (DIR* d = open_folder(files_.get(), root_ + base)) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 3 && n.compare(0, 3, "cpu") == 0 && n[3] >= '0' && n[3] <= '9') cpus.push_back(n);
        }
        ::closedir(d);
    }
    for (const char* file : {"core_cpus_list", "thread_siblings_list"}) {
        std::set<std::string> lists;
        bool any = false;
        for (const auto& cpu : cpus) {
            const std::string path = base + "/" + cpu + "/topology/" + file;
            struct stat st{};
            if (::stat((root_ + path).c_str(), &st) != 0) continue;
            any = true;
            lists.insert(std::string(bytes::strip(read_required(path))));
        }
        if (any) {
            if (!lists.empty()) return static_cast<long>(lists.size());
            break;
        }
    }
    // Sockets times cores from /proc/cpuinfo.
    return proc_text::cpuinfo_physical_cores(read_required("/proc/cpuinfo"));
}

CpuTimesSample LinuxPlatform::cpu_times() {
    const std::string data = read_required("/proc/stat");
    CpuTimesSample sample = proc_text::cpu_times_from_stat(data, static_cast<double>(clock_ticks_));
    try {
        sample.boot_time = proc_text::boot_time_from_stat(data);
    } catch (const SystemError&) {
        // left out: boot_time() reads the file again and reports the failure
    }
    return sample;
}

std::optional<double> LinuxPlatform::cpu_freq_current() {
    const std::string data = read_required("/proc/cpuinfo");
    const std::vector<double> cpuinfo = proc_text::cpuinfo_mhz(data);
    const std::string base = "/sys/devices/system/cpu";
    struct stat st{};
    const bool use_sys = ::stat((root_ + base + "/cpufreq/policy0").c_str(), &st) == 0 ||
                         ::stat((root_ + base + "/cpu0/cpufreq").c_str(), &st) == 0;
    std::vector<double> currents;
    if (use_sys) {
        auto list = [&](const std::string& dir, const std::string& prefix, const std::string& suffix) {
            std::vector<std::pair<long long, std::string>> found;
            if (DIR* d = open_folder(files_.get(), root_ + dir)) {
                while (dirent* e = ::readdir(d)) {
                    const std::string n = e->d_name;
                    if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
                        n[prefix.size()] >= '0' && n[prefix.size()] <= '9') {
                        const std::string path = dir + "/" + n + suffix;
                        if (!suffix.empty() && ::stat((root_ + path).c_str(), &st) != 0) continue;
                        std::size_t k = prefix.size();
                        long long num = 0;
                        while (k < n.size() && n[k] >= '0' && n[k] <= '9')
                            num = py::sat_add(py::sat_mul(num, 10), n[k++] - '0');
                        found.emplace_back(num, path);
                    }
                }
                ::closedir(d);
            }
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::string> out;
            for (auto& f : found) out.push_back(f.second);
            return out;
        };
        auto paths = list(base + "/cpufreq", "policy", "");
        if (paths.empty()) paths = list(base, "cpu", "/cpufreq");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            double curr_khz;
            if (paths.size() == cpuinfo.size()) {
                curr_khz = std::trunc(cpuinfo[i] * 1000);  // int(mhz * 1000)
            } else {
                std::string v;
                if (read_file(paths[i] + "/scaling_cur_freq", v) != 0 &&
                    read_file(paths[i] + "/cpuinfo_cur_freq", v) != 0)
                    throw SystemError(ENOENT, "can't find current frequency file");
                const auto n = bytes::to_int(v);
                if (!n) throw SystemError(EINVAL, "invalid literal for int()");
                curr_khz = static_cast<double>(*n);
            }
            for (const char* f : {"/scaling_max_freq", "/scaling_min_freq"}) {
                std::string v;
                const int e = read_file(paths[i] + f, v);
                if (e != 0) raise_errno(e, root_ + paths[i] + f);
                if (!bytes::to_int(v)) throw SystemError(EINVAL, "invalid literal for int()");
            }
            currents.push_back(curr_khz / 1000);
        }
    } else {
        currents = cpuinfo;
    }
    if (currents.empty()) return std::nullopt;
    if (currents.size() == 1) return currents[0];
    double total = 0.0;
    for (double c : currents) total += c;
    return total / static_cast<double>(currents.size());
}

// --- memory ----------------------------------------------------------------

MemoryFigures LinuxPlatform::memory() {
    const proc_text::MemInfo mems = proc_text::parse_meminfo(read_required("/proc/meminfo"));
    const auto zoneinfo = [&]() -> std::optional<std::string> {
        std::string zone;
        if (read_file("/proc/zoneinfo", zone) != 0) return std::nullopt;
        return zone;
    };
    MemoryFigures m;
    m.ram = proc_text::virtual_memory_from(mems, zoneinfo, sysconf(_SC_PAGESIZE));
    const auto [total, free] = swap_sizes(mems, root_.empty());
    std::string vmstat;
    proc_text::SwapTraffic traffic;
    if (read_file("/proc/vmstat", vmstat) == 0) traffic = proc_text::vmstat_swap_bytes(vmstat);
    m.swap = proc_text::swap_memory_from(total, free, traffic);
    return m;
}

MemoryTotals LinuxPlatform::memory_totals() {
    const proc_text::MemInfo mems = proc_text::parse_meminfo(read_required("/proc/meminfo"));
    const auto ram = mems.find("MemTotal:");
    if (ram == mems.end()) throw SystemError(EINVAL, "missing MemTotal:");
    return {static_cast<std::uint64_t>(ram->second),
            static_cast<std::uint64_t>(swap_sizes(mems, root_.empty()).first)};
}

double LinuxPlatform::boot_time() {
    const std::string data = read_required("/proc/stat");
    if (const auto btime = proc_text::boot_time_from_stat(data)) return *btime;
    throw SystemError(EINVAL, "line 'btime' not found in " + root_ + "/proc/stat");
}

std::optional<LoadAverage> LinuxPlatform::load_average() {
    if (root_.empty()) {
        // The C library's query, as the runtime's os.getloadavg(): the
        // kernel's fixed-point figures in full, not the two decimals of the
        // text file.
        double l[3];
        if (::getloadavg(l, 3) != 3) return std::nullopt;
        return LoadAverage{l[0], l[1], l[2]};
    }
    std::string data;
    if (read_file("/proc/loadavg", data) != 0) return std::nullopt;
    return proc_text::parse_loadavg(data);
}

// --- processes -------------------------------------------------------------

std::vector<long long> LinuxPlatform::pids() {
    std::vector<long long> out;
    DIR* d = open_folder(files_.get(), root_ + "/proc");
    if (!d) raise_errno(errno, root_ + "/proc");
    while (dirent* e = ::readdir(d)) {
        if (const auto v = bytes::digits_value(e->d_name)) out.push_back(*v);
    }
    ::closedir(d);
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());  // /proc lists them in order
    if (files_) files_->keep_only(out);  // the processes that have left
    return out;
}

namespace {

// "<pid>/<name>" into `rel`; false when it does not fit.
bool process_path(long long pid, const char* name, char (&rel)[64]) {
    const auto number = std::to_chars(rel, rel + 24, pid);
    const std::size_t nlen = std::strlen(name);
    if (number.ec != std::errc() || static_cast<std::size_t>(number.ptr - rel) + 1 + nlen + 1 > sizeof rel)
        return false;
    *number.ptr = '/';
    std::memcpy(number.ptr + 1, name, nlen + 1);
    return true;
}

}  // namespace

int LinuxPlatform::read_listed_process_file(long long pid, const char* name, std::string& out) {
    const int slot = files_ ? ProcFileCache::slot_of(name) : -1;
    if (slot < 0) return read_process_file(pid, name, out);
    char rel[64];
    if (!process_path(pid, name, rel)) return ENAMETOOLONG;
    return files_->read(pid, slot, rel, out);
}

int LinuxPlatform::read_process_file(long long pid, const char* name, std::string& out) {
    char rel[64];
    if (!process_path(pid, name, rel)) return ENAMETOOLONG;
    const int fd = proc_fd_ >= 0 ? open_file(files_.get(), proc_fd_, rel)
                                 : open_file(files_.get(), AT_FDCWD, (root_ + "/proc/" + rel).c_str());
    if (fd < 0) return errno;
    const int rc = read_whole(fd, out, true, false);
    ::close(fd);
    return rc;
}

double LinuxPlatform::process_swap_mb(long long pid, std::optional<double> listed_swap_mb) {
    return listed_swap_mb ? *listed_swap_mb : swap_from_status_file(*this, pid);
}

long long LinuxPlatform::process_io_total(long long pid, bool listed, std::string& buffer) {
    return io_total_from_file(*this, pid, listed, buffer);
}

std::string LinuxPlatform::user_name(long long uid) {
    std::lock_guard<std::mutex> lock(users_mutex_);
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    std::string name = numfmt::integer(uid);
    bool found = false;
    if (root_.empty()) {
        struct passwd pw{};
        struct passwd* result = nullptr;
        std::vector<char> buf(16384);
        // The user database is a file too.
        const int rc = with_room(files_.get(), [&] {
            return getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &result);
        });
        if (rc == 0 && result) {
            name = result->pw_name;
            found = true;
        }
    } else {
        std::string data;
        if (read_file("/etc/passwd", data) == 0) {
            for (auto line : bytes::lines(data)) {
                const auto f = bytes::split_on(line, ':');
                if (f.size() >= 3 && bytes::to_int(f[2]) == uid) {
                    name = std::string(f[0]);
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found) unnamed_uids_.insert(uid);
    users_[uid] = name;
    return name;
}

void LinuxPlatform::refresh_user_names() {
    std::array<long long, 7> file{};
    struct stat st{};
    if (::stat((root_ + "/etc/passwd").c_str(), &st) == 0)
        file = {static_cast<long long>(st.st_dev),         static_cast<long long>(st.st_ino),
                static_cast<long long>(st.st_size),        static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                static_cast<long long>(st.st_ctim.tv_nsec)};
    std::lock_guard<std::mutex> lock(users_mutex_);
    if (file != users_file_) {
        users_.clear();
        users_file_ = file;
    } else {
        for (const long long uid : unnamed_uids_) users_.erase(uid);
    }
    unnamed_uids_.clear();
}

long LinuxPlatform::clock_ticks() { return clock_ticks_; }

std::size_t LinuxPlatform::kept_process_files() const { return files_ ? files_->kept() : 0; }

void LinuxPlatform::close_listed_files() {
    if (files_) files_->close_all();
}

// --- signals -----------------------------------------------------------------

int LinuxPlatform::open_pidfd(long long pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));  // close-on-exec
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

ProcessStatus LinuxPlatform::open_process(long long pid, ProcessHandle& handle) {
    handle = ProcessHandle();
    if (!no_process_handles_.load(std::memory_order_relaxed)) {
        const int fd = open_pidfd(pid);
        if (fd >= 0) {
            handle = ProcessHandle(pid, fd);
            return {};
        }
        const int err = errno;
        if (err == EINVAL || err == ENOENT) return open_thread_process(pid, handle);
        if (err != ENOSYS) return ProcessStatus::from_errno(err);
        // The kernel has no process handles: it is asked once, and from then
        // on every process is opened by its pid. (Threads that ask at the
        // same moment may each ask once; all take the same answer.)
        no_process_handles_.store(true, std::memory_order_relaxed);
    }
    // Without process handles the pid itself stands for the process. The
    // checks before a signal then read the process right before it is
    // signalled by number; a pid freed and taken again in the moment between
    // that read and the signal goes unnoticed, a gap only process handles
    // close. A thread's id signals the thread's whole process here too.
    handle = ProcessHandle(pid, -1);
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return {};
    return errno == EPERM ? ProcessStatus{} : ProcessStatus::from_errno(errno);
}

// pidfd_open takes a process's own id (its first thread's) only. For the id
// of another thread it answers EINVAL, or ENOENT on kernels that tell that
// apart from an invalid argument (an id in use by no task is ESRCH on all):
// `tid` is such an id, or one that was freed right after. A thread's id
// stands for the process the thread belongs to, as kill() with it signals
// that whole process, so the handle pins that process: the thread group that
// the thread's status file names, once the thread is found still among its
// tasks (it may have ended, and its id been taken, before the process was
// pinned). The name and start time read for it are the thread's own, from
// the files under its id, as the system library's Process(tid) reads them.
ProcessStatus LinuxPlatform::open_thread_process(long long tid, ProcessHandle& handle) {
    std::string status;
    if (const int rc = read_process_file(tid, "status", status)) return ProcessStatus::from_errno(rc);
    const std::optional<long long> group = status_tgid(status);
    if (!group) return ProcessStatus::from_errno(EINVAL);
    const int fd = open_pidfd(*group);
    if (fd < 0) return ProcessStatus::from_errno(errno);
    ProcessHandle pinned(tid, fd);
    const std::string task = root_ + "/proc/" + numfmt::integer(*group) + "/task/" + numfmt::integer(tid);
    if (::access(task.c_str(), F_OK) != 0) return ProcessStatus::from_errno(errno);
    handle = std::move(pinned);
    return {};
}

ProcessStatus LinuxPlatform::process_alive(const ProcessHandle& handle) {
    return signal_process(handle, 0);
}

ProcessStatus LinuxPlatform::signal_process(const ProcessHandle& handle, int sig) {
    const long rc = handle.native() >= 0 ? pidfd_signal_call(handle.native(), sig)
                                         : ::kill(static_cast<pid_t>(handle.pid()), sig);
    return ProcessStatus::from_errno(rc == 0 ? 0 : errno);
}

void ProcessHandle::close() noexcept {
    if (native_ >= 0) ::close(native_);
    native_ = -1;
}

// --- files and programs ------------------------------------------------------

// The home folder as the runtime finds it (os.path.expanduser("~"), which
// its path objects and so the settings folder take): $HOME when it is set,
// even to nothing, else the user database's entry; without its trailing
// separators, and "/" when nothing is left.
std::string LinuxPlatform::home_dir() {
    std::string home;
    if (const char* h = std::getenv("HOME")) {
        home = h;
    } else {
        struct passwd pw{};
        struct passwd* result = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
            throw SystemError(ENOENT, "Could not determine home directory.");
        home = result->pw_dir;
    }
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

PathState LinuxPlatform::path_state(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return PathState::exists;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == EBADF || err == ELOOP) return PathState::missing;
    return PathState::error;
}

}  // namespace vyr::engine
