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
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vyr/file_lock.hpp"

namespace {

namespace hi = vyr::home_identity;

constexpr unsigned kNobody = 65534;

std::vector<gid_t> thread_groups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    return groups;
}

// A folder of root's under TMPDIR that others may pass through (0711), with
// `home` in it; removed with what is in it.
class HomeIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vyr_home_identity_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        ASSERT_EQ(::chmod(base_.c_str(), 0711), 0);
        // Every folder above must let others through, or the user could not reach the home.
        for (std::string at = base_; at.size() > 1; at = at.substr(0, std::max<std::size_t>(at.rfind('/'), 1))) {
            struct stat st {};
            if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                GTEST_SKIP() << at << " does not let other users through";
        }
        home_ = base_ + "/home";
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        secret_ = base_ + "/secret";
        const int fd = ::open(secret_.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    void TearDown() override {
        if (base_.empty()) return;
        ::unlink((home_ + "/made").c_str());
        ::rmdir(home_.c_str());
        ::unlink(secret_.c_str());
        ::rmdir(base_.c_str());
    }

    std::string base_, home_, secret_;
};

TEST_F(HomeIdentity, TheHomeOwnerIsTakenOnlyByRootInAnotherUsersHome) {
    // A uid that the user database does not know takes the folder's group.
    constexpr unsigned kUnknown = 54321, kUnknownGroup = 54322;
    const passwd* nobody = ::getpwuid(kNobody);
    ASSERT_NE(nobody, nullptr);
    const unsigned nobody_gid = nobody->pw_gid;
    const struct {
        const char* what;
        unsigned euid, owner, group;
        bool other_user;
        unsigned uid, gid;
    } cases[] = {
        {"root in root's home", 0, 0, 0, false, 0, 0},
        {"root in a user's home", 0, kNobody, 0, true, kNobody, nobody_gid},
        {"root in the home of a uid without an entry", 0, kUnknown, kUnknownGroup, true, kUnknown, kUnknownGroup},
        {"a user in another user's home", 1000, kNobody, kNobody, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(home_.c_str(), c.owner, c.group), 0);
        const hi::Identity identity = hi::identity_for(c.euid, home_);
        EXPECT_EQ(identity.other_user, c.other_user);
        if (!c.other_user) continue;
        EXPECT_EQ(identity.uid, c.uid);
        EXPECT_EQ(identity.gid, c.gid);
        EXPECT_NE(std::find(identity.groups.begin(), identity.groups.end(), c.gid), identity.groups.end());
        EXPECT_EQ(std::find(identity.groups.begin(), identity.groups.end(), 0u), identity.groups.end());
    }
    EXPECT_FALSE(hi::identity_for(0, base_ + "/missing").other_user);
}

TEST_F(HomeIdentity, TheScopeActsAsTheUserInItsThreadAlone) {
    ASSERT_EQ(::chown(home_.c_str(), kNobody, kNobody), 0);
    const hi::Identity user{true, kNobody, kNobody, {kNobody}};
    const std::vector<gid_t> root_groups = thread_groups();
    std::promise<void> acting, checked;
    std::future<void> checked_seen = checked.get_future();

    std::thread worker([&] {
        {
            const hi::Scope scope(user);
            EXPECT_EQ(scope.error(), 0);
            EXPECT_EQ(hi::acting_uid(), kNobody);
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
            acting.set_value();
            checked_seen.wait();  // the other thread has looked meanwhile
        }
        EXPECT_EQ(hi::acting_uid(), 0u);
        EXPECT_EQ(thread_groups(), root_groups);
        const int secret = ::open(secret_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(secret, 0);
        ::close(secret);
    });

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
    EXPECT_EQ(own.error(), 0);
    EXPECT_EQ(hi::acting_uid(), 0u);
}

}  // namespace
