#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "bytes_util.hpp"
#include "engine_internal.hpp"
#include "process_rows.hpp"
#include "pymath.hpp"
#include "vyr/numfmt.hpp"
#include "vyr/settings_defaults.hpp"

namespace vyr::engine {

namespace {

constexpr double kMB = 1048576.0;
constexpr std::size_t kCmdlineChars = 120;
constexpr const char* kExcluded[] = {"claude", "antigravity", "language_server"};

const char* status_name(char letter) {
    switch (letter) {
        case 'R': return "running";
        case 'S': return "sleeping";
        case 'D': return "disk-sleep";
        case 'T': return "stopped";
        case 't': return "tracing-stop";
        case 'Z': return "zombie";
        case 'X':
        case 'x': return "dead";
        case 'K': return "wake-kill";
        case 'W': return "waking";
        case 'I': return "idle";
        case 'P': return "parked";
        default: return "?";
    }
}

// (key components) compared as the runtime compares tuples.
bool tuple_less(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        return a[i] < b[i];
    }
    return false;
}

// Processor use since the previous reading of the process, in percent of
// the whole machine; `timer` is the processor timer at this reading (see
// ListFrame). Moves the record's reference to this reading.
double measure_cpu(ProcessRecord& rec, const StatFields& stat, const ListFrame& frame, double timer) {
    const double user = stat.utime / frame.ticks;
    const double system = stat.stime / frame.ticks;
    double raw_cpu = 0.0;  // percent of one processor
    if (rec.cpu_ref) {
        const double delta_proc = (user - rec.cpu_user) + (system - rec.cpu_system);
        const double delta_time = timer - rec.cpu_timer;
        if (delta_time != 0.0) raw_cpu = py::round(((delta_proc / delta_time) * 100) * frame.timer_cpus, 1);
        if (!(raw_cpu >= 0.0)) raw_cpu = 0.0;  // a share is never negative
    }
    rec.cpu_ref = true;
    rec.cpu_timer = timer;
    rec.cpu_user = user;
    rec.cpu_system = system;
    return py::min(raw_cpu / frame.share_divisor, 100.0);
}

const text::Folded& folded_cmdline(const ProcessRecord& rec) {
    return rec.args.empty() ? rec.name_folded : rec.joined_folded;
}

// Whether an exclusion word occurs in the name or the command line.
bool has_excluded_word(const ProcessRecord& rec) {
    const text::Folded& cmd = folded_cmdline(rec);
    for (const char* word : kExcluded)
        if (rec.name_folded.contains_ascii(word) || cmd.contains_ascii(word)) return true;
    return false;
}

// A listed file of process `pid`: 0 or an errno. A read that found no free
// descriptor, even once the platform gave back what it keeps, fails the
// whole list: the process is there, and a list without it would look
// complete.
int read_listed(Platform& p, long long pid, const char* name, std::string& buf) {
    const int rc = p.read_listed_process_file(pid, name, buf);
    if (out_of_descriptors(rc)) {
        const std::string path = "/proc/" + numfmt::integer(pid) + "/" + name;
        throw SystemError(rc, "no descriptor to read " + path + " with: " + vyr::trace::errno_cause(rc), path);
    }
    return rc;
}

// The arguments from a command-line file that changed (or was first read).
void take_command_line(ProcessRecord& rec, int rc, const std::string& data) {
    rec.cmdline_denied = rc != 0;
    if (rc == 0) rec.cmdline_raw = data;
    else rec.cmdline_raw.clear();
    rec.args = rc == 0 ? parse_cmdline(data) : std::vector<std::string>{};
    rec.joined.clear();
    rec.joined_folded = text::Folded();
    rec.name_known = false;
    if (!rec.args.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < rec.args.size(); ++i) {
            if (i) joined += ' ';
            joined += rec.args[i];
        }
        rec.joined.assign(text::first_code_points(joined, kCmdlineChars));
        rec.joined_folded = text::Folded(rec.joined);
    }
    rec.cmdline_known = true;
}

