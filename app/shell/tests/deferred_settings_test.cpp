// The settings store that writes on a thread of its own, over a store whose
// writes can be held as a slow disk would hold them: the caller goes on at
// once and reads its own changes, the writes follow in order with each key's
// last value, a failed write does not stop the next, the end writes
// everything still pending, and a file that could not be read is read again
// by the writer alone, once for any number of reads meanwhile.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vyr/shell/deferred_settings.hpp"
#include "vyr/shell/error_guard.hpp"

namespace vyr::app {

// Values in failure messages: numbers, texts and truth values as written.
void PrintTo(const SettingValue& value, std::ostream* out) {
    std::visit(
        [out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, double>) *out << v;
            else if constexpr (std::is_same_v<T, bool>) *out << (v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::string>) *out << '"' << v << '"';
            else *out << "<value>";
        },
        value.storage());
}

}  // namespace vyr::app

namespace {

using vyr::shell::DeferredSettings;
using vyr::shell::SettingsStore;
using vyr::shell::SettingValue;
using Write = std::pair<std::string, SettingValue>;

// A store that writes into a map. While `held` a write, or a read of the
// file, waits until release(); `entered` counts the writes that began. A
// value "fail" makes the write throw. While `unread`, the map holds what was
// set, and read_again() puts `unread_file` under it; `readers` are the
// threads of the reads, in their order.
struct SlowDisk {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    int entered = 0;
    std::map<std::string, SettingValue> file;
    std::vector<Write> writes;
    bool unread = false;
    std::map<std::string, SettingValue> unread_file;
    std::vector<std::thread::id> readers;
    int reads_done = 0;

    void release() {
        std::lock_guard<std::mutex> lock(m);
        held = false;
        cv.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered >= n; });
    }
    void wait_reads(int begun, int done) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return static_cast<int>(readers.size()) >= begun && reads_done >= done; });
    }
    std::vector<Write> written() {
        std::lock_guard<std::mutex> lock(m);
        return writes;
    }
};

class SlowStore final : public SettingsStore {
public:
    explicit SlowStore(SlowDisk& disk) : disk_(disk) {}
    SettingValue get(const std::string& key, const SettingValue& fallback) const override {
        std::lock_guard<std::mutex> lock(disk_.m);
        auto it = disk_.file.find(key);
        return it != disk_.file.end() ? it->second : fallback;
    }
    void set(const std::string& key, const SettingValue& value) override {
        std::unique_lock<std::mutex> lock(disk_.m);
        ++disk_.entered;
        disk_.cv.notify_all();
        disk_.cv.wait(lock, [&] { return !disk_.held; });
        if (value == SettingValue("fail")) throw std::runtime_error("disk full");
        disk_.file[key] = value;
        disk_.writes.emplace_back(key, value);
    }
    bool unread() const override {
        std::lock_guard<std::mutex> lock(disk_.m);
        return disk_.unread;
    }
    void read_again() override {
        std::unique_lock<std::mutex> lock(disk_.m);
        disk_.readers.push_back(std::this_thread::get_id());
        disk_.cv.notify_all();
        disk_.cv.wait(lock, [&] { return !disk_.held; });
        disk_.file.insert(disk_.unread_file.begin(), disk_.unread_file.end());
        disk_.unread = false;
        ++disk_.reads_done;
        disk_.cv.notify_all();
    }

private:
    SlowDisk& disk_;
};

TEST(DeferredSettings, ChangesAreSeenAtOnceAndWrittenInOrderWithTheLastValue) {
    SlowDisk disk;
    disk.held = true;
    DeferredSettings store(std::make_unique<SlowStore>(disk));
    store.set("x", SettingValue(10));
    disk.wait_entered(1);
    // While the first write is held: a key of its own, then two more values
    // of the key being written. Each call returns, and reads see the change.
    store.set("y", SettingValue(20));
    store.set("x", SettingValue(11));
    store.set("x", SettingValue(12));
    store.set("locked", SettingValue(true));
    EXPECT_EQ(store.get("x"), SettingValue(12));
    EXPECT_EQ(store.get("y"), SettingValue(20));
    EXPECT_EQ(store.get("locked", SettingValue(false)), SettingValue(true));
    EXPECT_EQ(store.get("bg_alpha", SettingValue(3)), SettingValue(3));
    EXPECT_TRUE(disk.written().empty());

    disk.release();
    store.flush();
    const std::vector<Write> expected{
        {"x", SettingValue(10)}, {"y", SettingValue(20)}, {"x", SettingValue(12)}, {"locked", SettingValue(true)}};
    EXPECT_EQ(disk.written(), expected);
    // Once written, the store below answers, with the last value.
    disk.file["x"] = SettingValue(99);
    EXPECT_EQ(store.get("x"), SettingValue(99));
    // After the end a change is written before set returns.
    store.set("y", SettingValue(21));
    EXPECT_EQ(disk.written().back(), Write("y", SettingValue(21)));
}

