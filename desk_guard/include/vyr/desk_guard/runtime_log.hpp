// The runtime log's file, opened for the exception hook to append to. Where
// it lies: texts::kRuntimeLogFolder and texts::kRuntimeLogFile.
#pragma once

#include <filesystem>

namespace vyr::desk_guard {

struct OpenedLog {
    int fd = -1;    // the open file, or -1
    int error = 0;  // the errno of the failed step when fd is -1
};

// Opens the file at `path` for appending (created when missing, with the
// mode a plain open gives a new file; never truncated; not inherited by
// child processes). A link is followed. The open never waits: a FIFO
// without a reader fails at once, and a terminal does not become the
// process's own. Only a regular file is kept: anything else (a FIFO, a
// device, a socket, a folder) is closed again, untouched, with EINVAL.
OpenedLog open_log_for_append(const std::filesystem::path& path);

// Makes the log folder `folder` as the runtime's os.makedirs(folder,
// exist_ok=True) does: each missing folder on the way, with mode 0777 under
// the umask; a folder that exists already (or that a link there leads to) is
// fine. On POSIX systems every step is taken in the identity of the folder's
// way (vyr/home_identity.hpp). Returns 0 or the errno of the step that failed.
int make_log_folder(const std::filesystem::path& folder);

}  // namespace vyr::desk_guard
