// The user's private folder for runtime state on Linux (the launcher's lock,
// the desktop helper's local socket, the application's fallback lock): never
// a predictable name in a folder that other users share.
#pragma once

#include <string>
#include <vector>

namespace vyr::runtime_folder {

// The desktop helper's lock folder: kLockFolderName in the user's
// configuration folder, which is the value of kConfigVariable when that is
// set and not empty, else kConfigFallback as the runtime expands "~".
inline constexpr char kConfigVariable[] = "LOCALAPPDATA";
inline constexpr char kConfigFallback[] = "~/.config";
inline constexpr char kLockFolderName[] = "vyr_locks";

// `runtime_dir` and `temp_dir` stand for XDG_RUNTIME_DIR and TMPDIR, and
// `config_dir` for the user's configuration folder (null when unset). A folder
// holds runtime state only when it is a real folder owned by this user, which
// the user may write to and nobody else may enter.
//
// The private folder is `runtime_dir` when that is an absolute path to such a
// folder; else the shared folder, which is the per-user folder "vyr-<uid>"
// under `temp_dir` ("/tmp" when that is not an absolute path), made with mode
// 0700 when missing; or, when that cannot be had (another user made it, it is
// a link or a file, the temporary folder has no room left), the lock folder
// in `config_dir` (an absolute path), made with its missing parents, each for
// the user alone (0700, whatever the umask). Neither the per-user folder nor
// the lock folder is followed through a link; `runtime_dir` is never made.
//
// Each folder is opened, made and checked in the identity that steps at its
// path take (vyr/home_identity.hpp): root acts as the user whose folder lies
// on the way to it (the lock folder in a user's home, say), and "this user"
// is then that user. Steps in the folder (a lock file, a socket) must take
// the same identity, by naming their own path.

// A folder opened as a directory (close-on-exec), with its path without a
// trailing "/"; -1 and empty when there is none.
struct Folder {
    int fd = -1;
    std::string path;
};

// The private folder, opened.
Folder open_private_folder(const char* runtime_dir, const char* temp_dir, const char* config_dir);

// The private folder's path, without a trailing "/", or empty when there is none.
std::string private_folder(const char* runtime_dir, const char* temp_dir, const char* config_dir);

// The folder `folder` (an absolute path) opened as a directory, each missing
// folder on the way made for the user alone (0700, whatever the umask); the
// last one is never reached through a link, those above it may be links (as
// a home's ".config" often is). Made, opened and checked in the identity that
// steps at `folder` take, and kept only when it is a folder of that user's
// own that no other user may write to; else -1 with errno set. The lock
// folder is opened with it, by the launcher and by the desktop helper alike.
int open_own_folder(const std::string& folder);

// The per-user folder under `temp_dir` alone, opened or as a path, whatever
// `runtime_dir` holds (-1 or empty when it cannot be used).
int open_per_user_folder(const char* temp_dir);
std::string per_user_folder(const char* temp_dir);

// Where a running copy listens and a later copy looks for it: the private
// folder, then the shared folder when that is another one. Two starts that
// see different runtime folders (one unset, unusable or elsewhere) still meet
// in the shared folder.
std::vector<std::string> meeting_folders(const char* runtime_dir, const char* temp_dir,
                                         const char* config_dir);

// The folders that may become the private folder, in the order they are
// tried: `runtime_dir` when it is set, the per-user folder, the lock folder
// when `config_dir` is set.
std::vector<std::string> candidate_folders(const char* runtime_dir, const char* temp_dir,
                                           const char* config_dir);

// The line that a start which finds another copy running, but has no private
// folder through which to reach it, writes for the user: the running copy's
// window stays where it is, and `tried` (candidate_folders()) says where a
// folder was looked for.
std::string no_private_folder_message(const std::vector<std::string>& tried);

// The user's configuration folder of this process: kConfigVariable when set
// and not empty, else "~/.config" with "~" as the runtime expands it (HOME
// when set, else the account's home folder); empty when neither gives one,
// and when HOME is a relative path (which is no home).
std::string config_dir_of_this_process();

// The same as above for this process's XDG_RUNTIME_DIR, TMPDIR and
// configuration folder.
std::string private_folder_of_this_process();
std::vector<std::string> meeting_folders_of_this_process();
std::vector<std::string> candidate_folders_of_this_process();

}  // namespace vyr::runtime_folder
