// The identity that file steps in the user's folders are taken with.
//
// A program run by root with a home that belongs to another user (sudo -E,
// or a root shell that kept HOME) must not make files of root's there, nor
// follow the links that user put there into places only root may reach. So
// each step at a path (the settings, the single-instance lock, the runtime
// log, the local socket) is taken by root with the file-system identity of
// the first owner other than root of the folders on the way from "/" down to
// that path: that user's uid, group and supplementary groups. The system then applies
// the user's own permissions to every path of the step, links included.
// Where every folder on the way is root's, root acts as itself.
//
// Why the way from "/" and the first owner other than root: a user can never
// make a folder root's, and each folder of root's before the first one of the
// user's lies in a folder of root's, so the user can change nothing on the
// way down to their own folder while the step is taken; below it, the user's
// own permissions hold. For a home in a folder of root's (every usual home)
// this is the first folder from the home down that is not root's: the home
// itself, or its ".config" in a home of root's whose ".config" is the user's.
//
// The identity is the thread's alone (the process's other threads keep
// root's) and root's comes back when the step ends. Anyone but root acts as
// it is: the scope does nothing. On Windows it never does anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vyr::home_identity {

// Whose file-system identity a step takes.
struct Identity {
    bool other_user = false;  // false: the thread's own identity, nothing is switched
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;  // the user's supplementary groups
};

// The identity for a step at `path` in a thread that acts as `uid` on the
// file system: for root (0), that of the owner of the first entry on the way
// from "/" down to `path` that is not root's. The way is every folder that
// the step passes through: the folders above `path`, and `path` itself only
// when it is named with a trailing "/" (the way to the folder's entries).
// Each entry is looked at without following it: a link that a user other
// than root owns counts as that user's, also in the last place; a link of
// root's counts as the folders it leads to. An entry that does not exist
// (yet) ends the way. A relative `path` lies below the working folder. The
// user's primary group and groups come from the user database, else the
// owner's entry's group alone. Anyone else than root keeps the thread's own
// identity.
Identity identity_for_path(unsigned uid, const std::string& path);

// "~" as the runtime expands it (POSIX systems): HOME when it is set, even to
// nothing or to a relative path, else the user database's entry; without its
// trailing separators, and "/" when only separators are left. None when HOME
// is unset and the user database has no entry for the user.
std::optional<std::string> runtime_home();

// The home folder of this process: runtime_home() when that is an absolute
// path. A relative HOME (which would lie wherever the working folder happens
// to be) counts as no home.
std::optional<std::string> home_of_this_process();

// The file-system uid that the calling thread acts with: the euid, or the
// other user's within a Scope.
unsigned acting_uid();

// Acts in the calling thread with the identity that a step at `path` takes
// (identity_for_path(), for the thread's own file-system uid), or with
// `identity`, for its life, and restores the thread's previous file-system
// identity when it ends.
class Scope {
public:
    explicit Scope(const std::string& path);
    explicit Scope(const Identity& identity);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // 0 when the thread acts with the identity, else the errno of the switch
    // that failed (the thread then kept its own, and the step must not be taken).
    int error() const { return error_; }

private:
    void enter(const Identity& identity);
    void restore();

    bool switched_ = false;
    int error_ = 0;
    unsigned saved_uid_ = 0;
    unsigned saved_gid_ = 0;
    std::vector<unsigned> saved_groups_;
};

}  // namespace vyr::home_identity
