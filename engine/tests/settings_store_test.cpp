// The settings store's decisions on a file system of the test's own: what a
// failed read means, when the file is kept aside and how, and when the values
// set while the file could not be read are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "vyr/engine/settings_store.hpp"

namespace {

using namespace vyr::engine::settings;
using vyr::engine::testing::TraceLines;

const Paths kPaths{"/home/u/.config/app", "/home/u/.config/app/settings.json"};
const std::string kFile = kPaths.file;
const std::string kBackup = kPaths.file + ".bak";

// Files in memory; every step is logged as "step name", and a step named in
// `fail` fails with that errno, at the step of its own named by `failing`.
class FakeFiles {
public:
    struct Node {
        Entry entry{Kind::file, false, true};
        std::string content;
        std::uint64_t inode = 0;  // a new one for each file made
    };
    std::map<std::string, Node> nodes;
    std::map<std::string, int> fail;
    Step failing = Step::none;
    std::vector<std::string> steps;

    int read(const std::string& path, std::size_t limit, std::string& content, Stamp& found) {
        const auto it = nodes.find(path);
        if (it != nodes.end()) found = stamp(it->second);  // also when the read fails
        if (const int err = step("read", path)) return err;
        if (it == nodes.end()) return ENOENT;
        if (it->second.entry.kind != Kind::file) return EINVAL;
        if (it->second.content.size() > limit) return EFBIG;
        content = it->second.content;
        return 0;
    }
    int inspect(const std::string& path, Entry& entry) {
        if (const int err = step("inspect", path)) return err;
        const auto it = nodes.find(path);
        entry = it == nodes.end() ? Entry{} : it->second.entry;
        return 0;
    }
    int make_folders(const std::string& folder) { return step("make_folders", folder); }
    int replace(const std::string& path, std::string_view content, Step& failed) {
        if (const int err = step("replace", path, failed)) return err;
        Node& node = nodes[path];
        node.entry = Entry{Kind::file, node.entry.link, true};
        node.content = content;
        node.inode = ++made;
        return 0;
    }
    // The old file is kept aside only with the new one written in its place.
    int replace_aside(const std::string& path, const std::string& backup, const Stamp& read, std::string_view content,
                      Step& failed) {
        if (const int err = step("replace_aside", path, failed)) return err;
        if (stamp(nodes.at(path)) != read) return ESTALE;
        nodes[backup] = nodes.at(path);
        nodes[path] = Node{Entry{Kind::file, false, true}, std::string(content), ++made};
        return 0;
    }
    int move_aside(const std::string& path, const std::string& backup, const Stamp& read) {
        if (const int err = step("move_aside", path)) return err;
        if (stamp(nodes.at(path)) != read) return ESTALE;
        if (nodes.at(path).entry.kind != Kind::file && nodes.count(backup)) return EEXIST;
        nodes[backup] = nodes.at(path);
        nodes.erase(path);
        return 0;
    }
    int copy_aside(const std::string& path, const std::string& backup, const Stamp& read, Step& failed) {
        if (const int err = step("copy_aside", path, failed)) return err;
        if (stamp(nodes.at(path)) != read) return ESTALE;
        if (nodes.at(path).content.size() > kFileLimit) return EFBIG;
        nodes[backup] = Node{Entry{}, nodes.at(path).content};
        nodes[backup].entry.kind = Kind::file;
        return 0;
    }

    // The steps as the store calls them.
    Files files() {
        using std::placeholders::_1, std::placeholders::_2, std::placeholders::_3, std::placeholders::_4,
            std::placeholders::_5;
        return {std::bind(&FakeFiles::read, this, _1, _2, _3, _4),
                std::bind(&FakeFiles::inspect, this, _1, _2),
                std::bind(&FakeFiles::make_folders, this, _1),
                std::bind(&FakeFiles::replace, this, _1, _2, _3),
                std::bind(&FakeFiles::replace_aside, this, _1, _2, _3, _4, _5),
                std::bind(&FakeFiles::move_aside, this, _1, _2, _3),
                std::bind(&FakeFiles::copy_aside, this, _1, _2, _3, _4)};
    }

    // The steps that change something, in their order.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& s : steps)
            if (s.rfind("read", 0) != 0 && s.rfind("inspect", 0) != 0 && s.rfind("make_folders", 0) != 0)
                out.push_back(s);
        return out;
    }

private:
    std::uint64_t made = 0;

