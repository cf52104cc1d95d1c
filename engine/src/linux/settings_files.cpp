// The settings store's file steps on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "../bytes_util.hpp"
#include "vyr/engine/settings_store.hpp"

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
        if (n == 0) return EIO;  // a write that takes nothing would be asked again for ever
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Stamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// Temporary files are named "<file>.tmp-<16 hexadecimal digits>", random,
// so that no two writers pick one name, whatever their process ids (two
// processes of two containers sharing a home may have the same one). Older
// versions named them "<file>.tmp-<pid>-<n>". A writer holds a lock on its
// temporary file from its making until it is renamed or removed: one that
// anybody may lock is left behind by a writer that was stopped.
bool temporary_naming(std::string_view rest) {
    if (rest.size() == 16 && rest.find_first_not_of("0123456789abcdef") == std::string_view::npos) return true;
    const auto dash = rest.find('-');
    return dash != std::string_view::npos && bytes::digits_value(rest.substr(0, dash)) &&
           bytes::digits_value(rest.substr(dash + 1));
}

int lock_file(int fd, int how) {
    int r;
    do {
        r = ::flock(fd, how);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Removes the temporary files of `file` that no writer holds. Best effort:
// a folder that cannot be listed, or a file this user cannot open, stays.
void remove_stale_temporaries(const std::string& file) {
    const std::string prefix = name_of(file) + ".tmp-";
    DIR* dir = ::opendir(folder_of(file).c_str());
    if (!dir) return;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.substr(0, prefix.size()) != prefix || !temporary_naming(name.substr(prefix.size()))) continue;
        const int fd = ::openat(::dirfd(dir), item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held{}, named{};
        // Removed only while locked here, and only if the name still leads
        // to the file locked: a writer that made it anew holds its own.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lock_file(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), item->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
            ::unlinkat(::dirfd(dir), item->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::string random_name(std::uint64_t bits) {
    std::string name(16, '0');
    for (auto it = name.rbegin(); it != name.rend(); ++it, bits >>= 4) *it = "0123456789abcdef"[bits & 15];
    return name;
}

int random_bits(std::uint64_t& bits) {
    for (;;) {
        const ssize_t n = ::getrandom(&bits, sizeof bits, 0);
        if (n == static_cast<ssize_t>(sizeof bits)) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

// Makes a new temporary file beside `file`, locked; returns its
// descriptor, or -1 with `err` set.
int create_temporary(const std::string& file, mode_t mode, std::string& name, int& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = 0;
        if ((err = random_bits(bits))) return -1;
        name = file + ".tmp-" + random_name(bits);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST || err == EINTR) continue;
            return -1;
        }
        // A clean-up that locked the new file before this writer did may
        // have removed it: the name must still lead to it once it is locked.
        struct stat mine{}, named{};
        err = lock_file(fd, LOCK_EX);
        // A file system without locks: the random name alone keeps other
        // writers away, and no clean-up there can lock, so none removes it.
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) err = 0;
        if (!err && ::fstat(fd, &mine) != 0) err = errno;
        if (!err) {
            if (::lstat(name.c_str(), &named) == 0) {
                if (same_file(mine, named)) return fd;
            } else if (errno != ENOENT) {
                err = errno;
            }
        }
        if (err) ::unlink(name.c_str());  // still this writer's own
        ::close(fd);
        if (err) return -1;
    }
    err = EEXIST;
    return -1;
}

// Gives the open new file `fd` the owner and group `uid` and `gid` where it
// did not get them; EPERM where this user may not.
int give_owner(int fd, uid_t uid, gid_t gid) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    if (st.st_uid == uid && st.st_gid == gid) return 0;
    const uid_t new_uid = st.st_uid == uid ? static_cast<uid_t>(-1) : uid;
    const gid_t new_gid = st.st_gid == gid ? static_cast<gid_t>(-1) : gid;
    return ::fchown(fd, new_uid, new_gid) == 0 ? 0 : errno;
}

// A file's POSIX access list: the extended attribute that holds it. Where it
// names users or groups, the permission bits' group part is its mask, so a
// new file given the bits alone would give the mask's rights to the file's
// group and take them from the named ones: the list is kept with the bits.
constexpr const char kAccessList[] = "system.posix_acl_access";

struct AccessList {
    bool kept = false;  // the file system keeps access lists
    bool present = false;
    std::string value;  // the attribute's bytes, as the system gives them
};

// The access list of the open file `fd`, else of the file `path` names (a
// link there is not followed).
int read_access_list(int fd, const std::string& path, AccessList& list) {
    list = AccessList{};
    const auto get = [&](void* into, std::size_t size) {
        return fd >= 0 ? ::fgetxattr(fd, kAccessList, into, size) : ::lgetxattr(path.c_str(), kAccessList, into, size);
    };
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            // None, or a file system that keeps none: nothing to keep.
            list.kept = errno == ENODATA;
            return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
        }
        list.value.resize(static_cast<std::size_t>(size));
        const ssize_t n = get(list.value.data(), list.value.size());
        if (n >= 0) {
            list.value.resize(static_cast<std::size_t>(n));
            list.kept = list.present = true;
            return 0;
        }
        if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
    }
}