// Reads the command line of every list: a process may rewrite its argument
// area or run another program (exec) in place. A kernel thread has none to
// read. Then the name, from the kernel's short name and the command line.
// False when the process ended meanwhile.
bool read_names(Platform& p, long long pid, const StatFields& stat, ProcessRecord& rec, std::string& buf) {
    int rc = 0;
    if (stat.kernel_thread) buf.clear();
    else rc = read_listed(p, pid, "cmdline", buf);
    if (process_gone(rc)) return false;
    if (rc != 0) trace_read_failure("process command line", pid, rc);
    if (!rec.cmdline_known || rec.cmdline_denied != (rc != 0) || (rc == 0 && rec.cmdline_raw != buf))
        take_command_line(rec, rc, buf);
    if (!rec.name_known || rec.comm != stat.comm) {
        rec.comm.assign(stat.comm);
        rec.name = process_name(stat.comm, rec.cmdline_denied, rec.args);
        if (rec.name.empty()) rec.name = "pid-" + numfmt::integer(pid);
        rec.name_folded = text::Folded(rec.name);
        rec.name_known = true;
        rec.excluded = has_excluded_word(rec);
    }
    return true;
}

// The exclusion words, then the search.
bool passes_filters(const ProcessRecord& rec, const SearchQuery& query, long long pid) {
    return !rec.excluded && (query.empty() || query.matches(rec.name_folded, folded_cmdline(rec), pid));
}

// Owner, memory, swap and lifetime I/O of one process.
struct Counters {
    std::string username;
    long long rss = 0;  // bytes
    double swap_mb = 0.0;
    long long total_io = 0;  // bytes read plus written
};

// The status file gives owner, memory and swap (the statm file the memory
// when status cannot be read), the platform the lifetime I/O. None when the
// process ended meanwhile.
std::optional<Counters> read_counters(Platform& p, long long pid, std::string& buf) {
    Counters c;
    const int src = read_listed(p, pid, "status", buf);
    if (process_gone(src)) return std::nullopt;
    if (src == 0) {
        const StatusFigures status = parse_status(buf);
        if (status.uid) c.username = p.user_name(*status.uid);
        c.rss = status.rss;
        c.swap_mb = p.process_swap_mb(pid, status.swap_mb);
    } else {
        trace_read_failure("process status", pid, src);
        if (p.read_process_file(pid, "statm", buf) == 0) {
            const auto f = bytes::split(buf);
            if (f.size() > 1)
                if (const auto pages = bytes::to_int(f[1])) c.rss = py::sat_mul(*pages, sysconf(_SC_PAGESIZE));
        }
    }
    c.total_io = p.process_io_total(pid, true, buf);
    return c;
}

// Disk rate in KB/s since the last stored lifetime total; a total above zero
// becomes the next reference.
double measure_disk_rate(ProcessRecord& rec, long long total_io, double now) {
    double rate = 0.0;
    if (rec.io_ref && total_io > 0) {
        const double dt = py::max(now - rec.io_time, 0.1);
        if (total_io >= rec.io_bytes) rate = static_cast<double>(total_io - rec.io_bytes) / dt / 1024.0;
    }
    if (total_io > 0) {
        rec.io_ref = true;
        rec.io_bytes = total_io;
        rec.io_time = now;
    }
    return rate;
}

// The workload score: weighted processor, memory and swap shares plus the
// disk part, added in this order and not capped. The disk part gives one
// point per `rate_per_point` KB/s up to `rate_cap`, and one per
// `total_per_point` MB read and written since start up to `total_cap`.
struct ScoreWeights {
    double cpu, ram, swap, io;
    double rate_per_point, rate_cap;
    double total_per_point, total_cap;
};
constexpr ScoreWeights kScore = {1.4, 1.1, 1.2, 1.0, 512.0, 25.0, 500.0, 10.0};

double workload_score(const ProcessEntry& row, double swap_share) {
    const double io_score = py::min(row.disk_rw_kb_s / kScore.rate_per_point, kScore.rate_cap) +
                            py::min(row.disk_total_mb / kScore.total_per_point, kScore.total_cap);
    return row.cpu_percent * kScore.cpu + row.ram_percent * kScore.ram + swap_share * kScore.swap +
           io_score * kScore.io;
}

