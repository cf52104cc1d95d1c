#include "vyr/engine/settings_store.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "vyr/trace.hpp"

namespace vyr::engine::settings {

namespace {

constexpr const char* kTrace = "vyr.engine";
constexpr const char* kWrite = "settings file write";

void trace_errno(std::string_view stage, int error) { trace::report(kTrace, stage, trace::errno_cause(error)); }

void trace_unread() { trace::report(kTrace, kWrite, "not written: the file could not be read"); }

// The values as the file's text; false when there is none to write: a value
// that cannot be written (the caller traces it), or a text longer than a
// read takes, which would then be found unusable and kept aside.
bool encoded(const Values& values, std::string& text) {
    if (!values.encode(text)) return false;
    if (text.size() <= kFileLimit) return true;
    trace::report(kTrace, kWrite, "not written: the settings are longer than the file may be");
    return false;
}

}  // namespace

void Store::load(const Paths& paths, const Values& values) { read_file(paths, values); }

void Store::set_state(State state) {
    state_ = state;
    // Read, or no file, or kept aside: the values set meanwhile are the
    // values now, with no file's values left to go under them.
    if (state == State::read) changed_.clear();
}

void Store::read_file(const Paths& paths, const Values& values) {
    std::string text;
    Stamp stamp;
    const int err = files_.read(paths.file, kFileLimit, text, stamp);
    unusable_ = stamp;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
        // A name that leads to no file, or to links without end, is no file:
        // the defaults stand.
        set_state(State::read);
    } else if (err != 0) {
        trace_errno("settings file read", err);
        // Not a regular file, or too long: reading it again gives the same.
        // Any other cause (no descriptor or memory left, no permission, an
        // I/O error) belongs to the moment, and the file may well be read later.
        set_state(err == EINVAL || err == EFBIG ? State::unusable : State::unread);
    } else {
        switch (values.take(text, changed_)) {
            case Taken::object: set_state(State::read); break;
            case Taken::unusable: set_state(State::unusable); break;
            case Taken::not_now: set_state(State::unread); break;
        }
    }
}

void Store::refresh(const Paths& paths, const Values& values) {
    if (state_ != State::unread) return;
    const bool set_meanwhile = !changed_.empty();
    read_file(paths, values);
    if (state_ != State::unread && set_meanwhile) save(paths, values);
}

bool Store::changed(const std::string& key) {
    if (state_ == State::read) return false;
    if (std::find(changed_.begin(), changed_.end(), key) == changed_.end()) changed_.push_back(key);
    return true;
}

void Store::save(const Paths& paths, const Values& values) {
    // A file that could not be read is never written over: its values would
    // be lost. They stay in memory until it can be read.
    if (state_ == State::unread) {
        read_file(paths, values);
        if (state_ == State::unread) return trace_unread();
    }
    if (const int err = files_.make_folders(paths.folder)) return trace_errno(kWrite, err);
    std::string text;
    if (!encoded(values, text)) return;
    Entry entry;
    if (!writable(paths, entry)) return;
    if (state_ == State::unusable) {
        bool read_again = false;
        if (!kept_aside(paths, values, entry, read_again)) return;
        // A new read put the file's values under the ones in memory.
        if (read_again && !encoded(values, text)) return;
    }
    // A failure here (a full disk, no descriptor left, a folder that takes no
    // new file) leaves the file as it was; the next change tries again.
    const int err = files_.replace(paths.file, text);
    if (err == EPERM) {
        // The file is another user's (a file two users share through their
        // group): a new file of this user's would take it from them.
        trace::report(kTrace, kWrite, "not written: the file's owner and group cannot be kept");
    } else if (err != 0) {
        trace_errno(kWrite, err);
    }
}

// What is at the settings path, in `entry`; false, traced, when it is not
// to be written.
bool Store::writable(const Paths& paths, Entry& entry) {
    if (const int err = files_.inspect(paths.file, entry)) {
        trace_errno(kWrite, err);
        return false;
    }
    // A file the user made read-only is theirs to keep as it is.
    if (entry.kind == Kind::file && !entry.writable) {
        trace::report(kTrace, kWrite, "not written: the file is read-only");
        return false;
    }
    return true;
}

// Keeps the unusable file as the backup, `entry` being what is at its path.
int Store::keep_aside(const Paths& paths, const Entry& entry) {
    const std::string backup = paths.file + ".bak";
    if (entry.kind == Kind::file && entry.link) {
        // A link (kept with the user's other dotfiles) stays a link: its
        // file is copied aside, and the new settings go through the link.
        return files_.copy_aside(paths.file, backup, unusable_);
    }
    if (entry.kind == Kind::none) return 0;
    const int err = files_.move_aside(paths.file, backup, unusable_);
    // A FIFO or a device holds nothing to lose: where it cannot take the
    // place of an older backup, the new file takes its own. Never what a
    // link leads to, which belongs to someone else.
    return err == EEXIST && entry.kind == Kind::other && !entry.link ? 0 : err;
}

// Keeps the file whose content cannot be used aside before the new settings
// take its place. One that is no longer the file that was read (another
// program wrote it since: another store, or the user who mended it) is read
// again, as at a start, and kept aside only if it still cannot be used;
// `read_again` then tells it. Returns whether the settings may be written.
bool Store::kept_aside(const Paths& paths, const Values& values, Entry& entry, bool& read_again) {
    for (int tries = 1; state_ == State::unusable; ++tries) {
        const int err = keep_aside(paths, entry);
        if (err == 0) {
            set_state(State::read);
            return true;
        }
        if (err != ESTALE || tries == 3) {
            trace::report(kTrace, "settings file backup",
                          "the unreadable file is neither kept aside nor written over: " + trace::errno_cause(err));
            return false;
        }
        read_again = true;
        read_file(paths, values);
        if (state_ == State::unread) {
            trace_unread();
            return false;
        }
        if (!writable(paths, entry)) return false;
    }
    return true;
}

}  // namespace vyr::engine::settings
