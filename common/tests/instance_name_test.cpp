/*
 * Tests how instance names are built and how the folder for runtime state is chosen. The
 * user_tag_of cases expect one "_" for each decoded character other than ASCII letters, digits,
 * "-" and "_", and one for each byte of an invalid sequence. login_name is expected to try a fixed
 * order of variables before falling back to the account, and server_name to join a key and a
 * login. The RuntimeFolder tests build scratch folders under /tmp with Scratch and drive
 * private_folder, open_private_folder and meeting_folders through XDG_RUNTIME_DIR, the per-user
 * vyr-<euid> folder and the lock folder in a configuration folder, checking which one wins and
 * which are refused. The last test checks config_dir_of_this_process against LOCALAPPDATA and
 * HOME.
 */
#include "vyr/instance_name.hpp"
#include "vyr/runtime_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace names = vyr::instance_name;

// A valid multi-byte character becomes a single "_". A Latin-1 byte, a cut-off sequence, an
// overlong form, an encoded surrogate or a value beyond U+10FFFF becomes one "_" per byte, so the
// four-byte out-of-range case gives "____". An empty login gives "user".
TEST(InstanceName, UserTagCountsCharactersAsTheRuntimeDecodesThem) {
    const struct {
        const char* login;
        const char* tag;
    } cases[] = {
        {"alice", "alice"},
        {"a-b_C9", "a-b_C9"},
        {"J\xC3\xB6hn Doe", "J_hn_Doe"},          // one "_" for a two-byte letter
        {"bob.smith@corp", "bob_smith_corp"},
        {"x\xE2\x82\xACy", "x_y"},                 // three-byte euro sign
        {"\xF0\x9F\x98\x80", "_"},                 // four-byte emoji
        {"caf\xE9", "caf_"},                       // a Latin-1 byte: no valid character
        {"\xE2\x82" "A", "__A"},                   // cut-off sequence: one per byte
        {"\xC0\xAF", "__"},                        // overlong form
        {"\xED\xA0\x80", "___"},                   // encoded surrogate
        {"\xF4\x90\x80\x80", "____"},              // beyond U+10FFFF
        {"", "user"},
    };
    for (const auto& c : cases) EXPECT_EQ(names::user_tag_of(c.login), c.tag) << c.login;
}

