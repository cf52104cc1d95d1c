// A settings store whose changes are written by a thread of its own, so that
// the GUI thread never waits on the disk. A change is seen at once by `get`
// on every thread; the writes follow in the order of the changes, each key
// with its last value. A settings file that could not be read yet is read by
// that thread too. `set` and `flush` are called from one thread (the GUI
// thread).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vyr/app/settings_store.hpp"

namespace vyr::shell {

using vyr::app::SettingsStore;
using vyr::app::SettingValue;

class DeferredSettings : public SettingsStore {
public:
    // `direct` reads and writes the file itself; its `set`, `read_again` and
    // `unread` run on the writer thread only (`unread` also here, before the
    // writer starts), its `get` on the callers' threads, also while a write
    // runs.
    explicit DeferredSettings(std::unique_ptr<SettingsStore> direct);
    // Finishes the writes still pending (flush). A class that overrides
    // join_writer calls flush() in its own destructor.
    ~DeferredSettings() override;
    DeferredSettings(const DeferredSettings&) = delete;
    DeferredSettings& operator=(const DeferredSettings&) = delete;

    // The value of a change not yet written, else the direct store's answer.
    // Where the direct store's file could not be read yet, the writer is
    // asked to read it again (once until it has tried), never the caller.
    SettingValue get(const std::string& key, const SettingValue& default_value = {}) const override;
    // Queues the change and returns at once. A key already waiting keeps its
    // place in the queue and takes the new value. After flush() the change
    // is written on the calling thread.
    void set(const std::string& key, const SettingValue& value) override;
    // Writes every change still pending, then ends the writer thread; returns
    // once the last write has returned. A failed write is reported through
    // the error guard and the next one goes on.
    void flush() override;

protected:
    // Waits for the writer's end, once it has been asked to end. A caller
    // that holds what the writes need (the runtime's GIL) lets go of it here.
    virtual void join_writer(std::thread& writer) { writer.join(); }

private:
    enum class Work { end, write, read_again };
    void run();
    // Takes the next work, waiting for one: a read of the file asked for, or
    // the next change (its key and the key's latest value in `key` and
    // `value`); the end once flush() asks the writer to end and nothing is left.
    Work next(std::string& key, SettingValue& value);
    void written(const std::string& key);

    std::unique_ptr<SettingsStore> direct_;
    mutable std::mutex mutex_;  // never held across a write or a read of `direct_`
    mutable std::condition_variable wake_;
    // The keys of the changes not yet taken by the writer, each once, in order.
    std::vector<std::string> queue_;
    // Every key with a change queued or being written: its latest value and
    // the number of its changes not yet written (queued and in progress).
    struct Pending {
        SettingValue value;
        int writes = 0;
    };
    std::map<std::string, Pending> pending_;
    // Whether the direct store's file could not be read yet, as the writer
    // last found it; a read of the file asked of the writer and not yet tried
    // to its end.
    bool file_unread_ = false;
    mutable bool read_asked_ = false;
    bool ending_ = false;
    std::thread writer_;
};

}  // namespace vyr::shell
