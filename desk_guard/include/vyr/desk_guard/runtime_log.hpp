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

}  // namespace vyr::desk_guard
