#include "vyr/shell/deferred_settings.hpp"

#include <algorithm>
#include <utility>

#include "vyr/shell/error_guard.hpp"

namespace vyr::shell {

DeferredSettings::DeferredSettings(std::unique_ptr<SettingsStore> direct) : direct_(std::move(direct)) {
    guarded([&] { file_unread_ = direct_->unread(); });
    writer_ = std::thread([this] { run(); });
}

DeferredSettings::~DeferredSettings() { flush(); }

SettingValue DeferredSettings::get(const std::string& key, const SettingValue& default_value) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_unread_ && !read_asked_ && !ending_) {
            read_asked_ = true;
            wake_.notify_one();
        }
        if (auto it = pending_.find(key); it != pending_.end()) return it->second.value;
    }
    return direct_->get(key, default_value);
}

void DeferredSettings::set(const std::string& key, const SettingValue& value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ending_) {
            Pending& pending = pending_[key];
            pending.value = value;
            if (std::find(queue_.begin(), queue_.end(), key) == queue_.end()) {
                queue_.push_back(key);
                ++pending.writes;
            }
            wake_.notify_one();
            return;
        }
    }
    direct_->set(key, value);
}

void DeferredSettings::flush() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        wake_.notify_one();
    }
    if (writer_.joinable()) join_writer(writer_);
}

DeferredSettings::Work DeferredSettings::next(std::string& key, SettingValue& value) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return ending_ || read_asked_ || !queue_.empty(); });
    if (read_asked_) return Work::read_again;
    if (queue_.empty()) return Work::end;
    key = std::move(queue_.front());
    queue_.erase(queue_.begin());
    value = pending_.at(key).value;
    return Work::write;
}

void DeferredSettings::written(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(key);
    // The direct store holds the value now, unless a newer change waits.
    if (it != pending_.end() && --it->second.writes == 0) pending_.erase(it);
}

void DeferredSettings::run() {
    std::string key;
    SettingValue value;
    for (Work work; (work = next(key, value)) != Work::end;) {
        if (work == Work::read_again) {
            guarded([&] { direct_->read_again(); });
        } else {
            guarded([&] { direct_->set(key, value); });
            written(key);
        }
        // Whether the file is still to be read (a write reads it first, and
        // may find it unreadable for now), asked here so that `get` never
        // asks the direct store on its callers' threads. Once a read was
        // tried, a later `get` that finds the file still unread asks again.
        bool unread = false;
        guarded([&] { unread = direct_->unread(); });
        std::lock_guard<std::mutex> lock(mutex_);
        file_unread_ = unread;
        if (work == Work::read_again) read_asked_ = false;
    }
}

}  // namespace vyr::shell