// Adds one more member's row to its group row by the group rules: the sums
// and the count first, then what the busiest member gives.
void add_member(ProcessEntry& group, const ProcessEntry& member) {
    for (const GroupRule& rule : kGroupRules) {
        if (rule.merge != GroupMerge::sum && rule.merge != GroupMerge::count) continue;
        std::visit(
            [&](auto field) {
                if constexpr (std::is_arithmetic_v<std::remove_reference_t<decltype(group.*field)>>) {
                    if (rule.merge == GroupMerge::sum) group.*field += member.*field;
                    else group.*field += 1;
                }
            },
            rule.field);
    }
    if (!(member.cpu_percent > group.cpu_percent / static_cast<double>(group.process_count))) return;
    for (const GroupRule& rule : kGroupRules)
        if (rule.merge == GroupMerge::busiest)
            std::visit([&](auto field) { group.*field = member.*field; }, rule.field);
}

// A group row as its first member makes it: a count of one.
void start_group(ProcessEntry& group) {
    for (const GroupRule& rule : kGroupRules)
        if (rule.merge == GroupMerge::count)
            if (const auto field = std::get_if<long long ProcessEntry::*>(&rule.field)) group.**field = 1;
}

// The labels of a group row once all its members are in.
void finish_group(ProcessEntry& group) {
    if (group.process_count <= 1) return;
    for (const GroupRule& rule : kGroupRules)
        if (rule.merge == GroupMerge::label)
            if (const auto field = std::get_if<std::string ProcessEntry::*>(&rule.field))
                group.**field = group.name + " (" + numfmt::integer(group.process_count) + " işlem)";
}

// Rows of one program (same name, ignoring capitals) in one row, each field
// as its group rule says.
std::vector<ProcessEntry> group_by_program(std::vector<ProcessEntry>& rows) {
    std::vector<ProcessEntry> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& e : rows) {
        auto [found, fresh] = index.try_emplace(text::Folded(e.name).key(), groups.size());
        if (fresh) {
            groups.push_back(std::move(e));
            start_group(groups.back());
        } else {
            add_member(groups[found->second], e);
        }
    }
    for (auto& g : groups) finish_group(g);
    return groups;
}

const SortKey& sort_key_for(std::string_view sort_by) {
    for (const SortKey& k : kSortKeys)
        if (k.sort_by == sort_by) return k;
    return kWorkloadKey;
}

// The positions of `rows` largest first; equal keys keep their order.
std::vector<std::size_t> order_rows(const std::vector<ProcessEntry>& rows, const SortKey& key) {
    std::vector<std::array<double, 3>> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int k = 0; k < key.size; ++k) keys[i][k] = rows[i].*key.fields[k];
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tuple_less(keys[b].data(), keys[a].data(), key.size);
    });
    return order;
}

// How many rows of `count` a limit keeps; a negative limit drops the last -limit.
std::size_t kept_rows(std::size_t count, long long limit) {
    const long long n = static_cast<long long>(count);
    return static_cast<std::size_t>(limit >= 0 ? std::min(limit, n) : std::max(0LL, n + limit));
}

// The figures of the machine that every process of one list shares.
ListFrame list_frame(Platform& p, Clock& clock, long cpu_count_logical,
                     const std::optional<MemoryTotals>& snapshot_totals) {
    ListFrame f;
    f.now = clock.wall();
    f.clock = &clock;
    const MemoryTotals totals = snapshot_totals ? *snapshot_totals : p.memory_totals();
    f.total_swap_mb = static_cast<double>(totals.swap) / kMB;
    if (!(f.total_swap_mb > 1.0)) f.total_swap_mb = 1.0;
    f.total_memory = static_cast<double>(totals.ram);
    const auto counted = p.cpu_count_logical();
    f.timer_cpus = static_cast<double>(counted && *counted > 0 ? *counted : 1);
    f.ticks = static_cast<double>(p.clock_ticks());
    f.share_divisor = static_cast<double>(std::max<long>(cpu_count_logical, 1));
    return f;
}

}  // namespace

double swap_from_status_file(Platform& p, long long pid) {
    std::string data;
    const int rc = p.read_process_file(pid, "status", data);
    if (rc == 0) return parse_status_swap(data);
    trace_read_failure("process swap", pid, rc);
    return 0.0;
}

long long io_total_from_file(Platform& p, long long pid, bool listed, std::string& buf) {
    const int rc = listed ? read_listed(p, pid, "io", buf) : p.read_process_file(pid, "io", buf);
    if (rc != 0) {
        trace_read_failure("process io", pid, rc);
        return 0;
    }
    if (const auto total = parse_io_total(buf)) return *total;
    trace_failure("process io", "pid " + numfmt::integer(pid) + ": a count that is not a number");
    return 0;
}

