// The file-system identity of a step on Linux: setfsuid and setfsgid, and
// the supplementary groups set by the system call itself, all of which hold
// for the calling thread alone.
#include "vyr/home_identity.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vyr/trace.hpp"

namespace vyr::home_identity {

namespace {

constexpr char kTraceCategory[] = "vyr.identity";

// How many links of root's one way may pass through (each one is followed
// to the folders it leads to, which are on the way too).
constexpr int kLinksOnTheWay = 8;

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

// A user's group and groups as the user database gives them; looked up once
// per user and process, as the steps that need them come often (every save
// of the settings) and the database may be a slow service.
struct UserGroups {
    bool found = false;
    gid_t gid = 0;
    std::vector<unsigned> groups;
};

UserGroups user_groups(uid_t uid) {
    static std::mutex lock;
    static auto* known = new std::map<uid_t, UserGroups>();
    {
        const std::lock_guard<std::mutex> held(lock);
        if (const auto it = known->find(uid); it != known->end()) return it->second;
    }
    UserGroups user;
    if (const Account account = account_of(uid); account.found)
        user = {true, account.gid, groups_of(account.name, account.gid)};
    const std::lock_guard<std::mutex> held(lock);
    return known->emplace(uid, user).first->second;
}

// The owner of an entry on the way.
struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The owner of the first entry on the way from "/" down to the absolute
// `path` that is not root's; root (0) when there is none before the way ends.
// The way holds every folder that is passed through, and each link, with the
// folders it leads to; the last entry itself only when `with_last` says so
// (as a folder passed through) or when it is a link.
Owner first_owner_not_root(const std::string& path, bool with_last, int links_left) {
    std::string at;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (end == start) {
            start = end + 1;
            continue;
        }
        at.append(1, '/').append(path, start, end - start);
        while (end < path.size() && path[end] == '/') ++end;
        const bool last = end == path.size();
        start = end;
        struct stat st {};
        // Missing (or out of reach): nothing below it can be a user's yet.
        if (::lstat(at.c_str(), &st) != 0) return {};
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0) return {st.st_uid, st.st_gid};
            // A link of root's: what it leads to is on the way, the entry it
            // names too unless it is the last one.
            if (links_left == 0) return {};
            char* real = ::realpath(at.c_str(), nullptr);
            if (!real) return {};
            const Owner owner = first_owner_not_root(real, with_last || !last, links_left - 1);
            std::free(real);
            if (owner.uid != 0) return owner;
        } else if ((with_last || !last) && st.st_uid != 0) {
            return {st.st_uid, st.st_gid};
        }
    }
    return {};
}

// `path` as an absolute path: a relative one below the working folder.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data()) + '/' + path;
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
// the C library's setgroups sets those of every thread of the process. The
// 32-bit ABIs have a call of their own for 32-bit group ids.
int set_thread_groups(const std::vector<unsigned>& groups) {
    const std::vector<gid_t> list(groups.begin(), groups.end());
#ifdef SYS_setgroups32
    const long call = SYS_setgroups32;
#else
    const long call = SYS_setgroups;
#endif
    return ::syscall(call, list.size(), list.data()) == 0 ? 0 : errno;
}

// The thread's file-system uid and gid: setfsuid and setfsgid return the
// value in force, and change nothing when given -1.
unsigned thread_fsuid() { return static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1))); }
unsigned thread_fsgid() { return static_cast<unsigned>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

Identity identity_for_path(unsigned uid, const std::string& path) {
    Identity identity;
    if (uid != 0 || path.empty()) return identity;
    const std::string way = absolute(path);
    // A path that ends in "/" names the folder as the way to its entries.
    const bool with_last = way.size() > 1 && way.back() == '/';
    const Owner owner = way.empty() ? Owner{} : first_owner_not_root(way, with_last, kLinksOnTheWay);
    if (owner.uid == 0) return identity;
    identity.other_user = true;
    identity.uid = owner.uid;
    const UserGroups user = user_groups(owner.uid);
    identity.gid = user.found ? user.gid : owner.gid;
    identity.groups = user.found ? user.groups : std::vector<unsigned>{identity.gid};
    return identity;
}

unsigned acting_uid() { return thread_fsuid(); }

std::optional<std::string> runtime_home() {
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

std::optional<std::string> home_of_this_process() {
    std::optional<std::string> home = runtime_home();
    if (home && (*home)[0] != '/') return std::nullopt;
    return home;
}

Scope::Scope(const std::string& path) { enter(identity_for_path(thread_fsuid(), path)); }

Scope::Scope(const Identity& identity) { enter(identity); }

void Scope::enter(const Identity& identity) {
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
    const int groups_error = set_thread_groups(saved_groups_);
    switched_ = false;
    // The thread would go on with the user's rights in part: said, as the
    // caller has no way to know.
    if (groups_error != 0)
        vyr::trace::report(kTraceCategory, "identity restore", vyr::trace::errno_cause(groups_error));
    else if (thread_fsuid() != saved_uid_ || thread_fsgid() != saved_gid_)
        vyr::trace::report(kTraceCategory, "identity restore", "the file-system uid or gid stayed the user's");
}

}  // namespace vyr::home_identity