// Gives the open new file `fd` the access list `list` of the old one: the
// same list, or none where the old file had none (a new file may take one
// from its folder's default list).
int give_access_list(int fd, const AccessList& list) {
    if (!list.kept) return 0;
    if (list.present) return ::fsetxattr(fd, kAccessList, list.value.data(), list.value.size(), 0) == 0 ? 0 : errno;
    return ::fremovexattr(fd, kAccessList) == 0 || errno == ENODATA ? 0 : errno;
}

// Whether `folder` is append-only (chattr +a): no file in it can be renamed
// or removed, so a new file made there could neither take the old one's
// place nor be removed again. Where this cannot be told, it is not.
bool append_only(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir < 0) return false;
    int flags = 0;  // the call takes an int, whatever its name says
    const bool append = ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    ::close(dir);
    return append;
}

// Writes what `fill` puts into the open file as the new file at `path`; see
// Files::replace. The new file has the permission bits, access list, owner
// and group of `like` where given, else those of the file it replaces. A
// link at `path` is followed unless `follow` is false: then the name itself
// is replaced. `aside`, where given, runs once the new file is flushed, just
// before it is renamed into place (it keeps the old file aside).
using Fill = std::function<int(int fd)>;

struct Like {
    const struct stat* like = nullptr;
    const AccessList* access = nullptr;  // with `like`: its access list
    bool follow = true;
    std::function<int(Step& failed)> aside;
};

