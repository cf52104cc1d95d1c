#include "vyr/engine/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "vyr/numfmt.hpp"

namespace vyr::engine::files {

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Puts the new content into the open file `fd`; returns 0 or an errno.
using Fill = std::function<int(int fd)>;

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

// Writes what `fill` puts into the open file over the file at `path`, which
// is opened without being cut: the old text is overwritten from its start
// and only then cut to the new length, so no moment leaves the file empty.
int write_in_place(const std::string& path, const Fill& fill) {
    struct stat st{};
    // Only a regular file (or none yet) is written; a FIFO or a device is never opened.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return EINVAL;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (!err) err = fill(fd);
    if (!err) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(fd, end) != 0) err = errno;
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

// The file that `path` names once every link on the way is followed, as an
// open of `path` reaches it (a relative target counts from its link's
// folder); `path` itself when it is no link. A name that points at nothing
// yet ends the walk: it is the file that an open would create.
// Returns 0 or an errno (ELOOP for a chain that does not end).
int follow_links(const std::string& path, std::string& file) {
    file = path;
    for (int hops = 0; hops < 40; ++hops) {  // as many as the system follows in one path
        struct stat st{};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) return EINVAL;  // changed meanwhile
        target.resize(static_cast<std::size_t>(n));
        file = target.front() == '/' ? target : folder_of(file) + "/" + target;
    }
    return ELOOP;
}

// Replaces the file at `given` (once its links are followed) with what
// `fill` writes, through a new file renamed over it; see replace_atomically.
int replace_with(const std::string& given, const Fill& fill) {
    static std::atomic<unsigned> counter{0};
    // A settings file that is a link (kept with the user's other dotfiles)
    // stays a link: the file it points to is the one replaced, or made when
    // the link points at nothing yet.
    std::string path;
    if (const int err = follow_links(given, path)) return err;
    struct stat old{};
    const bool had_old = ::stat(path.c_str(), &old) == 0;
    // What a link leads to is replaced only when it is a file: a device or a
    // FIFO that a link names belongs to someone else.
    if (had_old && !S_ISREG(old.st_mode) && path != given) return EINVAL;

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + numfmt::integer(::getpid()) + "-" + numfmt::integer(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    // No new file can be made beside it (a folder the user cannot write,
    // holding a file they can): the file itself takes the new text.
    if (fd < 0) return write_in_place(path, fill);
    int err = fill(fd);
    if (!err && had_old) (void)::fchmod(fd, old.st_mode & 07777);  // best effort
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable (best effort).
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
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

// Reads up to `size` bytes of `fd` into `buffer`, retrying an interrupted
// read. Returns the count, 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Copies the open regular file `from`, of `length` bytes when it was opened,
// into `to`, block by block, to its end. A file that goes on beyond that
// length is not copied (EFBIG): a file of /proc reports 0 and may never end,
// and one that grows meanwhile is no file to keep as it was. The check comes
// before a block is written, so such a file leaves nothing behind.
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

// Copies the regular file that the link at `path` leads to into `backup`,
// whole and unparsed, whatever its length; permission bits as the file's.
int copy_linked_file(const std::string& path, const std::string& backup) {
    struct stat st{};
    int err;
    const int from = open_regular_file(path, st, err);
    if (from < 0) return err;
    err = replace_with(backup, [&](int to) { return copy_blocks(from, st.st_size, to); });
    ::close(from);
    if (!err) (void)::chmod(backup.c_str(), st.st_mode & 07777);  // as private as the file (best effort)
    return err;
}

}  // namespace

int replace_atomically(const std::string& given, std::string_view content) {
    return replace_with(given, [content](int fd) { return write_all(fd, content); });
}

int read_regular_file(const std::string& path, std::string& content, std::size_t limit) {
    content.clear();
    struct stat st{};
    int err;
    const int fd = open_regular_file(path, st, err);
    if (fd < 0) return err;
    // One byte beyond the limit tells a file that is too long.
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

bool content_unusable(int error) { return error == EINVAL || error == EFBIG; }

int keep_as_backup(const std::string& path, const std::string& backup) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    const bool is_link = S_ISLNK(st.st_mode);
    const bool has_content = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A link to a file stays in its place: the backup is a copy of the
    // file's content, and the next write goes through the link.
    if (is_link && has_content) return copy_linked_file(path, backup);
    if (!has_content) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the no-replace rename.
        if (::lstat(backup.c_str(), &st) == 0) return EEXIST;
    }
    if (::rename(path.c_str(), backup.c_str()) == 0) return 0;
    return errno == ENOENT ? 0 : errno;
}

bool may_write_without_backup(const std::string& path, int backup_error) {
    struct stat st{};
    // A link's file that could not be copied aside is not written through it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    switch (backup_error) {
        case EEXIST:  // nothing with content of its own, beside an older backup
        case EACCES:  // a folder that takes no new file: no backup can ever be made
        case EPERM:
        case EROFS:
            return true;
        default:  // a failure of the moment: the next change tries again
            return false;
    }
}

}  // namespace vyr::engine::files