    // A node's stamp: which file it is, and its length.
    static Stamp stamp(const Node& node) {
        Stamp s;
        s.inode = node.inode;
        s.size = node.content.size();
        return s;
    }
    int step(const std::string& name, const std::string& path) {
        steps.push_back(name + " " + path.substr(path.rfind('/') + 1));
        const auto it = fail.find(name);
        return it == fail.end() ? 0 : it->second;
    }
    int step(const std::string& name, const std::string& path, Step& failed) {
        const int err = step(name, path);
        failed = err ? failing : Step::none;
        return err;
    }
};

// Values that are the text of the last file taken, and the values set since:
// a text starting with "{" is an object, "no memory" cannot be taken now.
class FakeValues {
public:
    std::string text = "{defaults}";
    std::vector<std::string> set;
    bool encodable = true;
    std::vector<std::string> kept;  // the keys the last take() was given

    Values values() {
        return {[this](std::string_view file, const std::vector<std::string>& changed) { return take(file, changed); },
                [this](std::string& out) { return encode(out); }};
    }

    // The values set are kept apart; only those the store names stay over
    // the file's: the others are forgotten, as a read over them would.
    Taken take(std::string_view file, const std::vector<std::string>& changed) {
        kept = changed;
        if (file == "no memory") return Taken::not_now;
        if (file.empty() || file.front() != '{') return Taken::unusable;
        text = std::string(file);
        std::vector<std::string> stays;
        for (const auto& v : set)
            if (std::find(changed.begin(), changed.end(), v) != changed.end()) stays.push_back(v);
        set = stays;
        return Taken::object;
    }
    bool encode(std::string& out) {
        out = text;
        for (const auto& v : set) out += "+" + v;
        return encodable;
    }
};

struct Fixture {
    FakeFiles files;
    FakeValues fake_values;
    Values values = fake_values.values();
    Store store{files.files()};
    TraceLines trace;

    void change(const std::string& value) {
        fake_values.set.push_back(value);
        store.changed(value);
        store.save(kPaths, values);
    }
    std::string file() const { return files.nodes.at(kFile).content; }
};

