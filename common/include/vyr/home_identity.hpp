// The identity that file steps in the user's home are taken with.
//
// A program run by root with a home that belongs to another user (sudo -E,
// or a root shell that kept HOME) must not make files of root's there, nor
// follow the links that user put there into places only root may reach. So
// while it takes a step in that home (the settings, the single-instance lock,
// the runtime log), the thread that takes it acts with the home owner's
// file-system identity: that user's uid, group and supplementary groups. The
// system then applies the user's own permissions to every path of the step,
// links included. The identity is the thread's alone (the process's other
// threads keep root's) and root's comes back when the step ends.
//
// Anyone else, and root in a home of root's, acts as it is: the scope does
// nothing. On Windows it never does anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vyr::home_identity {

// Whose file-system identity file steps in the home take.
struct Identity {
    bool other_user = false;  // false: the process's own identity, nothing is switched
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;  // the user's supplementary groups
};

// The identity for a process whose effective uid is `euid` and whose home is
// the folder `home`: the folder owner's when `euid` is 0 and the owner is not
// root; that user's primary group and groups from the user database, else the
// folder's group alone. A home that cannot be looked at leaves the identity as it is.
Identity identity_for(unsigned euid, const std::string& home);

// The home folder as the runtime expands "~" (POSIX systems): HOME when it is
// set, even to nothing, else the user database's entry; without its trailing
// separators, and "/" when only separators are left. None when HOME is unset
// and the user database has no entry for the user.
std::optional<std::string> home_of_this_process();

// This process's identity, decided at its first use, for the home above
// ("/" when there is none).
const Identity& of_this_process();

// The file-system uid that the calling thread acts with: the euid, or the
// home owner's within a Scope.
unsigned acting_uid();

// Acts with `identity` in the calling thread for its life, and restores the
// thread's previous file-system identity when it ends.
class Scope {
public:
    Scope() : Scope(of_this_process()) {}
    explicit Scope(const Identity& identity);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // 0 when the thread acts with the identity, else the errno of the switch
    // that failed (the thread then kept its own, and the step must not be taken).
    int error() const { return error_; }

private:
    void restore();

    bool switched_ = false;
    int error_ = 0;
    unsigned saved_uid_ = 0;
    unsigned saved_gid_ = 0;
    std::vector<unsigned> saved_groups_;
};

}  // namespace vyr::home_identity
