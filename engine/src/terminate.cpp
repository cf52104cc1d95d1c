#include <signal.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "engine_internal.hpp"
#include "vyr/numfmt.hpp"

namespace vyr::engine {

namespace {

std::string gone(const std::string& pid) { return "PID " + pid + " artık çalışmıyor."; }
std::string denied(const std::string& pid) {
    return "PID " + pid + " sistem/root yetkisi gerektiriyor (İzin Reddedildi).";
}

// The answer to a failed call on the process, by the kind of failure.
TerminateResult failed(const ProcessStatus& status, const std::string& pid) {
    switch (status.error) {
        case ProcessError::gone: return {false, gone(pid), status.error};
        case ProcessError::denied: return {false, denied(pid), status.error};
        case ProcessError::none:  // not a failure; never passed here
        case ProcessError::invalid:
        case ProcessError::other: break;
    }
    return {false, "Hata: " + os_error_text(status.error_number), status.error};
}

TerminateResult failed_errno(int err, const std::string& pid) { return failed(ProcessStatus::from_errno(err), pid); }

}  // namespace

ProcessStatus ProcessStatus::from_errno(int err) {
    switch (err) {
        case 0: return {};
        case ESRCH:
        case ENOENT: return {ProcessError::gone, err};
        case EPERM:
        case EACCES: return {ProcessError::denied, err};
        case EINVAL: return {ProcessError::invalid, err};
        default: return {ProcessError::other, err};
    }
}

ProcessHandle::~ProcessHandle() { close(); }

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), native_(other.native_) {
    other.native_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        close();
        pid_ = other.pid_;
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

TerminateResult Engine::terminate_process(Platform& platform, long long pid, bool force,
                                          const ExpectedName& expected_name,
                                          const std::string& pid_text) {
    return terminate_process(platform, pid, [force] { return force; }, expected_name, pid_text);
}

TerminateResult Engine::terminate_process(Platform& platform, long long pid, const std::function<bool()>& force,
                                          const ExpectedName& expected_name,
                                          const std::string& pid_text) {
    const std::string shown = pid_text.empty() ? numfmt::integer(pid) : pid_text;
    // 0 and negative ids address process groups (our own, or every process
    // of the user): refused before anything is opened. No process has the
    // id 0; a negative one is no process id at all.
    if (pid == 0) return {false, gone(shown), ProcessError::gone};
    if (pid < 0) return {false, "Hata: pid must be a positive integer (got " + shown + ")", ProcessError::invalid};
    // No process has an id beyond the kernel's range.
    if (pid > INT_MAX) return {false, gone(shown), ProcessError::gone};

    // A caller that names the process it expects took it from a process
    // list: where the kept lists saw this pid, the process must still be the
    // one they saw, started at the same time; a newer process that took the
    // pid is left alone, whatever its name, and so is any process at a pid
    // the lists cannot vouch for (see ListedStarts). A pid no list saw keeps
    // the check of the name alone, and a caller that names no process means
    // whichever runs at the pid.
    const ListedStart listed =
        expected_name.names_one() ? platform.listed_starts().lookup(pid) : ListedStart{};
    const bool check_start = listed.kind == ListedStart::known;

    ProcessHandle handle;
    if (const ProcessStatus st = platform.open_process(pid, handle); !st.ok()) return failed(st, shown);

    std::string stat;
    if (const int rc = platform.read_process_file(pid, "stat", stat)) return failed_errno(rc, shown);
    const auto lpar = stat.find('(');
    const auto rpar = stat.rfind(')');
    if (lpar == std::string::npos || rpar == std::string::npos || rpar < lpar)
        return {false, "Hata: unreadable process status", ProcessError::other};
    const std::string comm = stat.substr(lpar + 1, rpar - lpar - 1);
    std::optional<StatFields> fields;
    if (check_start && !(fields = parse_stat(stat)))
        return {false, "Hata: unreadable process status", ProcessError::other};
    bool denied_cmdline = false;
    std::vector<std::string> args;
    if (text::code_point_count(comm) >= 15) {
        std::string data;
        const int rc = platform.read_process_file(pid, "cmdline", data);
        if (rc == ENOENT || rc == ESRCH) return {false, gone(shown), ProcessError::gone};
        denied_cmdline = rc != 0;
        if (rc == 0) args = parse_cmdline(data);
    }
    const std::string name = process_name(comm, denied_cmdline, args);

    // What was read belongs to the process the handle holds only while it
    // runs. A process handle pins its process: when it still runs now, the
    // pid was its own all through the reads, and the signal below reaches it
    // alone (a system without process handles signals the pid itself; its
    // platform layer says what that leaves open).
    if (const ProcessStatus st = platform.process_alive(handle); !st.ok()) return failed(st, shown);
    if (!expected_name.accepts(name)) return {false, gone(shown), ProcessError::gone};
    if (listed.kind == ListedStart::unsure || (check_start && fields->start != listed.start))
        return {false, gone(shown), ProcessError::gone};

    const bool kill = force();
    if (const ProcessStatus st = platform.signal_process(handle, kill ? SIGKILL : SIGTERM); !st.ok())
        return failed(st, shown);
    const std::string head = "'" + name + "' (PID " + shown + ") ";
    if (kill) return {true, head + "zorla kapatıldı (SIGKILL)."};
    return {true, head + "sonlandırma sinyali gönderildi (SIGTERM)."};
}

}  // namespace vyr::engine
