// The home owner's file-system identity on Linux: setfsuid and setfsgid, and
// the supplementary groups set by the system call itself, all of which hold
// for the calling thread alone.
#include "vyr/home_identity.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vyr::home_identity {

namespace {

// The user database's entry of `uid`: its name, primary group and home.
struct Account {
    bool found = false;
    std::string name;
    gid_t gid = 0;
    std::string home;
};

Account account_of(uid_t uid) {
    Account account;
    std::vector<char> buffer(16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return account;
        account = {true, found->pw_name ? found->pw_name : "", found->pw_gid, found->pw_dir ? found->pw_dir : ""};
        return account;
    }
}

// The groups of the user `name` whose primary group is `gid`, that group first.
std::vector<unsigned> groups_of(const std::string& name, gid_t gid) {
    std::vector<gid_t> groups(32);
    for (int tries = 0; tries < 8; ++tries) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return {groups.begin(), groups.end()};
        }
        // Too small: `count` now says how many there are.
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
    }
    return {gid};
}

// The calling thread's supplementary groups (getgroups reads the thread's own).
int thread_groups(std::vector<unsigned>& groups) {
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return errno;
    std::vector<gid_t> list(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, list.data());
    if (got < 0) return errno;
    groups.assign(list.begin(), list.begin() + got);
    return 0;
}

// Sets the calling thread's supplementary groups: the system call itself, as
// the C library's setgroups sets those of every thread of the process.
int set_thread_groups(const std::vector<unsigned>& groups) {
    const std::vector<gid_t> list(groups.begin(), groups.end());
    return ::syscall(SYS_setgroups, list.size(), list.data()) == 0 ? 0 : errno;
}

// The thread's file-system uid and gid: setfsuid and setfsgid return the
// value in force, and change nothing when given -1.
unsigned thread_fsuid() { return static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1))); }
unsigned thread_fsgid() { return static_cast<unsigned>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

Identity identity_for(unsigned euid, const std::string& home) {
    Identity identity;
    struct stat st {};
    if (euid != 0 || ::stat(home.c_str(), &st) != 0 || st.st_uid == 0) return identity;
    identity.other_user = true;
    identity.uid = st.st_uid;
    const Account account = account_of(st.st_uid);
    identity.gid = account.found ? account.gid : st.st_gid;
    identity.groups = account.found ? groups_of(account.name, account.gid) : std::vector<unsigned>{identity.gid};
    return identity;
}

unsigned acting_uid() { return thread_fsuid(); }

std::optional<std::string> home_of_this_process() {
    std::string home;
    if (const char* value = std::getenv("HOME")) {
        home = value;
    } else {
        const Account account = account_of(::getuid());
        if (!account.found) return std::nullopt;
        home = account.home;
    }
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

const Identity& of_this_process() {
    static const Identity identity = identity_for(::geteuid(), home_of_this_process().value_or("/"));
    return identity;
}

Scope::Scope(const Identity& identity) {
    if (!identity.other_user) return;
    const int saved_errno = errno;
    saved_uid_ = thread_fsuid();
    saved_gid_ = thread_fsgid();
    error_ = thread_groups(saved_groups_);
    if (error_ == 0) {
        switched_ = true;
        error_ = set_thread_groups(identity.groups);
    }
    if (error_ == 0) {
        ::setfsgid(identity.gid);
        ::setfsuid(identity.uid);
        // Neither call reports a failure but by leaving the value as it was.
        if (thread_fsgid() != identity.gid || thread_fsuid() != identity.uid) error_ = EPERM;
    }
    if (error_ != 0 && switched_) restore();
    errno = saved_errno;
}

Scope::~Scope() {
    if (!switched_) return;
    const int saved_errno = errno;
    restore();
    errno = saved_errno;
}

void Scope::restore() {
    ::setfsuid(saved_uid_);
    ::setfsgid(saved_gid_);
    set_thread_groups(saved_groups_);
    switched_ = false;
}

}  // namespace vyr::home_identity
