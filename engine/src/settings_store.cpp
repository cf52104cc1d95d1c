#include "vyr/engine/settings_store.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "vyr/trace.hpp"

namespace vyr::engine::settings {

namespace {

constexpr const char* kTrace = "vyr.engine";
constexpr const char* kWrite = "settings file write";
constexpr const char* kBackup = "settings file backup";

// The step that failed, as the trace names it before the cause.
const char* step_text(Step step) {
    switch (step) {
        case Step::none: break;
        case Step::find: return "the file cannot be looked up: ";
        case Step::create: return "no new file can be made beside it: ";
        case Step::owner: return "the file's owner and group cannot be kept: ";
        case Step::write: return "the new file cannot be written: ";
        case Step::access: return "the file's permission bits and access list cannot be kept: ";
        case Step::flush: return "the new file cannot be flushed to the disk: ";
        case Step::move_aside: return "the file cannot be given the backup's name: ";
        case Step::rename: return "the new file cannot be renamed into place: ";
    }
    return "";
}

std::string cause(Step step, int error) { return step_text(step) + trace::errno_cause(error); }

void trace_not_written(Step step, int error) { trace::report(kTrace, kWrite, "not written: " + cause(step, error)); }

void trace_not_kept_aside(Step step, int error) {
    trace::report(kTrace, kBackup, "the unreadable file is neither kept aside nor written over: " + cause(step, error));
}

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
        trace::report(kTrace, "settings file read", trace::errno_cause(err));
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

void Store::read_again(const Paths& paths, const Values& values) {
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
    if (const int err = files_.make_folders(paths.folder)) {
        return trace::report(kTrace, kWrite, "not written: the folder cannot be made: " + trace::errno_cause(err));
    }
    std::string text;
    if (!encoded(values, text)) return;
    Entry entry;
    if (!writable(paths, entry)) return;
    if (state_ == State::unusable && !kept_aside(paths, values, entry, text)) return;
    write(paths, text);
}

// Writes `text` over the file. A failure (a full disk, no descriptor left, a
// folder that takes no new file or no rename, a file of another user's that
// a new file of this user's would take from them) leaves the file as it was;
// the next change tries again.
void Store::write(const Paths& paths, std::string_view text) {
    Step failed = Step::none;
    if (const int err = files_.replace(paths.file, text, failed)) trace_not_written(failed, err);
}

// What is at the settings path, in `entry`; false, traced, when it is not
// to be written.
bool Store::writable(const Paths& paths, Entry& entry) {
    if (const int err = files_.inspect(paths.file, entry)) {
        trace_not_written(Step::find, err);
        return false;
    }
    // A file the user made read-only is theirs to keep as it is.
    if (entry.kind == Kind::file && !entry.writable) {
        trace::report(kTrace, kWrite, "not written: the file is read-only");
        return false;
    }
    return true;
}

// Keeps the unusable file as the backup, `entry` being what is at its path,
// where it gives its place to no new file in the same step: a link, or
// something other than a file.
int Store::keep_aside(const Paths& paths, const Entry& entry, Step& failed) {
    const std::string backup = paths.file + ".bak";
    if (entry.kind == Kind::file) {
        // A link (kept with the user's other dotfiles) stays a link: its
        // file is copied aside, and the new settings go through the link.
        return files_.copy_aside(paths.file, backup, unusable_, failed);
    }
    if (entry.kind == Kind::none) return 0;
    const int err = files_.move_aside(paths.file, backup, unusable_);
    if (err) failed = Step::move_aside;
    // A FIFO or a device holds nothing to lose: where it cannot take the
    // place of an older backup, the new file takes its own. Never what a
    // link leads to, which belongs to someone else.
    return err == EEXIST && !entry.link ? 0 : err;
}

// Keeps the file whose content cannot be used aside before `text` takes its
// place. A plain file is kept aside by the step that writes its successor,
// which takes its owner, group, permission bits and access list, or nothing
// is kept aside. One that is no longer the file that was read (another program
// wrote it since: another store, or the user who mended it) is read again,
// as at a start, and kept aside only if it still cannot be used; `text` then
// holds the values with the file's under them. Returns whether `text` is
// still to be written.
bool Store::kept_aside(const Paths& paths, const Values& values, Entry& entry, std::string& text) {
    for (int tries = 1; state_ == State::unusable; ++tries) {
        const bool successor = entry.kind == Kind::file && !entry.link;
        Step failed = Step::none;
        const int err = successor
                            ? files_.replace_aside(paths.file, paths.file + ".bak", unusable_, text, failed)
                            : keep_aside(paths, entry, failed);
        if (err == 0) {
            set_state(State::read);
            return !successor;
        }
        if (err != ESTALE || tries == 3) {
            trace_not_kept_aside(failed, err);
            return false;
        }
        read_file(paths, values);
        if (state_ == State::unread) {
            trace_unread();
            return false;
        }
        // The new read put the file's values under the ones in memory.
        if (!writable(paths, entry) || !encoded(values, text)) return false;
    }
    return true;
}

}  // namespace vyr::engine::settings
