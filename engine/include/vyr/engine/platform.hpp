// What the engine reads from the operating system, with the meaning the
// classic Python system-information library gives each figure. One neutral
// interface; the Linux implementation reads /proc and /sys below a root path
// that tests point at a fixture tree. Where the systems take different steps
// (the primary disk's first choice, the swap and I/O of one process), the
// interface has one call for the step and each implementation takes its own
// system's: the engine never asks which system it runs on.
#pragma once

#include <bitset>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vyr::engine {

// A failed system read that the engine does not guard (it ends a snapshot).
class SystemError : public std::runtime_error {
public:
    SystemError(int err, const std::string& what, std::string filename = {})
        : std::runtime_error(what), err_(err), filename_(std::move(filename)) {}
    int error_number() const { return err_; }
    const std::string& filename() const { return filename_; }

private:
    int err_;
    std::string filename_;
};

// Whether a failed call wanted a descriptor that was not to be had: none
// free below this program's limit (EMFILE) or in the whole system (ENFILE).
inline bool out_of_descriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// Processor times in seconds, in the order of the kernel's fields (user,
// nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice; older
// kernels give fewer).
using CpuTimes = std::vector<double>;

struct CpuTimesSample {
    CpuTimes total;
    std::vector<CpuTimes> per_cpu;
    // The boot time where the same reading gives it (seconds since the epoch).
    std::optional<double> boot_time;
};

struct VirtualMemory {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    double percent = 0.0;
    std::optional<std::uint64_t> cached;   // absent where the system has none
    std::optional<std::uint64_t> buffers;
};

struct SwapMemory {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    double percent = 0.0;
    std::optional<std::uint64_t> sin;      // bytes swapped in since boot
    std::optional<std::uint64_t> sout;
};

// Memory and swap from one reading of the memory figures.
struct MemoryFigures {
    VirtualMemory ram;
    SwapMemory swap;
};

// Physical memory and swap space in bytes.
struct MemoryTotals {
    std::uint64_t ram = 0;
    std::uint64_t swap = 0;
};

struct DiskUsage {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    double percent = 0.0;
};

struct Partition {
    std::string device;
    std::string mountpoint;
    std::string fstype;
};

struct IoTotals {
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
};

struct LoadAverage {
    double one = 0.0, five = 0.0, fifteen = 0.0;
};

enum class PathState { exists, missing, error };

// How a call on a process failed, from the system's error number: the process
// is gone (no such process), the caller lacks the right (permission denied),
// the request was refused as malformed (invalid argument), or anything else.
enum class ProcessError { none, gone, denied, invalid, other };

struct ProcessStatus {
    ProcessError error = ProcessError::none;
    int error_number = 0;  // the system's code, for the text of the failure

    bool ok() const { return error == ProcessError::none; }
    static ProcessStatus from_errno(int err);  // 0 is success
};

// An open process. Where the system has process handles it pins the process
// (for a thread's id, the thread's process), so a pid that was reused
// meanwhile is never hit; it closes itself.
class ProcessHandle {
public:
    ProcessHandle() = default;
    // Takes over `native` (a pidfd; -1 when the pid itself is used).
    ProcessHandle(long long pid, int native) noexcept : pid_(pid), native_(native) {}
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    long long pid() const { return pid_; }
    int native() const { return native_; }

private:
    void close() noexcept;  // defined by the platform layer the build picks

    long long pid_ = 0;
    int native_ = -1;
};

// What the kept process lists tell of one pid (see ListedStarts).
struct ListedStart {
    enum Kind {
        unseen,  // no list has seen the pid
        known,   // the kept lists saw one process there, started at `start`
        unsure,  // a list saw the pid, but the kept lists cannot vouch for one
                 // process there: they saw two, or its start time was let go
    };
    Kind kind = unseen;
    unsigned long long start = 0;  // clock ticks after boot; for `known`
};

// The start times (clock ticks after boot) of the processes that the last
// process lists saw, by pid, so that ending a process that a list showed
// ends that process and not a newer one that took its pid.
//
// How many lists are kept: the row that the user acts on is one of the list
// that the inspector shows. The telemetry worker hands each list to the GUI
// thread through its queue, and the GUI thread takes it within one cycle of
// the worker (800 ms at the least), so when the user asks to end a row, the
// worker may have made one list that the inspector has not shown yet; and
// one more may be under way, begun before the question stopped the lists.
// No list begins while the question is open, and the process is ended before
// it closes. The shown list is therefore at most the third newest: the last
// kListsKept lists are kept, every pid they saw, and nothing older. What the
// table holds is so bounded by what those lists saw, however many processes
// came and went before them. The lists of every engine on the platform count.
//
// A pid that the kept lists saw held by one process is checked against that
// process's start time. Where they saw two processes at one pid, a row of
// theirs cannot say which it stands for, and the pid is unsure; so is a pid
// that an older list saw and the kept lists no longer hold: its start time
// is gone, and refusing it is the safe answer. Only a pid that no list ever
// saw is unseen. The pids let go are kept as one bit each, in blocks of
// kBlockPids, so that memory too is bounded by the range of pids.
// Safe across threads: lists and terminations run on different threads.
class ListedStarts {
public:
    static constexpr std::uint64_t kListsKept = 3;

    // Takes the pids and start times of one list.
    void record(const std::vector<std::pair<long long, unsigned long long>>& listed);
    // What the kept lists tell of `pid`.
    ListedStart lookup(long long pid) const;
    // The pids whose start times are kept.
    std::size_t size() const;

private:
    struct Seen {
        unsigned long long start = 0;  // of the process the newest list saw there
        std::uint64_t list = 0;        // the number of the newest list that saw the pid
        std::uint64_t other = 0;       // the newest list that saw another process there; 0: none
    };
    // The pids whose start times were let go, one bit each.
    class LetGo {
    public:
        void set(long long pid, bool on);
        bool has(long long pid) const;

