// The stat, status, io and cmdline files of each process, kept open from one
// process list to the next and read again from offset 0; a file that fails
// is opened afresh once. The descriptors are lent by the program: they are
// numbered from 1 024 up, close-on-exec, and never reach into the reserve
// kept for the rest of the program; an open that finds no descriptor left
// closes them all and tries once more (with_descriptor_room). Why, and the
// bounds: docs/design.md, "Kept /proc files" and "The descriptor reserve".
#pragma once

#include <sys/resource.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyr/engine/platform.hpp"

namespace vyr::engine {

// Reads the whole of an open file into `out`: 0 or an errno. With
// `short_read_ends`, a read that returns less than asked ends the file (the
// kernel hands out a small process file in one read). With `at_offsets` the
// file is read with pread from offset 0 and its position is left alone.
int read_whole(int fd, std::string& out, bool short_read_ends, bool at_offsets);

// Runs `attempt`, which gives 0 or an errno; where it failed for want of a
// descriptor, calls `give_back` (which closes the kept files) and runs it
// once more: what that gives is the answer. Other failures are not retried.
template <typename Attempt, typename GiveBack>
int with_descriptor_room(Attempt&& attempt, GiveBack&& give_back) {
    const int rc = attempt();
    if (!out_of_descriptors(rc)) return rc;
    give_back();
    return attempt();
}

class ProcFileCache {
public:
    // The files kept by default: four for each of 4 096 processes, more than
    // a busy desktop runs (some hundreds to a few thousand): 16 384
    // descriptors, which a hard limit of the usual 524 288 leaves room for.
    // The kernel memory they take: docs/design.md.
    static constexpr std::size_t kDefaultBound = 16384;
    // The descriptors below this number stay the rest of the program's:
    // the usual soft limit, and the numbers select() can wait on.
    static constexpr int kLowestDescriptor = 1024;
    // The fewest descriptors kept free for the rest of the program.
    static constexpr rlim_t kLeastReserve = 256;

    // `proc_dir` is an open /proc folder, not owned. Keeps at most `bound`
    // files (0: none), fewer where the descriptor limit leaves less room.
    ProcFileCache(int proc_dir, std::size_t bound);
    ~ProcFileCache();
    ProcFileCache(const ProcFileCache&) = delete;
    ProcFileCache& operator=(const ProcFileCache&) = delete;

    // The place of a kept file's name ("stat", "status", "io", "cmdline"),
    // -1 for any other file.
    static int slot_of(const char* name);
    // Reads file `slot` of `pid`, named `rel` ("<pid>/<name>") below the
    // /proc folder, into `out`: 0 or an errno.
    int read(long long pid, int slot, const char* rel, std::string& out);
    // Starts a list: closes the files of every process that is not in
    // `pids` (ascending) and measures the room the list may keep files in.
    void keep_only(const std::vector<long long>& pids);
    // Closes every kept file; none is kept again until the next list.
    void close_all();

    std::size_t kept() const;
    std::size_t bound() const { return bound_; }

    // Makes room for `bound` more descriptors above 1 024 and the reserve:
    // raises the soft RLIMIT_NOFILE toward the hard limit as far as needed,
    // and never further. Gives the files that fit (0 where none does).
    static std::size_t descriptor_room(std::size_t bound);
    // The reserve below soft limit `soft` (see above).
    static rlim_t reserve(rlim_t soft);
    // The soft limit for a program this one starts: the one this program
    // started with when descriptor_room raised it (and nothing changed it
    // since); none when the current one is that.
    static std::optional<rlim_t> child_soft_limit();

private:
    static constexpr int kSlots = 4;
    using Files = std::array<int, kSlots>;

    void close_files(Files& files);
    void close_every_file();
    // Closes every kept file and keeps none until the next list (mutex held).
    void give_back();
    // A just opened descriptor moved to a number the cache may keep, or -1
    // (then `fd` is closed).
    int keepable(int fd);
    // Measures the room of this list (mutex held).
    void measure_room();

    const int proc_dir_;
    std::size_t bound_ = 0;
    mutable std::mutex mutex_;  // everything below
    std::unordered_map<long long, Files> files_;
    std::size_t kept_ = 0;
    int ceiling_ = 0;     // kept descriptors stay below this number
    bool full_ = false;   // no more files kept in this list
};

}  // namespace vyr::engine
