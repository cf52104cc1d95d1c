// The settings store's file steps on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "../bytes_util.hpp"
#include "vyr/engine/settings_store.hpp"
#include "vyr/numfmt.hpp"

namespace vyr::engine::settings {

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Opens the regular file at `path` (a link is followed) for reading, without
// waiting: a FIFO, a device, a socket or a folder is not opened (EINVAL).
// Returns the descriptor, with its status in `st`, or -1 with `err` set.
int open_regular_file(const std::string& path, struct stat& st, int& err) {
    err = 0;
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        return -1;
    }
    // Non-blocking, in case something else took the file's place meanwhile.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The file that `path` names once every link on the way is followed, as an
// open of `path` reaches it (a relative target counts from its link's
// folder); `path` itself when it is no link. A name that points at nothing
// yet ends the walk: it is the file that an open would create.
int follow_links(const std::string& path, std::string& file) {
    file = path;
    for (int hops = 0; hops < 40; ++hops) {  // as many as the system follows in one path
        struct stat st{};
        if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) return EINVAL;  // changed meanwhile
        target.resize(static_cast<std::size_t>(n));
        file = target.front() == '/' ? target : folder_of(file) + "/" + target;
    }
    return ELOOP;
}

// Temporary files are named "<file>.tmp-<pid>-<n>", after the process that
// writes them. Replacements are made one at a time in the process, so when
// one begins, no temporary file of this process is being written.
std::mutex replacing;

// Removes the temporary files of `file` that a process left behind when it
// was stopped while it wrote them: those of processes that no longer run,
// and this process's own. Best effort: a folder that cannot be listed keeps them.
void remove_stale_temporaries(const std::string& file) {
    const std::string folder = folder_of(file);
    const std::string prefix = name_of(file) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos || !bytes::digits_value(rest.substr(dash + 1))) continue;
        const auto pid = bytes::digits_value(rest.substr(0, dash));
        if (!pid || *pid <= 0 || *pid > INT32_MAX) continue;
        const bool gone = ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
        if (gone || *pid == ::getpid()) ::unlinkat(::dirfd(dir), item->d_name, 0);
    }
    ::closedir(dir);
}

// Makes a new temporary file beside `file`; returns its descriptor, or -1
// with `err` set. A name that exists already is passed over.
int create_temporary(const std::string& file, mode_t mode, std::string& name, int& err) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = file + ".tmp-" + numfmt::integer(::getpid()) + "-" + numfmt::integer(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        err = errno;
        if (err != EEXIST) return -1;
    }
    return -1;
}

// Writes what `fill` puts into the open file as the new file at `path`; see
// Files::replace. The new file has the permission bits `mode` where given,
// else those of the file it replaces.
using Fill = std::function<int(int fd)>;

int replace_with(const std::string& path, const Fill& fill, std::optional<mode_t> mode = std::nullopt) {
    std::string file;
    if (const int err = follow_links(path, file)) return err;
    struct stat old{};
    const bool had_old = ::stat(file.c_str(), &old) == 0;
    if (!had_old && errno != ENOENT) return errno;
    // What a link leads to is replaced only when it is a file: a device or a
    // FIFO that a link names belongs to someone else.
    if (had_old && !S_ISREG(old.st_mode) && file != path) return EINVAL;

    const std::lock_guard<std::mutex> one_at_a_time(replacing);
    remove_stale_temporaries(file);
    std::string tmp;
    int err = 0;
    // Private until it has its content; a new settings file takes the
    // permission bits a new file gets.
    if (had_old && !mode) mode = old.st_mode & 07777;
    const int fd = create_temporary(file, mode ? 0600 : 0666, tmp, err);
    if (fd < 0) return err;
    err = fill(fd);
    if (!err && mode && ::fchmod(fd, *mode) != 0) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());  // what is left is removed by the next replacement
        return err;
    }
    // The rename is done: the file holds the new content. Flushing the folder
    // makes it last through a power cut (best effort).
    const int dir = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// Copies the open regular file `from`, of `length` bytes when it was opened,
// into `to`, block by block, to its end. A file that goes on beyond that
// length is not copied (EFBIG): a file of /proc reports 0 and may never end.
int copy_blocks(int from, off_t length, int to) {
    char buffer[65536];
    std::uint64_t done = 0;
    const auto bound = static_cast<std::uint64_t>(length > 0 ? length : 0);
    for (;;) {
        const ssize_t n = read_some(from, buffer, sizeof buffer);
        if (n < 0) return errno;
        if (n == 0) return 0;
        done += static_cast<std::uint64_t>(n);
        if (done > bound) return EFBIG;
        if (const int err = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return err;
    }
}

int make_folders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error.value();
}

int read_file(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    struct stat st{};
    int err;
    const int fd = open_regular_file(path, st, err);
    if (fd < 0) return err;
    // One byte beyond the limit tells a file that is too long; its size is
    // not asked beforehand, since the files of /proc report 0.
    char buffer[65536];
    while (content.size() <= limit) {
        const ssize_t n = read_some(fd, buffer, std::min(sizeof buffer, limit + 1 - content.size()));
        if (n == 0) break;
        if (n < 0) {
            err = errno;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (!err && content.size() > limit) err = EFBIG;
    ::close(fd);
    if (err) content.clear();
    return err;
}

int inspect(const std::string& path, Entry& entry) {
    entry = Entry{};
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    entry.link = S_ISLNK(st.st_mode);
    if (entry.link && ::stat(path.c_str(), &st) != 0) {
        // A link that leads nowhere yet is no file; any other failure leaves
        // unknown what the link leads to.
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : errno;
    }
    entry.kind = S_ISREG(st.st_mode) ? Kind::file : Kind::other;
    // A file without any write permission refuses writing, also to root.
    entry.writable = entry.kind != Kind::file ||
                     ((st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0);
    return 0;
}

int replace(const std::string& path, std::string_view content) {
    return replace_with(path, [content](int fd) { return write_all(fd, content); });
}

int move_aside(const std::string& path, const std::string& backup) {
    struct stat st{};
    const bool has_content = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!has_content) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the rename that never replaces.
        if (::lstat(backup.c_str(), &st) == 0) return EEXIST;
    }
    return ::rename(path.c_str(), backup.c_str()) == 0 ? 0 : errno;
}

int copy_aside(const std::string& path, const std::string& backup) {
    struct stat st{};
    int err;
    const int from = open_regular_file(path, st, err);
    if (from < 0) return err;
    // As private as the file it copies.
    err = replace_with(
        backup, [&](int to) { return copy_blocks(from, st.st_size, to); }, st.st_mode & 07777);
    ::close(from);
    return err;
}

}  // namespace

Files system_files() { return {read_file, inspect, make_folders, replace, move_aside, copy_aside}; }

}  // namespace vyr::engine::settings
