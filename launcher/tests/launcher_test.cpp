/*
 * Tests the launcher's shared logic through a fake platform that records each request as a text
 * line, then the Linux layer's helpers: window-title matching, reading window-property data, the
 * session lock file, and the user site folder. Launcher tests compare the recorded lines as a
 * whole vector, so both the order and the number of calls are checked. Session-lock tests each
 * work inside a fresh folder under /tmp that is deleted afterwards. The site-folder test changes
 * PYTHONUSERBASE and HOME and puts back their earlier values at the end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "instance_lock_linux.hpp"
#include "runtime_sources_linux.hpp"
#include "vyr/launcher/launcher.hpp"
#include "window_activation_linux.hpp"

namespace {

using vyr::launcher::ArgumentVector;
using vyr::launcher::LockOutcome;
using vyr::launcher::native_string;

// Records what the launcher asks of the system.
class FakePlatform final : public vyr::launcher::Platform {
public:
    // Tests replace this, sometimes with null, which another_copy_runs must accept as "no command
    // line".
    const char* line = "";
    LockOutcome lock = LockOutcome::Created;
    // prepare_program_folder derives every expected folder from this value: cutting at the last
    // '/' gives "/opt/vyr".
    std::string path = "/opt/vyr/Vyr_Sistem_Zuvedadu";
    // Each recording override appends exactly one line, so an extra, missing or reordered call
    // makes the vector comparison fail.
    std::vector<std::string> calls;

    const char* command_line() override { return line; }
    LockOutcome create_instance_lock(const native_string& name) override {
        calls.push_back("lock " + name);
        return lock;
    }
    void close_instance_lock() override { calls.push_back("close"); }
    void activate_existing_window(const char* title) override {
        calls.push_back(std::string("activate ") + title);
    }
    native_string program_path() override { return path; }
    void set_current_folder(const native_string& f) override { calls.push_back("cwd " + f); }
    void set_dll_folder(const native_string& f) override { calls.push_back("dll " + f); }
    void set_environment(const native_string& n, const native_string& v) override {
        calls.push_back("env " + n + "=" + v);
    }
    // The remaining overrides are fixed stubs that record nothing, so they never show up in calls.
    bool keeps_user_site(const char*) override { return true; }
    void drop_others_runtime_folders(const char*) override {}
    ArgumentVector split_arguments() override { return {}; }
    void free_arguments(ArgumentVector&) override {}
    void message_box(const char*, const char*) override {}
};

// The line create_instance_lock records: "lock " followed by the name the launcher asks for.
const std::string kLock = "lock Local\\VYR_SINGLE_INSTANCE_vyr-sysmonitor";

// The options that skip the lock are matched case-sensitively and with two dashes: "--Service",
// "--HEADLESS" and "-service" still take the lock. An exact option anywhere in the line, even
// inside "--screenshots" or a folder of the program path, means no call at all and false.
TEST(Launcher, SingleInstanceCheck) {
    struct Case {
        const char* line;
        LockOutcome lock;
        bool ends;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> only_lock = {kLock};
    // With another copy running, the launcher takes the lock, raises the existing window by its
    // title, then closes its own lock, in that order, and reports true.
    const std::vector<std::string> raise = {kLock, "activate Vyr Ruvivu Zizodiro", "close"};
    const Case cases[] = {
        {nullptr, LockOutcome::Created, false, only_lock},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu", LockOutcome::Created, false, only_lock},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu", LockOutcome::Failed, false, only_lock},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu", LockOutcome::AlreadyExists, true, raise},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu --Service", LockOutcome::AlreadyExists, true, raise},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu --HEADLESS", LockOutcome::AlreadyExists, true, raise},
        {"/opt/vyr/Vyr_Sistem_Zuvedadu -service", LockOutcome::AlreadyExists, true, raise},
        // Every option, also inside a longer word, another argument or the program path.
        {"x --vyr-elevated-task", LockOutcome::AlreadyExists, false, none},
        {"x --vyr-root-helper", LockOutcome::AlreadyExists, false, none},
        {"x --service", LockOutcome::AlreadyExists, false, none},
        {"x --install-service", LockOutcome::AlreadyExists, false, none},
        {"x --uninstall-service", LockOutcome::AlreadyExists, false, none},
        {"x --status", LockOutcome::AlreadyExists, false, none},
        {"x --headless", LockOutcome::AlreadyExists, false, none},
        {"x --self-test", LockOutcome::AlreadyExists, false, none},
        {"x --screenshot", LockOutcome::AlreadyExists, false, none},
        {"x --statusbar", LockOutcome::AlreadyExists, false, none},
        {"x a=--screenshots", LockOutcome::AlreadyExists, false, none},
        {"/home/u/--headless-copy/Vyr_Sistem_Zuvedadu", LockOutcome::AlreadyExists, false, none},
    };
    for (const Case& c : cases) {
        // Guards against null because constructing a std::string from a null pointer is undefined.
        SCOPED_TRACE(c.line ? c.line : "(no command line)");
        FakePlatform p;
        p.line = c.line;
        p.lock = c.lock;
        EXPECT_EQ(vyr::launcher::another_copy_runs(p), c.ends);
        EXPECT_EQ(p.calls, c.calls);
    }
}

// The program folder is set as working folder, DLL folder and PYTHONPATH, in this order.
TEST(Launcher, ProgramFolderBecomesWorkingFolderDllFolderAndPythonPath) {
    FakePlatform p;
    vyr::launcher::prepare_program_folder(p);
    const std::vector<std::string> expected = {"cwd /opt/vyr", "dll /opt/vyr",
                                               "env PYTHONPATH=/opt/vyr"};
    EXPECT_EQ(p.calls, expected);

    // folder_of cuts at the last '/': a slash at position 0 gives "" rather than "/", a path with
    // no slash comes back unchanged, and multi-byte UTF-8 text is kept byte for byte.
    const std::pair<std::string, std::string> folders[] = {
        {"/opt/vyr/Vyr_Sistem_Zuvedadu", "/opt/vyr"},
        {"/Vyr_Sistem_Zuvedadu", ""},
        {"Vyr_Sistem_Zuvedadu", "Vyr_Sistem_Zuvedadu"},
        {"/a b/ç/Vyr", "/a b/ç"},
        {"", ""},
    };
    for (const auto& [path, folder] : folders) {
        EXPECT_EQ(vyr::launcher::folder_of(path), folder) << path;
    }
}

// The script ends with '\n', so the newline count equals the line count; it has no carriage
// returns and no empty lines.
TEST(Launcher, BootstrapScriptIsFortyFourLines) {
    const std::string script = vyr::launcher::kBootstrapScript;
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.back(), '\n');
    std::size_t lines = 0;
    for (char c : script) lines += c == '\n';
    EXPECT_EQ(lines, 44u);
    EXPECT_EQ(script.find('\r'), std::string::npos);
    EXPECT_EQ(script.find("\n\n"), std::string::npos);
}

// The match is case-sensitive and only looks at the first 510 characters, counted as UTF-8 code
// points, not bytes. The title has 19 characters, so 491 + 19 = 510 still matches, while with 492
// leading characters its last letter lands on character 511.
TEST(WindowTitle, OnlyTheFirst510CharactersAreSearched) {
    const std::string title = "Vyr Ruvivu Zizodiro";
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"Vyr Ruvivu Zizodiro", true},
        {"Vyr Ruvivu Zizodiro - Baslatma Hatasi", true},
        {"[x] Vyr Ruvivu Zizodiro", true},
        {"", false},
        {"vyr ruvivu zizodiro", false},
        {"Vyr Ruvivu", false},
        {repeat("a", 491) + title, true},           // ends at character 510
        {repeat("a", 492) + title, false},          // its last letter is character 511
        {repeat("ş", 491) + title, true},           // two-byte characters count once
        {repeat("ş", 492) + title, false},
        {repeat("🙂", 491) + title + "tail", true},  // four-byte characters too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vyr::launcher::linux_layer::title_matches(c.text, title), c.matches)
            << c.text.size() << " bytes";
    }
}

// The longs of a 32-bit window property: only what was received is read.
TEST(WindowProperty, LongsComeFromTheBytesReceived) {
    using vyr::launcher::linux_layer::longs_of;
    using vyr::launcher::linux_layer::Property;
    // Filler bytes are 0xAB rather than zero, so a stray read of padding would show up as a wrong
    // value; extra adds a partial item after the whole longs.
    const auto bytes_of = [](std::vector<long> longs, std::size_t extra = 0) {
        std::vector<unsigned char> bytes(longs.size() * sizeof(long) + extra, 0xAB);
        if (!longs.empty()) std::memcpy(bytes.data(), longs.data(), longs.size() * sizeof(long));
        return bytes;
    };
    struct Case {
        const char* name;
        Property property;
        std::vector<long> expected;
    };
    // longs_of yields min(count, whole longs in the bytes) items, each sizeof(long) wide as laid
    // out in memory. For example, a count of 3 over one long's bytes gives one item, and a partial
    // trailing long is dropped. 8- and 16-bit data give nothing.
    const Case cases[] = {
        {"two windows", {33, 32, 2, bytes_of({0x1200001, 0x1400007})}, {0x1200001, 0x1400007}},
        {"a pid", {6, 32, 1, bytes_of({4242})}, {4242}},
        {"a count beyond the bytes", {6, 32, 3, bytes_of({4242})}, {4242}},
        {"a count below the bytes", {6, 32, 1, bytes_of({4242, 17})}, {4242}},
        {"a long cut short", {6, 32, 2, bytes_of({4242}, sizeof(long) - 1)}, {4242}},
        {"no bytes", {6, 32, 1, {}}, {}},
        {"no items", {6, 32, 0, bytes_of({4242})}, {}},
        {"8-bit data", {31, 8, 16, bytes_of({4242, 17})}, {}},
        {"16-bit data", {6, 16, 8, bytes_of({4242, 17})}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(longs_of(c.property), c.expected) << c.name;
}

// A scratch folder removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vyr-launcher-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in the local array in place; path copies the result before
        // the array goes out of scope.
        path = mkdtemp(pattern);
    }
    // Deletes the whole tree, including the per-user folders, files and links the tests made; the
    // shell's result is ignored.
    ~ScratchFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

TEST(SessionLock, HeldByTheFirstOpenFileOnly) {
    ScratchFolder runtime;
    const std::string name = vyr::launcher::kInstanceLockName;
    // lock_file_name must turn the lock name into this exact file name, which the later checks
    // build by hand.
    EXPECT_EQ(vyr::launcher::linux_layer::lock_file_name(name), "VYR_SINGLE_INSTANCE_vyr-sysmonitor");

    int first = -1;
    ASSERT_EQ(vyr::launcher::linux_layer::take_session_lock(name, runtime.path.c_str(), nullptr, nullptr, first),
              LockOutcome::Created);
    const std::string file = runtime.path + "/VYR_SINGLE_INSTANCE_vyr-sysmonitor";
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The new lock file is a regular file readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Close-on-exec keeps child processes from inheriting the descriptor and with it the lock.
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);

    int second = -1;
    // A second open of the same file conflicts even within this process, because flock-style locks
    // belong to the open file, not the process. The descriptor is still handed back and must be
    // closed by the caller.
    EXPECT_EQ(vyr::launcher::linux_layer::take_session_lock(name, runtime.path.c_str(), nullptr, nullptr, second),
              LockOutcome::AlreadyExists);
    EXPECT_GE(second, 0);
    close(second);

    // Once the first copy has gone the lock can be had again.
    close(first);
    int third = -1;
    EXPECT_EQ(vyr::launcher::linux_layer::take_session_lock(name, runtime.path.c_str(), nullptr, nullptr, third),
              LockOutcome::Created);
    close(third);
}

// Without a usable runtime folder, the lock goes in "<temp>/vyr-<euid>". That folder must be a
// real, private directory: a 0755 folder, a link, a plain file or a linked lock file all give
// Failed with fd left at -1.
TEST(SessionLock, PrivateFolderUnderTheTemporaryFolder) {
    const std::string name = vyr::launcher::kInstanceLockName;
    const std::string user_folder = "/vyr-" + std::to_string(geteuid());
    struct Case {
        const char* what;
        void (*prepare)(const std::string& folder);
        LockOutcome outcome;
    };
    const Case cases[] = {
        {"made when missing", [](const std::string&) {}, LockOutcome::Created},
        {"kept when private", [](const std::string& f) { mkdir(f.c_str(), 0700); }, LockOutcome::Created},
        {"refused when others may enter",
         [](const std::string& f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0755); },
         LockOutcome::Failed},
        {"refused when it is a link",
         [](const std::string& f) {
             // The link's target is private, so only the fact that the folder is a link can cause
             // the refusal.
             mkdir((f + "-real").c_str(), 0700);
             (void)symlink((f + "-real").c_str(), f.c_str());
         },
         LockOutcome::Failed},
        {"refused when the lock file is a link",
         [](const std::string& f) {
             mkdir(f.c_str(), 0700);
             (void)symlink("/tmp/elsewhere", (f + "/VYR_SINGLE_INSTANCE_vyr-sysmonitor").c_str());
         },
         LockOutcome::Failed},
        {"refused when it is a file",
         [](const std::string& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); },
         LockOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder temp;
        const std::string folder = temp.path + user_folder;
        c.prepare(folder);
        int fd = -1;
        // An unset or relative XDG_RUNTIME_DIR falls back to the temporary folder.
        for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
            // The temporary folder is given with a trailing '/', yet the expected per-user path
            // has a single slash.
            const std::string temp_dir = temp.path + "/";
            EXPECT_EQ(vyr::launcher::linux_layer::take_session_lock(name, runtime, temp_dir.c_str(), nullptr, fd),
                      c.outcome);
            if (c.outcome == LockOutcome::Created) {
                struct stat st {};
                ASSERT_EQ(lstat(folder.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0700u);
                EXPECT_EQ(access((folder + "/VYR_SINGLE_INSTANCE_vyr-sysmonitor").c_str(), F_OK), 0);
                ASSERT_GE(fd, 0);
                close(fd);
            } else {
                EXPECT_EQ(fd, -1);
            }
        }
    }
}

TEST(SessionLock, UnusableRuntimeFolderFallsBackToThePerUserFolder) {
    ScratchFolder temp;
    const std::string per_user = temp.path + "/vyr-" + std::to_string(geteuid());
    // A runtime folder that is missing, or where a file cannot be made, sends the lock to the
    // per-user folder under the temporary folder. The second pass reuses the folder made by the
    // first.
    for (const std::string& runtime : {temp.path + "/gone", std::string("/proc")}) {
        SCOPED_TRACE(runtime);
        int fd = -1;
        EXPECT_EQ(vyr::launcher::linux_layer::take_session_lock(vyr::launcher::kInstanceLockName,
                                                                runtime.c_str(), temp.path.c_str(), nullptr, fd),
                  LockOutcome::Created);
        EXPECT_EQ(access((per_user + "/VYR_SINGLE_INSTANCE_vyr-sysmonitor").c_str(), F_OK), 0);
        ASSERT_GE(fd, 0);
        close(fd);
    }
}

TEST(SessionLock, AnotherUsersLockFileIsNoLockOfOurs) {
    // Held or not, a lock file that another user owns or may write to means
    // running without the lock, not another copy.
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        bool needs_root;
    } cases[] = {
        {"owned by another user", [](const std::string& p) { (void)chown(p.c_str(), 65534, 65534); }, true},
        {"writable by the group", [](const std::string& p) { chmod(p.c_str(), 0620); }, false},
        {"writable by others", [](const std::string& p) { chmod(p.c_str(), 0606); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can hand the file to another owner, so that case is skipped for other users.
        if (c.needs_root && geteuid() != 0) continue;
        ScratchFolder runtime;
        const std::string path = runtime.path + "/VYR_SINGLE_INSTANCE_vyr-sysmonitor";
        const int holder = open(path.c_str(), O_CREAT | O_RDONLY, 0600);
        ASSERT_GE(holder, 0);
        // The lock is taken before ownership or mode changes, so the expected Failed shows that
        // the file check wins over contention, which would otherwise answer AlreadyExists.
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        c.make(path);
        int fd = -1;
        EXPECT_EQ(vyr::launcher::linux_layer::take_session_lock(vyr::launcher::kInstanceLockName,
                                                                runtime.path.c_str(), nullptr, nullptr, fd),
                  LockOutcome::Failed);
        EXPECT_EQ(fd, -1);
        close(holder);
    }
}

TEST(RuntimeSources, UserSiteFolderAsTheRuntimeFindsIt) {
    // The runtime's site module: PYTHONUSERBASE when not empty, else
    // os.path.expanduser("~/.local"), whose home loses its trailing "/".
    const char* variables[] = {"PYTHONUSERBASE", "HOME"};
    // Both variables are saved, unset ones as nullopt, so they can be restored exactly. The loop
    // uses EXPECT only, so the restore below always runs.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* v : variables) {
        const char* value = getenv(v);
        saved.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const struct {
        const char* user_base;  // null: unset
        const char* home;
        const char* site;
    } cases[] = {
        {"/opt/base", "/home/a", "/opt/base/lib/python3.12/site-packages"},
        {"", "/home/a/", "/home/a/.local/lib/python3.12/site-packages"},
        {nullptr, "/", "/.local/lib/python3.12/site-packages"},
        {nullptr, "", "/.local/lib/python3.12/site-packages"},
        {nullptr, "home/a", "home/a/.local/lib/python3.12/site-packages"},  // below the working folder
        {"relative/base", "/home/a", "relative/base/lib/python3.12/site-packages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        // An empty PYTHONUSERBASE counts as unset, while a relative one is used as given. HOME
        // loses a trailing '/', so "/" and "" both give "/.local".
        if (c.user_base) setenv("PYTHONUSERBASE", c.user_base, 1);
        else unsetenv("PYTHONUSERBASE");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(vyr::launcher::linux_layer::user_site_folder("3.12"), c.site);
    }
    // Restores each variable, unsetting those that were not set before, so later tests see the
    // original environment.
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

}  // namespace