TEST(DeferredSettings, AFailedWriteIsReportedAndTheNextGoesOn) {
    std::vector<std::string> reported;
    std::mutex reported_mutex;
    vyr::shell::set_error_reporter([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(reported_mutex);
            reported.push_back(e.what());
        }
    });
    SlowDisk disk;
    {
        DeferredSettings store(std::make_unique<SlowStore>(disk));
        store.set("x", SettingValue("fail"));
        store.set("y", SettingValue(5));
    }
    vyr::shell::set_error_reporter(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{"disk full"});
    EXPECT_EQ(disk.written(), std::vector<Write>{Write("y", SettingValue(5))});
}

TEST(DeferredSettings, AFileThatCouldNotBeReadIsReadAgainByTheWriterOnce) {
    SlowDisk disk;
    disk.unread = true;
    disk.held = true;
    disk.unread_file = {{"x", SettingValue(7)}, {"y", SettingValue(8)}};
    DeferredSettings store(std::make_unique<SlowStore>(disk));
    // A read answers from memory and asks the writer to read the file.
    EXPECT_EQ(store.get("y", SettingValue(1)), SettingValue(1));
    disk.wait_reads(1, 0);
    // While the writer reads, reads answer as before and ask nothing more;
    // a change waits for the read.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.get("y", SettingValue(1)), SettingValue(1));
    store.set("x", SettingValue(10));
    EXPECT_EQ(store.get("x"), SettingValue(10));
    disk.release();
    disk.wait_reads(1, 1);
    EXPECT_EQ(store.get("y", SettingValue(1)), SettingValue(8));
    store.flush();
    EXPECT_EQ(store.get("x"), SettingValue(10));
    std::lock_guard<std::mutex> lock(disk.m);
    EXPECT_EQ(disk.readers.size(), 1u);
    EXPECT_NE(disk.readers.front(), std::this_thread::get_id());
    EXPECT_EQ(disk.writes, std::vector<Write>{Write("x", SettingValue(10))});
}

// The store as the program ends it: the caller holds a lock that the writes
// need too (the runtime's GIL), and lets go of it only while it waits for the
// writer. The held write is let go only then, so the end has begun before it.
class EndingStore final : public DeferredSettings {
public:
    EndingStore(std::unique_ptr<SettingsStore> direct, std::unique_lock<std::mutex>& caller)
        : DeferredSettings(std::move(direct)), caller_(caller) {}
    ~EndingStore() override { flush(); }

protected:
    void join_writer(std::thread& writer) override {
        caller_.unlock();
        writer.join();
        caller_.lock();
    }

private:
    std::unique_lock<std::mutex>& caller_;
};

TEST(DeferredSettings, TheEndWritesEveryPendingChangeWhileAWriteIsHeld) {
    SlowDisk disk;
    disk.held = true;
    std::mutex runtime;
    std::unique_lock<std::mutex> caller(runtime);
    auto store = std::make_unique<EndingStore>(std::make_unique<SlowStore>(disk), caller);
    store->set("x", SettingValue(10));
    disk.wait_entered(1);
    store->set("y", SettingValue(20));
    store->set("x", SettingValue(11));
    std::thread opener([&] {
        std::lock_guard<std::mutex> lock(runtime);
        disk.release();
    });
    store.reset();
    const std::vector<Write> expected{{"x", SettingValue(10)}, {"y", SettingValue(20)}, {"x", SettingValue(11)}};
    EXPECT_EQ(disk.written(), expected);
    caller.unlock();
    opener.join();
}

}  // namespace
