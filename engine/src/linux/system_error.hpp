// The failure of a system call on a path, as the Linux platform's files
// raise it.
#pragma once

#include <string>

namespace vyr::engine {

// Throws the SystemError of `err` on `path`, worded as the runtime words an
// OSError: "[Errno 2] No such file or directory: '/proc/stat'".
[[noreturn]] void raise_errno(int err, const std::string& path);

}  // namespace vyr::engine
