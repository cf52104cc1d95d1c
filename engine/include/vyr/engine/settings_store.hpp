// The settings store: when the settings file is read, what a failed read
// means, when the file is kept aside, and how it is written, so that no
// failure and no kill can lose what the file held.
//
// The store never sees a value: the caller's `Values` turn the file's text
// into values and back (the engine module does it with the runtime's json).
// The file steps go through `Files`, which tests replace.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr::engine::settings {

// The longest settings file that is read: 1 MiB. The file holds a few hundred
// bytes; a longer one (a file that never ends, such as one of /proc linked in
// its place, or some other large file) is not read to its end but counts as
// one that cannot be used, so it can neither stall the start nor fill the memory.
constexpr std::size_t kFileLimit = std::size_t{1} << 20;

// What a read of a path reaches, links followed.
enum class Kind { none, file, other };  // nothing, a regular file, a FIFO, device, folder...

struct Entry {
    Kind kind = Kind::none;
    bool link = false;     // the path itself is a symbolic link
    bool writable = true;  // a regular file that takes writing (one without any write bit never does)
};

// Which file a read found, as it was then: a file with another stamp was
// made or written since.
struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0;
    bool operator==(const Stamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_s == other.modified_s && modified_ns == other.modified_ns;
    }
    bool operator!=(const Stamp& other) const { return !(*this == other); }
};

// The step of a write that failed, for the trace.
enum class Step {
    none,
    find,       // finding the file that is replaced (its links, its status)
    create,     // making the new file beside it
    owner,      // giving the new file the old one's owner and group
    write,      // writing (or copying) the content into it
    access,     // giving it the old one's permission bits and access list
    flush,      // flushing it to the disk
    move_aside, // keeping the old file under the backup's name
    rename,     // renaming the new file into place
};

// The file steps of the store, each returning 0 or an errno. A table of
// functions rather than virtual ones: the store must work when no descriptor
// is left, where the checking build cannot verify a virtual call's object
// (its check asks the system for a pipe).
struct Files {
    // Reads the regular file at `path` (a link is followed) into `content`,
    // never waiting: a FIFO, a device, a socket or a folder is not read
    // (EINVAL); a file longer than `limit` is read no further (EFBIG).
    // `stamp` is what the read found there, also when it could not be read.
    std::function<int(const std::string& path, std::size_t limit, std::string& content, Stamp& stamp)> read;
    // What is at `path`; no file there is 0 with Kind::none.
    std::function<int(const std::string& path, Entry& entry)> inspect;
    // Makes `folder` and its missing parents; one that exists is no error.
    std::function<int(const std::string& folder)> make_folders;
    // Puts `content` in place of the file at `path`, or of the file a link
    // there leads to, so that the file holds the old or the new content
    // whenever the program is stopped: a new file in the same folder, flushed,
    // renamed over the old one, the folder flushed. Never writes through a
    // link to something other than a regular file (EINVAL). The permission
    // bits, POSIX access list, owner and group of the file replaced are kept;
    // where this user may not give the new file that owner and group (EPERM),
    // or any of them cannot be kept, nothing is written. In a folder that
    // takes no rename (append-only), no new file is made: EPERM at the rename.
    // The temporary file has a name no other writer picks, and is locked
    // while it is written; temporary files of the file that no writer holds
    // (left by a writer that was stopped) are removed first. `failed` names
    // the step that failed.
    std::function<int(const std::string& path, std::string_view content, Step& failed)> replace;
    // Puts `content` in place of the regular file at `path` (no link) as
    // replace() does, that file being kept as `backup` (replacing an older
    // backup) just before the new one is renamed into place. The new file is
    // made and flushed first, with the kept file's permission bits, access
    // list, owner and group: where any of them cannot be given it, nothing
    // is kept aside and nothing written. Where `path` no longer is the file
    // `stamp` names, nothing is kept aside either (ESTALE).
    std::function<int(const std::string& path, const std::string& backup, const Stamp& stamp,
                      std::string_view content, Step& failed)>
        replace_aside;
    // Moves what is at `path` to `backup`, replacing an older backup, except
    // that something without content of its own (a FIFO, a device, a link to
    // one) never takes the place of a backup: EEXIST, and it stays. Where
    // `path` no longer leads to the file `stamp` names, nothing is moved (ESTALE).
    std::function<int(const std::string& path, const std::string& backup, const Stamp& stamp)> move_aside;
    // Makes `backup` a copy of the regular file that the link at `path` leads
    // to, as replace() makes a file, with its permission bits, access list,
    // owner and group. The name `backup` is replaced, never written through:
    // a link there is replaced by the copy. A file longer than kFileLimit, or
    // one that grows beyond its length while it is copied (a file of /proc),
    // is not copied (EFBIG); one that is no longer the file `stamp` names is
    // not copied either (ESTALE). `failed` names the step of the copy's
    // making that failed.
    std::function<int(const std::string& path, const std::string& backup, const Stamp& stamp, Step& failed)>
        copy_aside;
};