int replace_with(const std::string& path, const Fill& fill, Step& failed, const Like& made = {}) {
    failed = Step::find;
    std::string file = path;
    if (made.follow) {
        if (const int err = follow_links(path, file)) return err;
    }
    struct stat old{};
    const bool had_old = (made.follow ? ::stat(file.c_str(), &old) : ::lstat(file.c_str(), &old)) == 0;
    if (!had_old && errno != ENOENT) return errno;
    // What a link leads to is replaced only when it is a file: a device or a
    // FIFO that a link names belongs to someone else.
    if (had_old && !S_ISREG(old.st_mode) && file != path) return EINVAL;
    const struct stat* like = made.like ? made.like : had_old && S_ISREG(old.st_mode) ? &old : nullptr;
    AccessList access;
    failed = Step::access;
    if (made.like && made.access) {
        access = *made.access;
    } else if (like) {
        if (const int err = read_access_list(-1, file, access)) return err;
    }
    if (append_only(folder_of(file))) {
        failed = made.aside ? Step::move_aside : Step::rename;
        return EPERM;
    }

    remove_stale_temporaries(file);
    std::string tmp;
    int err = 0;
    // Private until it has its content; a new settings file takes the
    // permission bits a new file gets.
    failed = Step::create;
    const int fd = create_temporary(file, like ? 0600 : 0666, tmp, err);
    if (fd < 0) return err;
    const auto step = [&](Step next, const auto& action) {
        if (err) return;
        failed = next;
        err = action();
    };
    if (like) step(Step::owner, [&] { return give_owner(fd, like->st_uid, like->st_gid); });
    step(Step::write, [&] { return fill(fd); });
    if (like) {
        step(Step::access, [&] { return give_access_list(fd, access); });
        step(Step::access, [&] { return ::fchmod(fd, like->st_mode & 07777) == 0 ? 0 : errno; });
    }
    step(Step::flush, [&] { return ::fsync(fd) == 0 ? 0 : errno; });
    if (made.aside) step(Step::move_aside, [&] { return made.aside(failed); });
    // Renamed, or removed, while it is still locked: no clean-up takes it meanwhile.
    step(Step::rename, [&] { return ::rename(tmp.c_str(), file.c_str()) == 0 ? 0 : errno; });
    if (err) ::unlink(tmp.c_str());  // what is left is removed by the next replacement
    ::close(fd);                     // flushed already: what it could report is known
    if (err) return err;
    failed = Step::none;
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

int read_file(const std::string& path, std::size_t limit, std::string& content, Stamp& stamp) {
    content.clear();
    struct stat st{};
    int err;
    const int fd = open_regular_file(path, st, err);
    stamp = stamp_of(st);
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

int replace(const std::string& path, std::string_view content, Step& failed) {
    return replace_with(path, [content](int fd) { return write_all(fd, content); }, failed);
}

// Gives the file at `path` the second name `backup` (replacing what has that
// name): a new name of the settings file's temporary naming beside it,
// renamed over `backup`. A stopped writer leaves that name to the next
// clean-up, which may take it meanwhile: then it is made again.
int link_aside(const std::string& path, const std::string& backup) {
    // Already its name (a change stopped before the new file took its place):
    // a rename between two names of one file would leave both.
    struct stat file{}, named{};
    if (::lstat(path.c_str(), &file) == 0 && ::lstat(backup.c_str(), &named) == 0 && same_file(file, named)) return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = 0;
        if (const int err = random_bits(bits)) return err;
        const std::string name = path + ".tmp-" + random_name(bits);
        if (::link(path.c_str(), name.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::rename(name.c_str(), backup.c_str()) == 0) return 0;
        const int err = errno;
        ::unlink(name.c_str());
        if (err != ENOENT) return err;
    }
    return EEXIST;
}

int replace_aside(const std::string& path, const std::string& backup, const Stamp& stamp, std::string_view content,
                  Step& failed) {
    failed = Step::none;
    // The very file that was found unusable, not a link.
    const auto still_there = [&] {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && stamp_of(st) == stamp;
    };
    if (!still_there()) return ESTALE;
    Like made;
    made.follow = false;
    made.aside = [&](Step& step) {
        // Asked again at the last moment: another store may have kept it
        // aside and written its settings meanwhile.
        if (!still_there()) {
            step = Step::none;
            return ESTALE;
        }
        // The backup is a second name of the file, which the new file then
        // replaces: `path` leads to the old file or the new one at every
        // moment, and a stop between the two leaves the old file in place,
        // not a name without a file that the next change would make anew,
        // of its own owner and umask.
        const int err = link_aside(path, backup);
        if (err != EPERM && err != EMLINK && err != ENOTSUP && err != ENOSYS) return err;
        // A file system without hard links, or one that refuses one to this
        // file (protected_hardlinks): the file is moved.
        return ::rename(path.c_str(), backup.c_str()) == 0 ? 0 : errno;
    };
    return replace_with(path, [content](int fd) { return write_all(fd, content); }, failed, made);
}

int move_aside(const std::string& path, const std::string& backup, const Stamp& stamp) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || stamp_of(st) != stamp) return ESTALE;
    if (!S_ISREG(st.st_mode)) {
        // Something without content of its own never replaces a backup.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the rename that never replaces.
        if (::lstat(backup.c_str(), &st) == 0) return EEXIST;
    }
    return ::rename(path.c_str(), backup.c_str()) == 0 ? 0 : errno;
}

int copy_aside(const std::string& path, const std::string& backup, const Stamp& stamp, Step& failed) {
    failed = Step::none;
    struct stat st{};
    int err;
    const int from = open_regular_file(path, st, err);
    if (from < 0) return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EINVAL ? ESTALE : err;
    AccessList access;
    if (stamp_of(st) != stamp) {
        err = ESTALE;
    } else if (st.st_size > static_cast<off_t>(kFileLimit)) {
        // Not settings, whatever it is: a copy of it at every change could fill the disk.
        err = EFBIG;
    } else if ((err = read_access_list(from, path, access))) {
        failed = Step::access;
    } else {
        // As private as the file it copies, and its owner's. The backup's
        // name is replaced: a link there is never written through.
        Like made;
        made.like = &st;
        made.access = &access;
        made.follow = false;
        err = replace_with(
            backup, [&](int to) { return copy_blocks(from, st.st_size, to); }, failed, made);
    }
    ::close(from);
    return err;
}

}  // namespace

Files system_files() { return {read_file, inspect, make_folders, replace, replace_aside, move_aside, copy_aside}; }

}  // namespace vyr::engine::settings