void ListedStarts::record(const std::vector<std::pair<long long, unsigned long long>>& listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lists_;
    for (const auto& [pid, start] : listed) {
        auto [it, fresh] = seen_.try_emplace(pid);
        Seen& seen = it->second;
        if (fresh) let_go_.set(pid, false);
        else if (seen.start != start) seen.other = seen.list;  // another process at the pid
        seen.start = start;
        seen.list = lists_;
    }
    // The pids that no kept list saw are let go.
    const std::uint64_t oldest = oldest_kept();
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it->second.list >= oldest) {
            ++it;
            continue;
        }
        let_go_.set(it->first, true);
        it = seen_.erase(it);
    }
}

ListedStart ListedStarts::lookup(long long pid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = seen_.find(pid);
    if (it == seen_.end()) return {let_go_.has(pid) ? ListedStart::unsure : ListedStart::unseen};
    if (it->second.other >= oldest_kept()) return {ListedStart::unsure};
    return {ListedStart::known, it->second.start};
}

std::size_t ListedStarts::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
}

void ListedStarts::LetGo::set(long long pid, bool on) {
    const auto n = static_cast<unsigned long long>(pid);
    if (on) {
        blocks_[n / kBlockPids].set(n % kBlockPids);
        return;
    }
    const auto it = blocks_.find(n / kBlockPids);
    if (it == blocks_.end()) return;
    it->second.reset(n % kBlockPids);
    if (it->second.none()) blocks_.erase(it);
}

bool ListedStarts::LetGo::has(long long pid) const {
    const auto n = static_cast<unsigned long long>(pid);
    const auto it = blocks_.find(n / kBlockPids);
    return it != blocks_.end() && it->second.test(n % kBlockPids);
}

SwapAndIo Engine::read_proc_swap_and_io(Platform& platform, long long pid) {
    SwapAndIo r;
    std::string data;
    r.swap_mb = platform.process_swap_mb(pid, std::nullopt);
    r.total_io_bytes = platform.process_io_total(pid, false, data);
    return r;
}

void Engine::ProcTable::list_one(Platform& p, const ListFrame& frame, const SearchQuery& query, long long pid,
                                 std::vector<ProcessEntry>& rows) {
    // The process's processor share is timed here, as its times are read,
    // not at the start of the list: a long list reads its last processes
    // well after its first.
    const double timer = frame.clock->monotonic() * frame.timer_cpus;
    if (read_listed(p, pid, "stat", buffer) != 0) return;  // ended before it was read
    const std::optional<StatFields> stat = parse_stat(buffer);
    if (!stat) return;
    present.push_back(pid);

    auto [it, fresh] = map.try_emplace(pid);
    ProcessRecord& rec = it->second;
    if (!fresh && rec.start != stat->start) rec = ProcessRecord{};  // a new process at a reused pid
    rec.start = stat->start;

    const double cpu_pct = measure_cpu(rec, *stat, frame, timer);
    if (!read_names(p, pid, *stat, rec, buffer2)) return;
    if (!passes_filters(rec, query, pid)) return;
    std::optional<Counters> counters = read_counters(p, pid, buffer2);
    if (!counters) return;

    ProcessEntry& e = rows.emplace_back();
    e.pid = pid;
    e.name = rec.name;
    e.display_name = rec.name;
    e.username = counters->username.empty() ? "-" : std::move(counters->username);
    e.status = status_name(stat->state);
    e.cpu_percent = cpu_pct;
    e.ram_percent = frame.total_memory > 0 ? (static_cast<double>(counters->rss) / frame.total_memory) * 100 : 0.0;
    e.ram_mb = static_cast<double>(counters->rss) / kMB;
    e.swap_mb = counters->swap_mb;
    e.disk_rw_kb_s = measure_disk_rate(rec, counters->total_io, frame.now);
    e.disk_total_mb = static_cast<double>(counters->total_io) / kMB;
    e.workload_score = workload_score(e, counters->swap_mb / frame.total_swap_mb * 100.0);
    e.process_count = 1;
    e.cmdline = rec.args.empty() ? rec.name : rec.joined;
}