    private:
        static constexpr unsigned long long kBlockPids = 4096;
        std::unordered_map<unsigned long long, std::bitset<kBlockPids>> blocks_;
    };
    // The number of the oldest list kept.
    std::uint64_t oldest_kept() const { return lists_ >= kListsKept ? lists_ - kListsKept + 1 : 1; }

    mutable std::mutex mutex_;  // the members below
    std::unordered_map<long long, Seen> seen_;
    LetGo let_go_;
    std::uint64_t lists_ = 0;
};

struct CommandResult {
    enum Status { ok, timed_out, not_found, failed };
    Status status = failed;
    std::string out;  // standard output
};

class Platform {
public:
    virtual ~Platform() = default;

    // --- the machine
    virtual std::optional<long> cpu_count_logical() = 0;
    virtual std::optional<long> cpu_count_physical() = 0;
    virtual CpuTimesSample cpu_times() = 0;
    virtual std::optional<double> cpu_freq_current() = 0;  // MHz
    virtual MemoryFigures memory() = 0;
    // The sizes alone (for the shares of the process list), read more cheaply.
    virtual MemoryTotals memory_totals() = 0;
    virtual DiskUsage disk_usage(const std::string& path) = 0;
    // Physical partitions only when `all` is false; every mount otherwise.
    virtual std::vector<Partition> disk_partitions(bool all) = 0;
    // Totals over all disks; none when the machine has no disk counters.
    virtual std::optional<IoTotals> disk_io_counters() = 0;
    // The root of the drive the system runs from, which the primary disk
    // tries first: on Windows "C:\\", or the drive that the environment's
    // SystemDrive names. None on Linux, where the root folder comes first.
    virtual std::optional<std::string> system_drive() = 0;
    virtual double boot_time() = 0;
    virtual std::optional<LoadAverage> load_average() = 0;

    // --- processes
    virtual std::vector<long long> pids() = 0;
    // The start times the process lists saw; kept with the platform, which
    // lives process-wide, so that ending a process, which needs no engine,
    // finds what any engine on this platform listed.
    ListedStarts& listed_starts() { return listed_starts_; }
    // Reads the process file `name` ("stat", "status", "io", "cmdline") into
    // `out`. Returns 0 or the errno of the failure.
    virtual int read_process_file(long long pid, const char* name, std::string& out) = 0;
    // The same read for the process list, which reads the files of every
    // process at every list: the platform may keep them open from one list
    // to the next.
    virtual int read_listed_process_file(long long pid, const char* name, std::string& out) {
        return read_process_file(pid, name, out);
    }
    // Gives back whatever the platform keeps open for the process list; the
    // next list opens its files again.
    virtual void close_listed_files() {}
    // A share in what the platform keeps open for the process list: every
    // engine holds one, and when the last share goes, close_listed_files()
    // gives the files back (the platform itself lives on, process-wide).
    std::shared_ptr<void> listed_files_share() {
        std::lock_guard<std::mutex> lock(share_mutex_);
        std::shared_ptr<void> share = share_.lock();
        if (!share) {
            // Points at this platform, and closes its files instead of deleting it.
            share = std::shared_ptr<void>(this, [](void* p) { static_cast<Platform*>(p)->close_listed_files(); });
            share_ = share;
        }
        return share;
    }
    // The swap of process `pid` in MB; 0.0 when it cannot be read. Linux takes
    // the "VmSwap:" line of the process's status file: `listed_swap_mb` when
    // the process list has read that file already, else it reads the file.
    // Windows measures no swap per process: 0.0, with nothing read.
    virtual double process_swap_mb(long long pid, std::optional<double> listed_swap_mb) = 0;
    // Bytes read plus written by process `pid` since it started; 0 when they
    // cannot be read. Linux reads the process's io file, for the process list
    // (`listed`) as read_listed_process_file reads it: a read that finds no
    // descriptor free fails the whole list with a SystemError. Windows takes
    // the process's own I/O counters. `buffer` is room for a file's text.
    virtual long long process_io_total(long long pid, bool listed, std::string& buffer) = 0;
    virtual std::string user_name(long long uid) = 0;
    // Called once at the start of each process listing: names kept by
    // user_name() are dropped when the user database has changed since,
    // and the uids that had none are looked up again.
    virtual void refresh_user_names() {}
    virtual long clock_ticks() = 0;

    // --- signals
    virtual ProcessStatus open_process(long long pid, ProcessHandle& handle) = 0;
    virtual ProcessStatus process_alive(const ProcessHandle& handle) = 0;
    virtual ProcessStatus signal_process(const ProcessHandle& handle, int sig) = 0;

    // --- files and programs
    // The user's home folder as the runtime's path objects find it: the
    // folders the scan measures and the settings folder lie below the same one.
    virtual std::string home_dir() = 0;
    virtual PathState path_state(const std::string& path) = 0;
    // Runs argv[0] from the program search path, without a shell, capturing
    // standard output; killed when `timeout_s` runs out.
    virtual CommandResult run_command(const std::vector<std::string>& argv, double timeout_s) = 0;

private:
    std::mutex share_mutex_;  // share_
    std::weak_ptr<void> share_;
    ListedStarts listed_starts_;
};

// The running system's platform layer; the build picks the implementation.
std::shared_ptr<Platform> make_system_platform();

}  // namespace vyr::engine
