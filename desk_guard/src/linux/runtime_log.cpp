// The runtime log's file on POSIX systems.
#include "vyr/desk_guard/runtime_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "vyr/desk_guard/texts.hpp"
#include "vyr/home_identity.hpp"
#include "vyr/trace.hpp"

namespace vyr::desk_guard {

namespace {

// The folder part and the last part of `path`, as the runtime's
// os.path.split gives them: the folder part keeps a "/" only when it is
// made of nothing else.
std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t cut = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::string head = path.substr(0, cut);
    if (head.find_first_not_of('/') != std::string::npos) {
        while (head.back() == '/') head.pop_back();
    }
    return {head, path.substr(cut)};
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// os.makedirs(path, exist_ok=True), step by step.
MadeFolder make_folders(const std::string& path) {
    auto [head, tail] = split(path);
    if (tail.empty()) std::tie(head, tail) = split(head);
    if (!head.empty() && !tail.empty() && !exists(head)) {
        // A folder above that another step made meanwhile is fine.
        const MadeFolder above = make_folders(head);
        if (above.error != 0 && above.error != EEXIST) return above;
        if (tail == ".") return {};
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int error = errno;
        if (!is_folder(path)) return {error, path};
    }
    return {};
}

}  // namespace

MadeFolder make_log_folder(const std::filesystem::path& folder) {
    // In the identity of the folder's way, as every step in the user's folders.
    const vyr::home_identity::Scope as_owner(folder.native());
    if (as_owner.error()) return {as_owner.error(), folder};
    return make_folders(folder.native());
}

OpenedLog open_log_for_append(const std::filesystem::path& path) {
    OpenedLog log;
    // In the identity of the file's way, as every step in the user's folders.
    const vyr::home_identity::Scope as_owner(path.native());
    if (as_owner.error()) {
        log.error = as_owner.error();
        return log;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        log.error = errno;
        return log;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        log.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        log.error = EINVAL;
    }
    if (log.error != 0) {
        ::close(fd);
        return log;
    }
    // Writes to the regular file wait as usual.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0)
        vyr::trace::report(texts::kTraceCategory, "runtime log mode", vyr::trace::errno_cause(errno));
    log.fd = fd;
    return log;
}

}  // namespace vyr::desk_guard
