#include "vyr/runtime_folder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "vyr/file_lock.hpp"
#include "vyr/home_identity.hpp"

namespace vyr::runtime_folder {
namespace {

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `name` in the folder `folder`, with one "/" between them.
std::string in_folder(const std::string& folder, const std::string& name) {
    const std::string base = without_trailing_slashes(folder);
    return base == "/" ? base + name : base + '/' + name;
}

const char* temp_folder(const char* temp_dir) { return is_absolute(temp_dir) ? temp_dir : "/tmp"; }

std::string per_user_name() { return "vyr-" + std::to_string(geteuid()); }

std::string per_user_path(const char* temp_dir) { return in_folder(temp_folder(temp_dir), per_user_name()); }

std::string lock_folder_path(const char* config_dir) {
    return is_absolute(config_dir) ? in_folder(config_dir, kLockFolderName) : std::string();
}

// Whether `st` is a folder of the user's own that no other user may write
// to; the user is the one the thread acts as (vyr/file_lock.hpp).
bool is_own_folder(const struct stat& st) { return S_ISDIR(st.st_mode) && file_lock::is_own_unshared(st); }

// Whether the modes of `st` let it hold runtime state: the user may write to
// it and enter it, and nobody else may read, write or enter it.
bool has_private_modes(const struct stat& st) {
    return (st.st_mode & 077) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

bool is_private_folder(const struct stat& st) { return is_own_folder(st) && has_private_modes(st); }

// Runs `step` in the identity that steps at `path` take; -1 with errno set
// where that identity cannot be taken.
template <class Step>
int in_identity_of(const std::string& path, Step step) {
    const home_identity::Scope as_owner(path);
    if (as_owner.error()) {
        errno = as_owner.error();
        return -1;
    }
    return step();
}

// Keeps the open folder `dir` when `fits` its status; closes it otherwise.
int keep_when(int dir, bool (*fits)(const struct stat&)) {
    if (dir < 0) return -1;
    struct stat st {};
    if (fstat(dir, &st) != 0 || !fits(st)) {
        close(dir);
        errno = EACCES;
        return -1;
    }
    return dir;
}

// The folder `name` in the open folder `dir`, opened as a directory with
// `access` (O_RDONLY, or O_PATH for a folder that is only passed through, which
// the user may search but not read) and `flags`; when missing, made first for
// the user alone (0700 whatever the umask). -1 when it can be neither opened
// nor made.
int open_or_make_in(int dir, const std::string& name, int access, int flags) {
    const int open_flags = access | O_DIRECTORY | O_CLOEXEC | flags;
    const int sub = openat(dir, name.c_str(), open_flags);
    if (sub >= 0 || errno != ENOENT) return sub;
    if (mkdirat(dir, name.c_str(), 0700) != 0)
        return errno == EEXIST ? openat(dir, name.c_str(), open_flags) : -1;
    // Made here: the umask may have taken the user's own bits too.
    const int made = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0 && fchmod(made, 0700) != 0) {
        close(made);
        return -1;
    }
    return made;
}

// The absolute folder `path` opened as a directory, each missing folder on
// the way made for the user alone. The last one is never reached through a
// link; those above it may be links, as a home's ".config" often is.
int open_or_make(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < parts.size() && dir >= 0; ++i) {
        const bool last = i + 1 == parts.size();
        const int sub = open_or_make_in(dir, parts[i], last ? O_RDONLY : O_PATH, last ? O_NOFOLLOW : 0);
        close(dir);
        dir = sub;
    }
    return dir;
}

// The lock folder in `config_dir`, when it may hold runtime state.
int open_lock_folder(const char* config_dir) {
    return keep_when(open_own_folder(lock_folder_path(config_dir)), has_private_modes);
}

// XDG_RUNTIME_DIR as it is, when it names a private folder (-1 otherwise).
int open_runtime_dir(const char* runtime_dir) {
    if (!is_absolute(runtime_dir)) return -1;
    // The folder's own entry is not on the way to it (a trailing "/" would put it there).
    return in_identity_of(without_trailing_slashes(runtime_dir), [&] {
        return keep_when(open(runtime_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), is_private_folder);
    });
}

Folder open_shared_folder(const char* temp_dir, const char* config_dir) {
    if (const int dir = open_per_user_folder(temp_dir); dir >= 0) return {dir, per_user_path(temp_dir)};
    if (const int dir = open_lock_folder(config_dir); dir >= 0) return {dir, lock_folder_path(config_dir)};
    return {};
}

// The path of an opened folder, which is closed.
std::string path_of(Folder opened) {
    if (opened.fd < 0) return {};
    close(opened.fd);
    return opened.path;
}

const char* config_dir_or_null(const std::string& config_dir) {
    return config_dir.empty() ? nullptr : config_dir.c_str();
}

}  // namespace