TEST(SettingsStore, WhatAReadFindsDecidesTheFirstWrite) {
    struct Case {
        const char* name;
        const char* content;     // the file's content; null: no file
        Kind kind;               // what is there
        int read_error;          // how the read fails
        std::vector<std::string> changes;  // what the first change does to the files
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases = {
        {"no file", nullptr, Kind::file, 0, {"replace settings.json"}, {}},
        {"a name that leads nowhere", "", Kind::file, ENOTDIR, {"replace settings.json"}, {}},
        {"links without end", "", Kind::file, ELOOP, {"replace settings.json"}, {}},
        {"a JSON object", "{file}", Kind::file, 0, {"replace settings.json"}, {}},
        {"not an object", "[1]", Kind::file, 0, {"replace_aside settings.json"}, {}},
        {"too long", "{file}", Kind::file, EFBIG, {"replace_aside settings.json"},
         {"vyr.engine: settings file read: File too large (errno 27)"}},
        {"a FIFO", "", Kind::other, 0, {"move_aside settings.json", "replace settings.json"},
         {"vyr.engine: settings file read: Invalid argument (errno 22)"}},
        // Failures of the moment: the file may well be read later, and is
        // never written over before it is.
        {"no descriptor left", "{file}", Kind::file, EMFILE, {},
         {"vyr.engine: settings file read: Too many open files (errno 24)",
          "vyr.engine: settings file write: not written: the file could not be read"}},
        {"no read permission", "{file}", Kind::file, EACCES, {},
         {"vyr.engine: settings file read: Permission denied (errno 13)",
          "vyr.engine: settings file write: not written: the file could not be read"}},
        {"an I/O error", "{file}", Kind::file, EIO, {},
         {"vyr.engine: settings file read: Input/output error (errno 5)",
          "vyr.engine: settings file write: not written: the file could not be read"}},
        {"no memory to take it", "no memory", Kind::file, 0, {},
         {"vyr.engine: settings file write: not written: the file could not be read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.content) f.files.nodes[kFile] = {Entry{c.kind, false, true}, c.content};
        if (c.read_error) f.files.fail["read"] = c.read_error;
        f.store.load(kPaths, f.values);
        f.files.steps.clear();
        f.change("x");
        EXPECT_EQ(f.files.changes(), c.changes);
        EXPECT_EQ(f.trace.lines, c.trace);
        if (!c.changes.empty()) {
            const bool taken = c.content && c.content[0] == '{' && !c.read_error;
            EXPECT_EQ(f.file(), std::string(taken ? c.content : "{defaults}") + "+x");
            if (c.changes.front() != "replace settings.json") {
                EXPECT_EQ(f.files.nodes.at(kBackup).content, c.content);
            }
        } else if (c.content) {
            EXPECT_EQ(f.file(), c.content);
        }
    }
}

TEST(SettingsStore, ValuesSetWhileTheFileCouldNotBeReadAreWrittenOnceItIs) {
    Fixture f;
    f.files.nodes[kFile].content = "{file}";
    f.files.fail["read"] = EMFILE;
    f.store.load(kPaths, f.values);
    EXPECT_TRUE(f.store.changed("x"));  // a value set now goes over the file's
    f.fake_values.set.push_back("x");
    f.store.save(kPaths, f.values);
    f.store.read_again(kPaths, f.values);  // still no descriptor
    EXPECT_EQ(f.file(), "{file}");
    EXPECT_TRUE(f.files.changes().empty());

    f.files.fail.clear();
    f.store.read_again(kPaths, f.values);  // read, and written at once
    EXPECT_EQ(f.file(), "{file}+x");
    EXPECT_EQ(f.fake_values.kept, std::vector<std::string>{"x"});
    EXPECT_FALSE(f.store.changed("y"));
    f.files.steps.clear();
    f.store.read_again(kPaths, f.values);  // read once only
    EXPECT_TRUE(f.files.steps.empty());
}

TEST(SettingsStore, AFileReadLaterWithoutChangesIsNotWritten) {
    Fixture f;
    f.files.nodes[kFile].content = "{file}";
    f.files.fail["read"] = EACCES;
    f.store.load(kPaths, f.values);
    f.files.fail.clear();
    f.store.read_again(kPaths, f.values);
    EXPECT_EQ(f.fake_values.text, "{file}");
    EXPECT_TRUE(f.files.changes().empty());
}

TEST(SettingsStore, AnUnusableFileIsKeptAsideOnceAndALinkStays) {
    struct Case {
        const char* name;
        Entry entry;
        bool older_backup;
        std::vector<std::string> changes;  // what the first change does to the files
        bool written;
    };
    const std::vector<Case> cases = {
        // A file gives its place to its successor in one step.
        {"a file", {Kind::file, false, true}, false, {"replace_aside settings.json"}, true},
        {"a file beside an older backup", {Kind::file, false, true}, true, {"replace_aside settings.json"}, true},
        // The link stays: its file is copied aside, the settings go through it.
        {"a link to a file", {Kind::file, true, true}, false, {"copy_aside settings.json", "replace settings.json"},
         true},
        // A FIFO holds nothing: the new file takes its place, the backup stays.
        {"a FIFO beside an older backup", {Kind::other, false, true}, true,
         {"move_aside settings.json", "replace settings.json"}, true},
        // What a link leads to belongs to someone else.
        {"a link to a device beside an older backup", {Kind::other, true, true}, true, {"move_aside settings.json"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.files.nodes[kFile] = {c.entry, "not json"};
        if (c.older_backup) f.files.nodes[kBackup] = {Entry{Kind::file, false, true}, "older"};
        f.store.load(kPaths, f.values);
        f.change("x");
        EXPECT_EQ(f.files.changes(), c.changes);
        EXPECT_EQ(f.files.nodes.count(kFile) && f.file() == "{defaults}+x", c.written);
        EXPECT_EQ(f.files.nodes.at(kBackup).content,
                  c.entry.kind == Kind::file ? "not json" : c.older_backup ? "older" : "not json");
        f.files.steps.clear();
        f.change("y");  // kept aside once; a link's file that was not is tried again
        EXPECT_EQ(f.files.changes(), c.written ? std::vector<std::string>{"replace settings.json"}
                                               : std::vector<std::string>{"move_aside settings.json"});
    }
}

TEST(SettingsStore, ABackupThatFailsForNowWritesNothingAndIsTriedAgain) {
    Fixture f;
    f.files.nodes[kFile].content = "not json";
    f.store.load(kPaths, f.values);
    f.files.fail["replace_aside"] = ENOSPC;
    f.files.failing = Step::write;
    f.change("x");
    EXPECT_EQ(f.file(), "not json");
    EXPECT_EQ(f.files.nodes.count(kBackup), 0u);
    EXPECT_EQ(f.trace.lines.back(),
              "vyr.engine: settings file backup: the unreadable file is neither kept aside nor written over: "
              "the new file cannot be written: No space left on device (errno 28)");
    f.files.fail.clear();
    f.change("y");
    EXPECT_EQ(f.files.nodes.at(kBackup).content, "not json");
    EXPECT_EQ(f.file(), "{defaults}+x+y");
}

TEST(SettingsStore, FailedWritesLeaveTheFileAndTryAgainAtTheNextChange) {
    struct Case {
        const char* name;
        const char* step;  // the step that fails, or "encode"
        int error;
        Step failing;  // the step of the replacement that fails
        bool read_only;
        std::string trace;
    };
    const std::string not_written = "vyr.engine: settings file write: not written: ";
    const std::vector<Case> cases = {
        {"full disk", "replace", ENOSPC, Step::write, false,
         not_written + "the new file cannot be written: No space left on device (errno 28)"},
        {"no descriptor left", "replace", EMFILE, Step::create, false,
         not_written + "no new file can be made beside it: Too many open files (errno 24)"},
        {"a folder that takes no new file", "replace", EACCES, Step::create, false,
         not_written + "no new file can be made beside it: Permission denied (errno 13)"},
        {"an I/O error as it is flushed", "replace", EIO, Step::flush, false,
         not_written + "the new file cannot be flushed to the disk: Input/output error (errno 5)"},
        {"the folder cannot be made", "make_folders", ENOTDIR, Step::none, false,
         not_written + "the folder cannot be made: Not a directory (errno 20)"},
        {"what is there cannot be told", "inspect", EACCES, Step::none, false,
         not_written + "the file cannot be looked up: Permission denied (errno 13)"},
        {"a value that cannot be written", "encode", 0, Step::none, false, ""},
        {"a read-only file", "", 0, Step::none, true, not_written + "the file is read-only"},
        // A file of another user's, which this one may not give a new file.
        {"the owner cannot be kept", "replace", EPERM, Step::owner, false,
         not_written + "the file's owner and group cannot be kept: Operation not permitted (errno 1)"},
        // An append-only folder, where no file can be renamed: the same
        // errno, another step.
        {"a folder that takes no rename", "replace", EPERM, Step::rename, false,
         not_written + "the new file cannot be renamed into place: Operation not permitted (errno 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.files.nodes[kFile] = {Entry{Kind::file, false, !c.read_only}, "{file}"};
        f.store.load(kPaths, f.values);
        if (std::string(c.step) == "encode") f.fake_values.encodable = false;
        else if (*c.step) f.files.fail[c.step] = c.error;
        f.files.failing = c.failing;
        f.change("x");
        EXPECT_EQ(f.file(), "{file}");
        EXPECT_EQ(f.trace.lines, c.trace.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.trace});
        f.files.fail.clear();
        f.fake_values.encodable = true;
        f.files.nodes[kFile].entry.writable = true;
        f.change("y");
        EXPECT_EQ(f.file(), "{file}+x+y");
    }
}

TEST(SettingsStore, AnUnusableFileIsKeptAsideOnlyWithItsSuccessor) {
    // The new file takes the kept one's owner, group, permission bits and
    // access list, and is made before anything is kept aside: where one of
    // them cannot be given it, or the new file cannot take the old one's
    // place, the file stays where it is for its owner, no backup is made,
    // and the next change tries again.
    struct Case {
        const char* name;
        Step failing;
        int error;
        std::string trace;
    };
    const std::string not_kept = "vyr.engine: settings file backup: the unreadable file is neither kept aside nor "
                                 "written over: ";
    const std::vector<Case> cases = {
        {"its owner cannot be given", Step::owner, EPERM,
         not_kept + "the file's owner and group cannot be kept: Operation not permitted (errno 1)"},
        {"its access list cannot be given", Step::access, ENOSPC,
         not_kept + "the file's permission bits and access list cannot be kept: No space left on device (errno 28)"},
        {"a folder that takes no rename", Step::move_aside, EPERM,
         not_kept + "the file cannot be given the backup's name: Operation not permitted (errno 1)"},
        {"the new file is not renamed into place", Step::rename, EIO,
         not_kept + "the new file cannot be renamed into place: Input/output error (errno 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.files.nodes[kFile].content = "not json";
        f.store.load(kPaths, f.values);
        f.files.fail["replace_aside"] = c.error;
        f.files.failing = c.failing;
        f.change("x");
        EXPECT_EQ(f.trace.lines, std::vector<std::string>{c.trace});
        EXPECT_EQ(f.file(), "not json");
        EXPECT_EQ(f.files.nodes.count(kBackup), 0u);
        f.files.fail.clear();
        f.files.steps.clear();
        f.change("y");
        EXPECT_EQ(f.files.changes(), std::vector<std::string>{"replace_aside settings.json"});
        EXPECT_EQ(f.file(), "{defaults}+x+y");
        EXPECT_EQ(f.files.nodes.at(kBackup).content, "not json");
    }
}

TEST(SettingsStore, AnUnusableReadOnlyFileIsNeitherKeptAsideNorWritten) {
    Fixture f;
    f.files.nodes[kFile] = {Entry{Kind::file, false, false}, "not json"};
    f.store.load(kPaths, f.values);
    f.change("x");
    EXPECT_TRUE(f.files.changes().empty());
    EXPECT_EQ(f.file(), "not json");
}

TEST(SettingsStore, AnUnusableFileWrittenSinceItWasReadIsReadAgain) {
    // Another store, or the user, wrote the file after it was found
    // unusable: what is there now is read, as at a start, and kept aside only
    // if it cannot be used either; the backup of the first text stays.
    struct Case {
        const char* name;
        bool link;
        const char* now;  // the file's text when the change comes
        int read_error;   // how the new read fails
        std::vector<std::string> changes;
        const char* file;    // the file after the change
        const char* backup;  // the backup after it; null: none
    };
    const std::vector<Case> cases = {
        {"settings written by another store", false, "{other}", 0,
         {"replace_aside settings.json", "replace settings.json"}, "{other}+x", "older"},
        {"through a link", true, "{other}", 0, {"copy_aside settings.json", "replace settings.json"}, "{other}+x",
         "older"},
        {"another unusable text", false, "still not json", 0,
         {"replace_aside settings.json", "replace_aside settings.json"}, "{defaults}+x", "still not json"},
        {"a text that cannot be read for now", false, "{other}", EACCES, {"replace_aside settings.json"}, "{other}",
         "older"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.files.nodes[kFile] = {Entry{Kind::file, c.link, true}, "not json"};
        f.files.nodes[kBackup] = {Entry{Kind::file, false, true}, "older"};
        f.store.load(kPaths, f.values);
        f.fake_values.set.push_back("x");
        f.store.changed("x");  // set while the file waits to be kept aside
        Step ignored;
        f.files.replace(kFile, c.now, ignored);
        if (c.read_error) f.files.fail["read"] = c.read_error;
        f.files.steps.clear();
        f.store.save(kPaths, f.values);
        EXPECT_EQ(f.files.changes(), c.changes);
        EXPECT_EQ(f.file(), c.file);
        EXPECT_EQ(f.files.nodes.at(kBackup).content, c.backup);
        if (!c.read_error) {
            EXPECT_EQ(f.fake_values.kept, std::vector<std::string>{"x"});
        }
    }
}

TEST(SettingsStore, NothingLongerThanAReadTakesIsWrittenOrCopied) {
    // Settings longer than the file may be would be found unusable at the
    // next start; a linked file that long is no settings, and a copy of it
    // at every change could fill the disk.
    Fixture f;
    f.files.nodes[kFile].content = "{file}";
    f.store.load(kPaths, f.values);
    f.fake_values.text = "{" + std::string(kFileLimit - 3, 'a');  // "+x" makes it just as long as the bound
    f.change("x");
    EXPECT_EQ(f.file().size(), kFileLimit);
    f.change("y");
    EXPECT_EQ(f.file().size(), kFileLimit);
    EXPECT_EQ(f.trace.lines,
              std::vector<std::string>{"vyr.engine: settings file write: not written: the settings are longer than "
                                       "the file may be"});

    Fixture linked;
    linked.files.nodes[kFile] = {Entry{Kind::file, true, true}, std::string(kFileLimit + 1, 'a')};
    linked.store.load(kPaths, linked.values);
    linked.change("x");
    EXPECT_EQ(linked.files.changes(), std::vector<std::string>{"copy_aside settings.json"});
    EXPECT_EQ(linked.file(), std::string(kFileLimit + 1, 'a'));
    EXPECT_EQ(linked.files.nodes.count(kBackup), 0u);
    EXPECT_EQ(linked.trace.lines.back(),
              "vyr.engine: settings file backup: the unreadable file is neither kept aside nor written over: "
              "File too large (errno 27)");
}

}  // namespace