// The system's files.
Files system_files();

// What the text of a settings file gave the caller's values.
enum class Taken {
    object,    // a JSON object, now in the values
    unusable,  // something else, or no JSON: reading it again gives the same
    not_now,   // it could not be taken at the moment (no memory)
};

// The caller's values: the store hands them the file's text and asks for it.
struct Values {
    // Takes the file's text: its members go over the defaults and under the
    // values of the keys in `changed` (those set since the file was last
    // read, as Store::changed() was told them), as if it had been read at the
    // start and those values set after.
    std::function<Taken(std::string_view text, const std::vector<std::string>& changed)> take;
    // The values as the file's text; false when one cannot be written (the
    // caller traces why), and then nothing is written.
    std::function<bool(std::string& text)> encode;
};

// Where the settings live; the caller may move them between calls.
struct Paths {
    std::string folder;  // made, with its parents, before a write
    std::string file;    // its backup is the same name with ".bak"
};

// Calls on one store are not made at once from several threads: the caller
// serialises them (the engine module holds a lock of its own around each).
// unread() alone may be asked at any time, from any thread.
class Store {
public:
    explicit Store(Files files = system_files()) : files_(std::move(files)) {}

    // Reads the file into the values. A file that cannot be used is left as
    // it is until the first write keeps it aside; one that could not be read
    // at the moment is read again by read_again() or before the next write.
    void load(const Paths& paths, const Values& values);
    // A file that could not be read yet is read now, and the values set
    // meanwhile are written at once, so that none is lost when the program
    // ends before its next change. It takes file steps: a caller that must
    // not wait on the disk (the GUI thread) answers from its values and
    // leaves this to a thread of its own.
    void read_again(const Paths& paths, const Values& values);
    // Whether the file could not be read yet (read_again() then reads it).
    bool unread() const { return state_.load() == State::unread; }
    // Notes that the value of `key` (the caller's text for it) was set,
    // before it is saved. While the file is still to be read, or was found
    // unusable and not yet kept aside, the key is kept: when the file is
    // read, its value goes over the file's (and is written as soon as the
    // file is read). Returns whether it was kept.
    bool changed(const std::string& key);
    // Writes the values to the file. Whatever fails, the file holds what it
    // held, and the values stay in memory until the next write tries again.
    // A text longer than kFileLimit is not written: it could not be read back.
    void save(const Paths& paths, const Values& values);

private:
    enum class State {
        read,      // read, or there was no file
        unusable,  // its content cannot be used: kept aside before it is written over
        unread,    // not read, for a cause of the moment
    };
    void read_file(const Paths& paths, const Values& values);
    void set_state(State state);
    bool writable(const Paths& paths, Entry& entry);
    void write(const Paths& paths, std::string_view text);
    int keep_aside(const Paths& paths, const Entry& entry, Step& failed);
    bool kept_aside(const Paths& paths, const Values& values, Entry& entry, std::string& text);

    Files files_;
    std::atomic<State> state_{State::read};
    Stamp unusable_;                    // the unusable file as it was read
    std::vector<std::string> changed_;  // the keys set since the file was last read, in their order
};

}  // namespace vyr::engine::settings
