/*
 * Keeps one launcher per session on Linux by holding a file lock in a private per-user folder.
 * lock_file_name turns the Windows-style lock name into a single file name. take_session_lock
 * opens the folder, makes the file in the identity given for its path, locks it without following
 * links and checks that it is a plain file. Each failure is traced and returns Failed, so the
 * launcher runs on unprotected. Created and AlreadyExists both hand the open descriptor to the
 * caller through fd.
 */
#include "instance_lock_linux.hpp"

#include "vyr/file_lock.hpp"
#include "vyr/home_identity.hpp"
#include "vyr/runtime_folder.hpp"
#include "vyr/trace.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::launcher::linux_layer {
namespace {

constexpr const char* kSessionPrefix = "Local\\";

}  // namespace

// The prefix match is case-sensitive. "Local\\VYR_SINGLE_INSTANCE_vyr-sysmonitor" gives
// "VYR_SINGLE_INSTANCE_vyr-sysmonitor", and "Local\\a/b" gives "a_b". Both separators are replaced
// so that the name stays one entry inside the folder.
std::string lock_file_name(const std::string& lock_name) {
    std::string name = lock_name;
    const std::string prefix = kSessionPrefix;
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    for (char& c : name) {
        if (c == '\\' || c == '/') c = '_';
    }
    return name;
}

LockOutcome take_session_lock(const std::string& lock_name, const char* runtime_dir,
                              const char* temp_dir, const char* config_dir, int& fd) {
    // fd is set to -1 first, so every Failed return leaves it at -1.
    fd = -1;
    const std::string file = lock_file_name(lock_name);
    // These names would point at the folder or its parent rather than a file; "Local\\" alone maps
    // to an empty name.
    if (file.empty() || file == "." || file == "..") return LockOutcome::Failed;

    // Without the lock the launcher runs on; the application's own check
    // still keeps a second copy out.
    const vyr::runtime_folder::Folder folder =
        vyr::runtime_folder::open_private_folder(runtime_dir, temp_dir, config_dir);
    if (folder.fd < 0) {
        vyr::trace::report("vyr.launcher", "instance lock folder", vyr::trace::errno_cause(errno));
        return LockOutcome::Failed;
    }
    // The file is made and checked in the identity of its folder's way (the
    // user's, for the lock folder in that user's home).
    const vyr::home_identity::Scope as_owner(folder.path + '/' + file);
    if (as_owner.error()) {
        close(folder.fd);
        vyr::trace::report("vyr.launcher", "instance lock", vyr::trace::errno_cause(as_owner.error()));
        return LockOutcome::Failed;
    }
    // O_NOFOLLOW makes a link at the name fail the open, and a new file gets mode 0600. With
    // keep_when_held set, the result's descriptor is handed out below for AlreadyExists as well as
    // for Acquired.
    const auto taken = vyr::file_lock::open_and_lock(folder.fd, file.c_str(), O_NOFOLLOW, 0600,
                                                     /*keep_when_held=*/true);
    // The folder descriptor is closed right after the open, before any check, and is not used
    // again.
    close(folder.fd);
    if (taken.outcome == vyr::file_lock::Outcome::Failed) {
        vyr::trace::report("vyr.launcher", "instance lock", vyr::trace::errno_cause(taken.error));
        return LockOutcome::Failed;
    }
    struct stat st {};
    // A name that opened but is not a regular file, such as a directory or a FIFO, is closed and
    // rejected.
    if (fstat(taken.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        vyr::trace::report("vyr.launcher", "instance lock", "the lock is not a plain file");
        close(taken.fd);
        return LockOutcome::Failed;
    }
    fd = taken.fd;
    // Past the Failed check, any outcome other than Acquired counts as a lock held by another
    // copy.
    return taken.outcome == vyr::file_lock::Outcome::Acquired ? LockOutcome::Created
                                                              : LockOutcome::AlreadyExists;
}

}  // namespace vyr::launcher::linux_layer
