#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace murmo::storage {

class SettingsObservers;

// A callback following one setting (Settings::subscribe); destroying or
// resetting the handle unsubscribes. Safe to destroy from inside its own
// callback, and after the store is gone. Unsubscribing from another thread
// waits for a call of the callback under way there.
class Subscription {
public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Unsubscribes now; harmless when repeated.
    void reset();
    bool active() const { return m_id != 0; }

private:
    friend class SettingsObservers;
    Subscription(std::weak_ptr<SettingsObservers> observers, std::uint64_t id);

    std::weak_ptr<SettingsObservers> m_observers;
    std::uint64_t m_id = 0;
};

// The callbacks of the settings store, by key. Thread-safe; the callbacks
// run on the thread that calls notify(), without any lock of this registry
// held, so they may read and change the settings and (un)subscribe.
class SettingsObservers : public std::enable_shared_from_this<SettingsObservers> {
public:
    Subscription add(std::string key, std::function<void()> callback);
    // Calls, in the order they subscribed, the callbacks that follow `key`.
    void notify(std::string_view key);

private:
    friend class Subscription;
    struct Entry {
        std::uint64_t id = 0;
        std::string key;
        std::function<void()> callback;
        std::mutex mutex;
        std::condition_variable idle;
        bool active = true;
        std::vector<std::thread::id> calling;  // the threads inside the callback now
    };
    void remove(std::uint64_t id);

    std::mutex m_mutex;
    std::uint64_t m_last_id = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace murmo::storage
