// The runtime log's file on POSIX systems.
#include "vyr/desk_guard/runtime_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vyr/desk_guard/texts.hpp"
#include "vyr/home_identity.hpp"
#include "vyr/trace.hpp"

namespace vyr::desk_guard {

int make_log_folder(const std::filesystem::path& folder) {
    // In the identity of the folder's way, as every step in the user's folders.
    const vyr::home_identity::Scope as_owner(folder.native());
    if (as_owner.error()) return as_owner.error();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error.value();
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
