#include "vyr/engine/settings_store.hpp"

#include <cerrno>
#include <string>

#include "vyr/trace.hpp"

namespace vyr::engine::settings {

namespace {

constexpr const char* kTrace = "vyr.engine";

void trace_errno(std::string_view stage, int error) { trace::report(kTrace, stage, trace::errno_cause(error)); }

}  // namespace

void Store::load(const Paths& paths, const Values& values) { read_file(paths, values); }

void Store::read_file(const Paths& paths, const Values& values) {
    std::string text;
    const int err = files_.read(paths.file, kFileLimit, text);
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
        // A name that leads to no file, or to links without end, is no file:
        // the defaults stand.
        state_ = State::read;
    } else if (err != 0) {
        trace_errno("settings file read", err);
        // Not a regular file, or too long: reading it again gives the same.
        // Any other cause (no descriptor or memory left, no permission, an
        // I/O error) belongs to the moment, and the file may well be read later.
        state_ = err == EINVAL || err == EFBIG ? State::unusable : State::unread;
    } else {
        switch (values.take(text)) {
            case Taken::object: state_ = State::read; break;
            case Taken::unusable: state_ = State::unusable; break;
            case Taken::not_now: state_ = State::unread; break;
        }
    }
}

void Store::refresh(const Paths& paths, const Values& values) {
    if (state_ != State::unread) return;
    read_file(paths, values);
    if (state_ != State::unread && set_while_unread_) save(paths, values);
}

bool Store::changed() {
    if (state_ == State::unread) set_while_unread_ = true;
    return state_ == State::unread;
}

void Store::save(const Paths& paths, const Values& values) {
    // A file that could not be read is never written over: its values would
    // be lost. They stay in memory until it can be read.
    if (state_ == State::unread) {
        read_file(paths, values);
        if (state_ == State::unread) {
            trace::report(kTrace, "settings file write", "not written: the file could not be read");
            return;
        }
    }
    set_while_unread_ = false;
    if (const int err = files_.make_folders(paths.folder)) return trace_errno("settings file write", err);
    std::string text;
    if (!values.encode(text)) return;
    Entry entry;
    if (const int err = files_.inspect(paths.file, entry)) return trace_errno("settings file write", err);
    // A file the user made read-only is theirs to keep as it is.
    if (entry.kind == Kind::file && !entry.writable) {
        trace::report(kTrace, "settings file write", "not written: the file is read-only");
        return;
    }
    if (state_ == State::unusable && !keep_aside(paths, entry)) return;
    // A failure here (a full disk, no descriptor left, a folder that takes no
    // new file) leaves the file as it was; the next change tries again.
    if (const int err = files_.replace(paths.file, text)) trace_errno("settings file write", err);
}

// Keeps the file whose content cannot be used as the backup before the new
// settings take its place. Returns whether they may.
bool Store::keep_aside(const Paths& paths, const Entry& entry) {
    const std::string backup = paths.file + ".bak";
    int err = 0;
    if (entry.kind == Kind::file && entry.link) {
        // A link (kept with the user's other dotfiles) stays a link: its
        // file is copied aside, and the new settings go through the link.
        err = files_.copy_aside(paths.file, backup);
    } else if (entry.kind != Kind::none) {
        err = files_.move_aside(paths.file, backup);
        // A FIFO or a device holds nothing to lose: where it cannot take the
        // place of an older backup, the new file takes its own. Never what a
        // link leads to, which belongs to someone else.
        if (err == EEXIST && entry.kind == Kind::other && !entry.link) err = 0;
    }
    if (err != 0) {
        trace::report(kTrace, "settings file backup",
                      "the unreadable file is neither kept aside nor written over: " + trace::errno_cause(err));
        return false;
    }
    state_ = State::read;
    return true;
}

}  // namespace vyr::engine::settings