int open_own_folder(const std::string& folder) {
    return in_identity_of(without_trailing_slashes(folder),
                          [&] { return keep_when(open_or_make(folder), is_own_folder); });
}

int open_per_user_folder(const char* temp_dir) {
    return in_identity_of(per_user_path(temp_dir), [&] {
        const int temp = open(temp_folder(temp_dir), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (temp < 0) return -1;
        const int dir = open_or_make_in(temp, per_user_name(), O_RDONLY, O_NOFOLLOW);
        close(temp);
        return keep_when(dir, is_private_folder);
    });
}

std::string per_user_folder(const char* temp_dir) {
    const int dir = open_per_user_folder(temp_dir);
    if (dir < 0) return {};
    close(dir);
    return per_user_path(temp_dir);
}

Folder open_private_folder(const char* runtime_dir, const char* temp_dir, const char* config_dir) {
    if (const int dir = open_runtime_dir(runtime_dir); dir >= 0)
        return {dir, without_trailing_slashes(runtime_dir)};
    return open_shared_folder(temp_dir, config_dir);
}

std::string private_folder(const char* runtime_dir, const char* temp_dir, const char* config_dir) {
    return path_of(open_private_folder(runtime_dir, temp_dir, config_dir));
}

std::vector<std::string> meeting_folders(const char* runtime_dir, const char* temp_dir,
                                         const char* config_dir) {
    std::vector<std::string> folders;
    const std::string first = private_folder(runtime_dir, temp_dir, config_dir);
    if (!first.empty()) folders.push_back(first);
    const std::string shared = path_of(open_shared_folder(temp_dir, config_dir));
    if (!shared.empty() && shared != first) folders.push_back(shared);
    return folders;
}

std::vector<std::string> candidate_folders(const char* runtime_dir, const char* temp_dir,
                                           const char* config_dir) {
    std::vector<std::string> folders;
    if (runtime_dir != nullptr && runtime_dir[0] != '\0') folders.emplace_back(runtime_dir);
    folders.push_back(per_user_path(temp_dir));
    if (config_dir != nullptr && config_dir[0] != '\0') folders.push_back(in_folder(config_dir, kLockFolderName));
    return folders;
}

std::string no_private_folder_message(const std::vector<std::string>& tried) {
    std::string names;
    for (const std::string& folder : tried) names += (names.empty() ? "" : ", ") + folder;
    return "Vyr Ruvivu Zizodiro zaten çalışıyor, ancak penceresi öne getirilemedi: kullanıcıya "
           "özel bir çalışma klasörü bulunamadı (denenen: " +
           names + ").";
}

std::string config_dir_of_this_process() {
    if (const char* local = getenv(kConfigVariable); local != nullptr && local[0] != '\0') return local;
    const std::optional<std::string> home = home_identity::home_of_this_process();
    if (!home) return {};
    // "~/.config" as the runtime expands it: the home's "/" is not doubled.
    return (*home == "/" ? std::string() : *home) + (kConfigFallback + 1);
}

std::string private_folder_of_this_process() {
    const std::string config_dir = config_dir_of_this_process();
    return private_folder(getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), config_dir_or_null(config_dir));
}

std::vector<std::string> meeting_folders_of_this_process() {
    const std::string config_dir = config_dir_of_this_process();
    return meeting_folders(getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), config_dir_or_null(config_dir));
}

std::vector<std::string> candidate_folders_of_this_process() {
    const std::string config_dir = config_dir_of_this_process();
    return candidate_folders(getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), config_dir_or_null(config_dir));
}

}  // namespace vyr::runtime_folder
