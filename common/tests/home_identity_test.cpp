/*
 * Checks on Linux how home_identity picks the identity that root takes for a path, and how a Scope
 * switches one thread to it. The HomeIdentity fixture runs as root and builds a scratch base under
 * TMPDIR holding a root-owned home, a root-only vault with a secret file, and a folder given to
 * kNobody. Each table case rearranges the home and asks identity_for_path which user root should
 * act as. A second test holds a Scope in a worker thread and uses two promises to check that the
 * main thread keeps root's rights meanwhile. A plain test checks runtime_home and
 * home_of_this_process against several HOME values.
 */
#include "vyr/home_identity.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vyr/file_lock.hpp"

namespace {

namespace hi = vyr::home_identity;

// Every owner change in these tests uses this number as both uid and gid; the first table test
// requires getpwuid to find it.
constexpr unsigned kNobody = 65534;

// A first getgroups call with size 0 returns the count, which sizes the vector; the second fills
// it, and the vector is then resized to the count that call returns. The tests compare this list
// inside and outside a Scope.
std::vector<gid_t> thread_groups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    return groups;
}

// A folder of root's under TMPDIR that others may pass through (0711), with
// `home` in it; removed with what is in it.
class HomeIdentity : public ::testing::Test {
protected:
    // Skips unless the effective uid is 0, since chown and acting as another user need it. The
    // base falls back to /tmp when TMPDIR is unset or not absolute, and is set to 0711 so that
    // other users may pass through it but not list it.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vyr_home_identity_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        ASSERT_EQ(::chmod(base_.c_str(), 0711), 0);
        // Every folder above must let others through, or the user could not reach the home.
        for (std::string at = base_; at.size() > 1; at = at.substr(0, std::max<std::size_t>(at.rfind('/'), 1))) {
            // The loop walks up from the base, cutting at the last "/" each time; max(...,1) turns
            // a cut at the root into "/", whose size of 1 ends the loop. For example, /tmp/x is
            // checked, then /tmp, and the loop stops there.
            struct stat st {};
            if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                GTEST_SKIP() << at << " does not let other users through";
        }
        // The home starts as root's 0700 folder and reset_home remakes it as 0755. The vault stays
        // root's 0700, and "user" is given to kNobody.
        home_ = base_ + "/home";
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((base_ + "/vault").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((base_ + "/user").c_str(), 0700), 0);
        ASSERT_EQ(::chown((base_ + "/user").c_str(), kNobody, kNobody), 0);
        secret_ = base_ + "/vault/secret";
        // O_EXCL makes the file new with 0600 in root's vault, so a Scope acting as kNobody must
        // get EACCES on it.
        const int fd = ::open(secret_.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // base_ is still empty when SetUp skipped before mkdtemp, so nothing is removed then.
    void TearDown() override {
        if (!base_.empty()) remove_all(base_);
    }

    // The home made again, empty and root's (0755).
    void reset_home() {
        // Clears what the previous case set up, such as links and .config, so that every case
        // starts from the same home. The chmod undoes whatever the umask took from 0755.
        remove_all(home_);
        ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
    }

    // Errors are dropped, so a path that is already gone does not fail teardown.
    static void remove_all(const std::string& path) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    // base_ is the scratch root, home_ the folder the cases rearrange, and secret_ the file that
    // only root may open.
    std::string base_, home_, secret_;
};

// Makes the folder `path` with `mode`, owned by `uid`.
void folder(const std::string& path, mode_t mode, unsigned uid) {
    // The chmod repeats the mode because mkdir is filtered by the umask. A failing ASSERT here
    // ends only this helper, which is why the table loop checks HasFatalFailure.
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
}

// Makes a link at `path` to `target`, owned by `uid`.
void link(const std::string& target, const std::string& path, unsigned uid) {
    // lchown changes the owner of the link itself and not of its target, so a link and its target
    // can have different owners, as the link cases need.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
}

// Each case resets the home, applies its setup and asks identity_for_path, on behalf of uid 0,
// about the path both as an absolute path and relative to the base. other_user must be set exactly
// when the case names a uid other than 0.
TEST_F(HomeIdentity, RootActsAsTheFirstUserOnTheWayToThePath) {
    const passwd* nobody = ::getpwuid(kNobody);
    ASSERT_NE(nobody, nullptr);
    const unsigned nobody_gid = nobody->pw_gid;
    // `home_` is root's (0755) unless a case gives it away; "user" beside it
    // is a folder of the user's, "vault" (`secret`'s folder) one of root's.
    using Setup = void (*)(const std::string& base);
    // `path` is relative to the base; a uid of 0 means root keeps its own identity.
    const struct {
        const char* what;
        Setup setup;
        const char* path;  // below the base
        unsigned uid;      // 0: root acts as itself
    } cases[] = {
        {"a home of the user's", [](const std::string& b) { ASSERT_EQ(::chown((b + "/home").c_str(), kNobody, kNobody), 0); },
         "home/.config/vyr-linux-monitor/settings.json", kNobody},
        {"a home of root's with the user's .config",
         [](const std::string& b) { folder(b + "/home/.config", 0700, kNobody); },
         "home/.config/vyr_locks/vyr_single_MONITOR.lock", kNobody},
        {"a home of root's beside the user's .config",
         [](const std::string& b) { folder(b + "/home/.config", 0700, kNobody); },
         "home/Vyr_Logs/vyr_runtime_slot.log", 0},
        {"every folder root's", [](const std::string& b) { folder(b + "/home/.config", 0700, 0); },
         "home/.config/vyr_locks", 0},
        {"a missing folder ends the way", [](const std::string&) {}, "home/.config/vyr_locks/file", 0},
        {"the user's link on the way to root's folder",
         [](const std::string& b) { link(b + "/vault", b + "/home/.config", kNobody); },
         "home/.config/vyr_locks", kNobody},
        {"root's link on the way to the user's folder",
         [](const std::string& b) { link(b + "/user", b + "/home/.config", 0); }, "home/.config/vyr_locks",
         kNobody},
        {"root's link on the way to root's folder", [](const std::string& b) { link(b + "/vault", b + "/home/.config", 0); },
         "home/.config/vyr_locks", 0},
        {"the user's link at the path", [](const std::string& b) { link(b + "/vault/secret", b + "/home/settings.json", kNobody); },
         "home/settings.json", kNobody},
        {"the user's folder at the path is not on the way", [](const std::string& b) { folder(b + "/home/vyr_locks", 0700, kNobody); },
         "home/vyr_locks", 0},
        {"the way to the user's folder's entries", [](const std::string& b) { folder(b + "/home/vyr_locks", 0700, kNobody); },
         "home/vyr_locks/", kNobody},
        {"a path outside the home, in root's folder", [](const std::string&) {}, "vault/secret", 0},
        {"a path outside the home, in the user's folder", [](const std::string&) {}, "user/lib/python3.12", kNobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_home();
        c.setup(base_);
        // An ASSERT failing inside a setup lambda ends only the lambda, so the test stops here
        // instead of checking a half-built home.
        if (HasFatalFailure()) return;
        for (const bool relative : {false, true}) {
            // A relative path lies below the working folder.
            const std::string path = relative ? c.path : base_ + '/' + c.path;
            // The working folder is the base for the relative form and "/" for the absolute one.
            // It is reset to "/" right after the call, so later cases and tests do not depend on
            // it.
            const std::string cwd = relative ? base_ : "/";
            ASSERT_EQ(::chdir(cwd.c_str()), 0);
            const hi::Identity identity = hi::identity_for_path(0, path);
            ASSERT_EQ(::chdir("/"), 0);
            EXPECT_EQ(identity.other_user, c.uid != 0) << path;
            if (c.uid == 0) continue;
            EXPECT_EQ(identity.uid, c.uid);
            EXPECT_EQ(identity.gid, nobody_gid);
            // The user's primary group is in the list and root's group 0 is not, so the switched
            // identity keeps no group of root's.
            EXPECT_NE(std::find(identity.groups.begin(), identity.groups.end(), nobody_gid), identity.groups.end());
            EXPECT_EQ(std::find(identity.groups.begin(), identity.groups.end(), 0u), identity.groups.end());
        }
        // Anyone but root acts as it is.
        EXPECT_FALSE(hi::identity_for_path(1000, base_ + '/' + c.path).other_user);
    }

    // A uid that the user database does not know takes its folder's group.
    constexpr unsigned kUnknown = 54321, kUnknownGroup = 54322;
    // The home is given to a uid and gid that the user database does not know. The missing .config
    // does not matter, since the home is already another user's. The identity then takes its gid
    // from the home's group, and that gid is its only group.
    reset_home();
    ASSERT_EQ(::chown(home_.c_str(), kUnknown, kUnknownGroup), 0);
    const hi::Identity unknown = hi::identity_for_path(0, home_ + "/.config");
    EXPECT_TRUE(unknown.other_user);
    EXPECT_EQ(unknown.uid, kUnknown);
    EXPECT_EQ(unknown.gid, kUnknownGroup);
    EXPECT_EQ(unknown.groups, std::vector<unsigned>{kUnknownGroup});
}

// Per the table, runtime_home drops trailing slashes, turns an empty HOME into "/" and keeps
// relative values, while home_of_this_process gives nullopt for a relative one. HOME is saved
// first and then restored, or unset again, so that other tests see it unchanged.
TEST(HomeOfThisProcess, ARelativeHomeIsNoHome) {
    const char* saved = std::getenv("HOME");
    const std::string kept = saved ? saved : "";
    const struct {
        const char* home;
        std::optional<std::string> runtime, own;
    } cases[] = {
        {"/home/a//", "/home/a", "/home/a"},
        {"", "/", "/"},
        {"home/a", "home/a", std::nullopt},
        {"./a/", "./a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        ASSERT_EQ(::setenv("HOME", c.home, 1), 0);
        EXPECT_EQ(hi::runtime_home(), c.runtime);
        EXPECT_EQ(hi::home_of_this_process(), c.own);
    }
    if (saved) ::setenv("HOME", kept.c_str(), 1);
    else ::unsetenv("HOME");
}

// The home is given to kNobody, so a Scope at a path in it acts as that user. root_groups is taken
// first so it can be compared once the Scope has ended.
TEST_F(HomeIdentity, TheScopeActsAsTheUserInItsThreadAlone) {
    ASSERT_EQ(::chown(home_.c_str(), kNobody, kNobody), 0);
    const std::vector<gid_t> root_groups = thread_groups();
    // `acting` tells the main thread that the worker is inside the Scope. `checked` holds the
    // worker in the Scope until the main thread has done its checks, so both identities are live
    // at the same time.
    std::promise<void> acting, checked;
    std::future<void> checked_seen = checked.get_future();

    std::thread worker([&] {
        {
            const hi::Scope scope(home_ + "/made");
            EXPECT_EQ(scope.error(), 0);
            EXPECT_EQ(hi::acting_uid(), kNobody);
            // setfsgid(-1) changes nothing and returns the current filesystem gid, which is the
            // one the Scope set.
            EXPECT_EQ(static_cast<unsigned>(::setfsgid(static_cast<gid_t>(-1))), kNobody);
            EXPECT_EQ(thread_groups(), std::vector<gid_t>{kNobody});
            // What is made is the user's; what only root may read stays shut.
            const int made = ::open((home_ + "/made").c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(made, 0);
            struct stat st {};
            EXPECT_EQ(::fstat(made, &st), 0);
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_gid, kNobody);
            EXPECT_TRUE(vyr::file_lock::is_own_unshared(st));
            ::close(made);
            EXPECT_EQ(::open(secret_.c_str(), O_RDONLY | O_CLOEXEC), -1);
            EXPECT_EQ(errno, EACCES);
            {
                // A step at a path of root's taken meanwhile does not give root's rights back.
                const hi::Scope nested(secret_);
                // The nested Scope is at a path in root's vault, yet the thread still acts as
                // kNobody, both inside it and after it ends.
                EXPECT_EQ(hi::acting_uid(), kNobody);
            }
            EXPECT_EQ(hi::acting_uid(), kNobody);
            acting.set_value();
            checked_seen.wait();  // the other thread has looked meanwhile
        }
        // Once the Scope has been destroyed, the worker has root's uid and groups again and may
        // read the secret.
        EXPECT_EQ(hi::acting_uid(), 0u);
        EXPECT_EQ(thread_groups(), root_groups);
        const int secret = ::open(secret_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(secret, 0);
        ::close(secret);
    });

    // The worker still holds its Scope here, so root's identity and access in this thread show
    // that the switch was per thread.
    acting.get_future().wait();
    EXPECT_EQ(hi::acting_uid(), 0u);
    EXPECT_EQ(thread_groups(), root_groups);
    const int secret = ::open(secret_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(secret, 0);
    ::close(secret);
    checked.set_value();
    worker.join();

    // The process's own identity switches nothing.
    const hi::Scope own(hi::Identity{});
    // A default-constructed Identity stands for the process's own, so the Scope reports no error
    // and root stays root.
    EXPECT_EQ(own.error(), 0);
    EXPECT_EQ(hi::acting_uid(), 0u);
}

}  // namespace