std::vector<ProcessEntry> Engine::ProcTable::walk(Platform& p, const ListFrame& frame, const SearchQuery& query) {
    p.refresh_user_names();
    const std::vector<long long> pids = p.pids();
    present.clear();
    present.reserve(pids.size());
    std::vector<ProcessEntry> rows;
    rows.reserve(pids.size());
    for (const long long pid : pids) {
        try {
            list_one(p, frame, query, pid, rows);
        } catch (const SystemError& e) {
            trace_failure("process list", "pid " + numfmt::integer(pid) + ": " + e.what());
            // With no descriptor to read the next process with, the list fails.
            if (out_of_descriptors(e.error_number())) throw;
            // Any other process that cannot be read is left out.
        }
    }
    return rows;
}

void Engine::ProcTable::publish_starts(ListedStarts& starts) const {
    std::vector<std::pair<long long, unsigned long long>> listed;
    listed.reserve(map.size());
    for (const auto& [pid, rec] : map) listed.emplace_back(pid, rec.start);
    starts.record(listed);
}

void Engine::ProcTable::forget_gone() {
    for (auto it = map.begin(); it != map.end();) {
        if (std::binary_search(present.begin(), present.end(), it->first)) ++it;
        else it = map.erase(it);
    }
}

std::vector<ProcessEntry> Engine::list_processes(const SearchQuery& query) {
    std::lock_guard<std::mutex> lock(sample_mutex_);
    // A list that follows its cycle's snapshot takes the memory totals the
    // snapshot has just read. The window is shorter than the telemetry
    // worker's shortest period, so a list never takes the totals of an
    // earlier cycle's snapshot.
    constexpr double kCycleReuse = 0.5;
    static_assert(kCycleReuse * 1000 < vyr::settings::kRefreshMsFloor,
                  "the memory totals of one cycle would reach into the next");
    std::optional<MemoryTotals> snapshot_totals = std::exchange(snapshot_totals_, std::nullopt);
    if (snapshot_totals && !(clock_->monotonic() - snapshot_totals_at_ < kCycleReuse)) snapshot_totals.reset();
    const ListFrame frame = list_frame(*platform_, *clock_, cpu_count_logical_, snapshot_totals);
    last_list_at_ = clock_->monotonic();
    listed_files_open_ = true;
    std::vector<ProcessEntry> rows = procs_->walk(*platform_, frame, query);
    procs_->forget_gone();
    procs_->publish_starts(platform_->listed_starts());
    return rows;
}

std::vector<ProcessEntry> Engine::group_processes(std::vector<ProcessEntry> rows) { return group_by_program(rows); }

std::vector<std::size_t> Engine::arrange_processes(const std::vector<ProcessEntry>& rows, std::string_view sort_by,
                                                   long long limit) {
    std::vector<std::size_t> order = order_rows(rows, sort_key_for(sort_by));
    order.resize(kept_rows(order.size(), limit));
    return order;
}

std::vector<ProcessEntry> Engine::collect_processes(std::string_view sort_by, const SearchQuery& query,
                                                    bool group_by_app, long long limit) {
    std::vector<ProcessEntry> rows = list_processes(query);
    if (group_by_app) rows = group_by_program(rows);
    const std::vector<std::size_t> order = arrange_processes(rows, sort_by, limit);
    std::vector<ProcessEntry> out;
    out.reserve(order.size());
    for (const std::size_t i : order) out.push_back(std::move(rows[i]));
    return out;
}

SearchQuery SearchQuery::from_text(std::string_view utf8) {
    return from_prepared(text::lower(text::strip(text::decode_escaped(utf8))));
}

SearchQuery SearchQuery::from_prepared(std::u32string_view prepared) {
    SearchQuery q;
    q.empty_ = prepared.empty();
    q.folded_ = text::Folded::from_code_points(prepared);
    q.ascii_ = true;
    for (char32_t c : prepared) {
        if (c >= 0x80) {
            q.ascii_ = false;
            break;
        }
        q.ascii_text_ += static_cast<char>(c);
    }
    if (!q.ascii_) q.ascii_text_.clear();
    return q;
}

bool SearchQuery::matches(const text::Folded& name, const text::Folded& cmdline, long long pid) const {
    if (empty_) return true;
    if (name.contains(folded_) || cmdline.contains(folded_)) return true;
    return ascii_ && numfmt::integer(pid).find(ascii_text_) != std::string::npos;
}

}  // namespace vyr::engine
