// The runtime log's file on Windows, through the C runtime library.
#include "vyr/desk_guard/runtime_log.hpp"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>

namespace vyr::desk_guard {

OpenedLog open_log_for_append(const std::filesystem::path& path) {
    OpenedLog log;
    int fd = -1;
    const errno_t rc = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                                 _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (rc != 0 || fd < 0) {
        log.error = rc != 0 ? rc : errno;
        return log;
    }
    // A device (NUL, CON, a port) is no log file.
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        log.error = errno;
    } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        log.error = EINVAL;
    }
    if (log.error != 0) {
        _close(fd);
        return log;
    }
    log.fd = fd;
    return log;
}

// The runtime's os.makedirs(folder, exist_ok=True) as the C++ library makes
// folders; a folder that exists is fine.
int make_log_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) return 0;
    return error.category() == std::generic_category() ? error.value() : EIO;
}

}  // namespace vyr::desk_guard