// The expected order is LOGNAME, USER, LNAME, then USERNAME, and an empty value counts as unset.
// With none of them set, the name of the account of the real uid is used. All four values are
// saved first and restored at the end.
TEST(InstanceName, LoginNameTakesTheFirstSetVariableThenTheAccount) {
    const char* variables[] = {"LOGNAME", "USER", "LNAME", "USERNAME"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* v : variables) {
        const char* value = getenv(v);
        saved[v] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // All four variables are unset before the given ones are set, so each step sees only its own
    // values and nothing left from the last step.
    const auto set_only = [&](std::map<std::string, std::string> values) {
        for (const char* v : variables) unsetenv(v);
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    };

    set_only({{"USERNAME", "d"}, {"LNAME", "c"}, {"USER", "b"}, {"LOGNAME", "a"}});
    EXPECT_EQ(names::login_name(), "a");
    set_only({{"USERNAME", "d"}, {"LNAME", "c"}, {"USER", "b"}, {"LOGNAME", ""}});
    EXPECT_EQ(names::login_name(), "b");
    set_only({{"USERNAME", "d"}});
    EXPECT_EQ(names::login_name(), "d");
    // With only LOGNAME set, user_tag gives the tag of that login, as in the decoding table.
    set_only({{"LOGNAME", "J\xC3\xB6hn Doe"}});
    EXPECT_EQ(names::user_tag(), "J_hn_Doe");

    // No variable is set, so the name must come from the account of getuid().
    set_only({});
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(names::login_name(), std::string(account->pw_name));

    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

// The key and the login are joined to form the server name.
TEST(InstanceName, ServerName) {
    EXPECT_EQ(names::server_name(names::kMonitorKey, "alice"), "VYR_SINGLE_INSTANCE_MONITOR_alice");
}

// A scratch folder removed with everything in it.
struct Scratch {
    // mkdtemp fills in the XXXXXX in place and makes a 0700 folder of the user's. The destructor
    // removes it through the shell with the path in single quotes.
    Scratch() {
        char pattern[] = "/tmp/vyr-runtime-folder-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Each case prepares the vyr-<euid> path under a fresh scratch folder. private_folder must return
// it only when it is, or can be made into, a 0700 directory of the user's own that is not a link;
// otherwise it returns an empty string.
TEST(RuntimeFolder, RuntimeFolderElsePrivatePerUserFolder) {
    const std::string user_folder = "/vyr-" + std::to_string(geteuid());
    struct Case {
        const char* what;
        void (*prepare)(const std::string& folder);
        bool usable;
        // chown to another user succeeds only as root, so these cases are skipped otherwise.
        bool needs_root = false;  // only root may give a folder away
    };
    const Case cases[] = {
        {"made when missing", [](const std::string&) {}, true},
        {"kept when private", [](const std::string& f) { mkdir(f.c_str(), 0700); }, true},
        {"refused when others may enter",
         [](const std::string& f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0711); }, false},
        {"refused when another user owns it",
         [](const std::string& f) { mkdir(f.c_str(), 0700); (void)chown(f.c_str(), 65534, 65534); },
         false, true},
        {"refused when it is a link",
         [](const std::string& f) {
             mkdir((f + "-real").c_str(), 0700);
             (void)symlink((f + "-real").c_str(), f.c_str());
         },
         false},
        {"refused when it is a file",
         [](const std::string& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;
        Scratch temp;
        const std::string folder = temp.path + user_folder;
        c.prepare(folder);
        // An unset or relative XDG_RUNTIME_DIR falls back to the temporary folder.
        for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
            // in_folder strips the trailing slashes, so the doubled "/" still yields a path with a
            // single "/" before vyr-<euid>.
            const std::string temp_dir = temp.path + "//";
            EXPECT_EQ(vyr::runtime_folder::private_folder(runtime, temp_dir.c_str(), nullptr),
                      c.usable ? folder : std::string());
            // Even a folder made here ends up 0700, because open_or_make_in applies fchmod after
            // mkdirat.
            if (c.usable) {
                struct stat st {};
                ASSERT_EQ(lstat(folder.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0700u);
            }
        }
    }

    // A private XDG_RUNTIME_DIR wins even with an unusable temporary folder, and the returned path
    // loses its trailing "/".
    Scratch runtime;
    EXPECT_EQ(vyr::runtime_folder::private_folder((runtime.path + "/").c_str(), "/nowhere", nullptr),
              runtime.path);
}

// Each runtime folder here either cannot be opened or fails is_private_folder. private_folder,
// meeting_folders and open_private_folder must then all fall back to the per-user folder, and the
// opened descriptor is matched to it by inode.
TEST(RuntimeFolder, UnusableRuntimeFolderFallsBackToThePerUserFolder) {
    struct Case {
        const char* what;
        std::string (*make)(const std::string& scratch);  // the XDG_RUNTIME_DIR to use
        bool needs_root = false;
    };
    const Case cases[] = {
        {"missing", [](const std::string& t) { return t + "/gone"; }},
        {"the process file system", [](const std::string&) { return std::string("/proc"); }},
        {"others may enter",
         [](const std::string& t) { mkdir((t + "/run").c_str(), 0755); chmod((t + "/run").c_str(), 0755); return t + "/run"; }},
        {"not writable",
         [](const std::string& t) { mkdir((t + "/run").c_str(), 0500); return t + "/run"; }},
        {"a file",
         [](const std::string& t) { close(open((t + "/run").c_str(), O_CREAT | O_WRONLY, 0600)); return t + "/run"; }},
        {"another user's",
         [](const std::string& t) {
             mkdir((t + "/run").c_str(), 0700);
             (void)chown((t + "/run").c_str(), 65534, 65534);
             return t + "/run";
         },
         true},
        {"another user's, named with a trailing /, that user may reach",
         [](const std::string& t) {
             // Setting the scratch folder to 0711 lets the other user reach run. The identity is
             // chosen for the path without its trailing "/", so the check does not act as run's
             // owner and run is still refused as another user's.
             chmod(t.c_str(), 0711);
             mkdir((t + "/run").c_str(), 0700);
             (void)chown((t + "/run").c_str(), 65534, 65534);
             return t + "/run/";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;
        Scratch temp;
        const std::string runtime = c.make(temp.path);
        const std::string per_user = temp.path + "/vyr-" + std::to_string(geteuid());
        EXPECT_EQ(vyr::runtime_folder::private_folder(runtime.c_str(), temp.path.c_str(), nullptr), per_user);
        EXPECT_EQ(vyr::runtime_folder::meeting_folders(runtime.c_str(), temp.path.c_str(), nullptr),
                  std::vector<std::string>{per_user});
        const auto opened_folder = vyr::runtime_folder::open_private_folder(runtime.c_str(), temp.path.c_str(), nullptr);
        const int dir = opened_folder.fd;
        ASSERT_GE(dir, 0);
        EXPECT_EQ(opened_folder.path, per_user);
        // Comparing inodes shows that the descriptor is the folder at the returned path and not
        // just some open folder.
        struct stat opened {}, expected {};
        ASSERT_EQ(fstat(dir, &opened), 0);
        ASSERT_EQ(stat(per_user.c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        close(dir);
    }
}

// The first entry is the private folder and the second the shared one, unless they are the same
// path.
TEST(RuntimeFolder, BothFoldersAreMeetingPlaces) {
    // A running copy listens in both, so that a start that sees another (or
    // no) runtime folder still meets it in the per-user folder.
    Scratch temp;
    Scratch runtime;
    const std::string per_user = temp.path + "/vyr-" + std::to_string(geteuid());
    EXPECT_EQ(vyr::runtime_folder::meeting_folders(runtime.path.c_str(), temp.path.c_str(), nullptr),
              (std::vector<std::string>{runtime.path, per_user}));
    EXPECT_EQ(vyr::runtime_folder::meeting_folders(nullptr, temp.path.c_str(), nullptr),
              std::vector<std::string>{per_user});
    // A runtime folder that is itself the per-user folder appears only once, because
    // meeting_folders skips a shared path equal to the first.
    EXPECT_EQ(vyr::runtime_folder::meeting_folders(per_user.c_str(), temp.path.c_str(), nullptr),
              std::vector<std::string>{per_user});
    // No usable folder at all: nowhere to meet.
    chmod(per_user.c_str(), 0755);
    // With the per-user folder at 0755, /proc as the runtime folder and no configuration folder,
    // no candidate is private, so the list is empty.
    EXPECT_TRUE(vyr::runtime_folder::meeting_folders("/proc", temp.path.c_str(), nullptr).empty());
}

// Each case prepares the per-user folder, the configuration folder and the lock folder, then
// checks which path private_folder, meeting_folders and open_private_folder settle on when no
// runtime folder is usable.
TEST(RuntimeFolder, WithoutAPerUserFolderTheLockFolderInTheHomeIsUsed) {
    // XDG_RUNTIME_DIR unset and the per-user folder under TMPDIR unusable:
    // the lock folder in the configuration folder takes its place, with the
    // same checks; with neither there is no private folder at all.
    using Prepare = void (*)(const std::string& folder);
    // Each Prepare builds one kind of entry at the given path: nothing, a private folder, one
    // others may enter, another user's folder, a link to a private folder, or a file.
    const Prepare nothing = [](const std::string&) {};
    const Prepare private_folder = [](const std::string& f) { mkdir(f.c_str(), 0700); };
    const Prepare others_enter = [](const std::string& f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0711); };
    const Prepare another_users = [](const std::string& f) {
        mkdir(f.c_str(), 0700);
        (void)chown(f.c_str(), 65534, 65534);
    };
    const Prepare a_link = [](const std::string& f) {
        mkdir((f + "-real").c_str(), 0700);
        (void)symlink((f + "-real").c_str(), f.c_str());
    };
    const Prepare a_file = [](const std::string& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); };
    enum class Expect { PerUser, Lock, None };
    struct Case {
        const char* what;
        Prepare per_user;     // the per-user folder under the temporary folder
        Prepare config;       // the configuration folder
        Prepare lock;         // the lock folder in it
        Expect expect;
        bool needs_root = false;      // only root may give a folder away
        // With search_only_top, the scratch folder is made 0300 for the call: the owner may search
        // it but not list it.
        bool search_only_top = false; // the folder above the home may be searched, not read
    };
    const Case cases[] = {
        {"per-user folder usable", nothing, nothing, nothing, Expect::PerUser},
        {"home below a folder that may only be searched", a_file, nothing, nothing, Expect::Lock, false, true},
        {"per-user folder of another user", another_users, nothing, nothing, Expect::Lock, true},
        {"per-user folder a link", a_link, nothing, nothing, Expect::Lock},
        {"per-user folder a file", a_file, private_folder, nothing, Expect::Lock},
        {"per-user folder open to others", others_enter, private_folder, private_folder, Expect::Lock},
        {"lock folder a link", a_file, nothing, a_link, Expect::None},
        {"lock folder a file", a_file, nothing, a_file, Expect::None},
        {"lock folder open to others", a_file, nothing, others_enter, Expect::None},
        {"lock folder of another user", a_file, nothing, another_users, Expect::None, true},
        {"configuration folder a file", a_file, a_file, nothing, Expect::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;
        Scratch scratch;
        const std::string temp = scratch.path + "/tmp";
        const std::string home = scratch.path + "/home";
        const std::string config = home + "/.config";
        // Both are made 0755 up front, so the cases change only the folders below them.
        mkdir(temp.c_str(), 0755);
        mkdir(home.c_str(), 0755);
        const std::string per_user = temp + "/vyr-" + std::to_string(geteuid());
        const std::string lock = config + "/vyr_locks";
        c.per_user(per_user);
        c.config(config);
        // The configuration folder is made 0700 only when a case prepares a lock folder inside it;
        // otherwise, when the lock folder is needed, open_or_make makes it.
        if (c.lock != nothing) {
            mkdir(config.c_str(), 0700);
            c.lock(lock);
        }
        const std::string expected = c.expect == Expect::PerUser ? per_user
                                     : c.expect == Expect::Lock  ? lock
                                                                 : std::string();
        // A umask that would take the user's own bits does not make the
        // folders made here unusable.
        const mode_t umask_before = umask(0277);
        // The umask 0277 would leave a new 0700 folder as 0500, and the fchmod in open_or_make_in
        // restores 0700. With mode 0300, open_or_make still works, since the folders above the
        // last are opened with O_PATH and only need to be searched.
        if (c.search_only_top) chmod(scratch.path.c_str(), 0300);
        // An unset, empty or non-private runtime folder leaves the choice to the per-user and lock
        // folders.
        for (const char* runtime : {static_cast<const char*>(nullptr), "", "/proc"}) {
            EXPECT_EQ(vyr::runtime_folder::private_folder(runtime, temp.c_str(), config.c_str()), expected);
            EXPECT_EQ(vyr::runtime_folder::meeting_folders(runtime, temp.c_str(), config.c_str()),
                      expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
        }
        const auto opened_folder = vyr::runtime_folder::open_private_folder(nullptr, temp.c_str(), config.c_str());
        const int dir = opened_folder.fd;
        EXPECT_EQ(opened_folder.path, expected);
        // The scratch mode and the umask are restored before the checks, which keeps a failed
        // ASSERT from leaving a folder that Scratch's rm -rf could not list.
        chmod(scratch.path.c_str(), 0700);
        umask(umask_before);
        // With no usable folder, open_private_folder returns a descriptor of -1 along with the
        // empty path.
        if (expected.empty()) {
            EXPECT_EQ(dir, -1);
            continue;
        }
        ASSERT_GE(dir, 0);
        struct stat opened {}, at_path {};
        ASSERT_EQ(fstat(dir, &opened), 0);
        close(dir);
        ASSERT_EQ(lstat(expected.c_str(), &at_path), 0);
        EXPECT_EQ(opened.st_ino, at_path.st_ino);
        EXPECT_TRUE(S_ISDIR(at_path.st_mode));
        // The folders made under the 0277 umask are expected to be 0700 as well.
        EXPECT_EQ(at_path.st_mode & 0777, 0700u);
        // The lock folder is made only when it is needed.
        EXPECT_EQ(access(lock.c_str(), F_OK) == 0, c.expect == Expect::Lock);
    }

    // The runtime folder still comes first, and the lock folder is then the
    // place where starts that see no runtime folder meet the running copy.
    Scratch scratch;
    Scratch runtime;
    const std::string per_user = scratch.path + "/vyr-" + std::to_string(geteuid());
    // A file at the per-user path makes it unusable, so the shared place becomes the lock folder
    // in the configuration folder, which is made there.
    close(open(per_user.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string config = scratch.path + "/.config";
    EXPECT_EQ(vyr::runtime_folder::meeting_folders(runtime.path.c_str(), scratch.path.c_str(), config.c_str()),
              (std::vector<std::string>{runtime.path, config + "/vyr_locks"}));
    // A relative configuration folder is no place for runtime state.
    EXPECT_TRUE(vyr::runtime_folder::meeting_folders(nullptr, scratch.path.c_str(), "relative/.config").empty());
}

// Per the table, a non-empty LOCALAPPDATA is returned as it stands, even when relative. Otherwise
// HOME with its trailing slashes dropped gets "/.config" appended: an empty HOME counts as "/", a
// relative HOME gives an empty result, and an unset HOME falls back to the account's home folder.
TEST(RuntimeFolder, ConfigurationFolderAsTheRuntimeExpandsIt) {
    const char* variables[] = {"LOCALAPPDATA", "HOME"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* v : variables) {
        const char* value = getenv(v);
        saved[v] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // A home of "/" is expected to give "/.config" rather than "//.config".
    const std::string account_home = account->pw_dir;
    const struct {
        const char* local_app_data;  // null: unset
        const char* home;            // null: unset
        std::string expected;
    } cases[] = {
        {"/data/local", "/home/a", "/data/local"},
        {"relative", "/home/a", "relative"},
        {"", "/home/a/", "/home/a/.config"},
        {nullptr, "/home/a//", "/home/a/.config"},
        {nullptr, "/", "/.config"},
        {nullptr, "", "/.config"},
        {nullptr, "home/a", ""},  // a relative HOME is no home
        {nullptr, nullptr, (account_home == "/" ? "" : account_home) + "/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A null value in the table means the variable is unset, not set to an empty string.
        for (const auto& [name, value] : {std::pair{"LOCALAPPDATA", c.local_app_data}, std::pair{"HOME", c.home}}) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        EXPECT_EQ(vyr::runtime_folder::config_dir_of_this_process(), c.expected);
    }
    // Both variables are put back, or unset again, so that later tests see the environment as it
    // was.
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

}  // namespace
