/*
 * Keeps callbacks by key and hands out handles that unsubscribe when destroyed. add() files an
 * entry and returns a Subscription holding its id and a weak pointer to the registry; notify()
 * copies the matching entries under the registry lock, then calls them with no lock held. Each
 * entry carries its own mutex, flag and list of calling threads, through which remove() waits for
 * calls on other threads to end.
 */
#include "storage/settings_observers.h"

#include "base/logging.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace murmo::storage {
namespace {

constexpr auto log = &base::component_logger<"storage.settings">;

} // namespace

Subscription::Subscription(std::weak_ptr<SettingsObservers> observers, std::uint64_t id)
    : m_observers(std::move(observers)), m_id(id) {}

Subscription::~Subscription() { reset(); }

// The source's id becomes 0, so reset() in its destructor returns early and the moved subscription
// stays alive.
Subscription::Subscription(Subscription&& other) noexcept
    : m_observers(std::move(other.m_observers)), m_id(std::exchange(other.m_id, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        m_observers = std::move(other.m_observers);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void Subscription::reset() {
    const std::uint64_t id = std::exchange(m_id, 0);
    if (id == 0) return;
    if (const auto observers = m_observers.lock()) observers->remove(id);
    m_observers.reset();
}

Subscription SettingsObservers::add(std::string key, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->key = std::move(key);
    entry->callback = std::move(callback);
    std::lock_guard lock(m_mutex);
    // Counting from 1 keeps 0 free to mean an empty handle in reset() and active().
    entry->id = ++m_last_id;
    m_entries.push_back(entry);
    return Subscription(weak_from_this(), entry->id);
}

void SettingsObservers::remove(std::uint64_t id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [id](const std::shared_ptr<Entry>& candidate) { return candidate->id == id; });
        if (found == m_entries.end()) return;
        entry = *found;
        m_entries.erase(found);
    }
    std::unique_lock lock(entry->mutex);
    // Cleared under the mutex notify() tests it under: a notify() either finds the entry inactive
    // and skips it, or has already listed its thread in calling, where the wait below sees it.
    entry->active = false;
    // A call on this thread is the caller itself, unsubscribing from inside
    // its callback: only calls on other threads are waited for.
    const auto self = std::this_thread::get_id();
    entry->idle.wait(lock, [&] {
        return std::all_of(entry->calling.begin(), entry->calling.end(),
                           [self](std::thread::id thread) { return thread == self; });
    });
}

void SettingsObservers::notify(std::string_view key) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries) {
            if (entry->key == key) targets.push_back(entry);
        }
    }
    const auto self = std::this_thread::get_id();
    for (const auto& entry : targets) {
        {
            std::lock_guard lock(entry->mutex);
            if (!entry->active) continue;
            entry->calling.push_back(self);
        }
        try {
            entry->callback();
        } catch (const std::exception& e) {
            log()->warn("Settings change handler for {} failed\n{}", key, e.what());
        } catch (...) {
            log()->warn("Settings change handler for {} failed", key);
        }
        {
            std::lock_guard lock(entry->mutex);
            // Erases one occurrence: a callback that changes its own key is entered again on this
            // thread and lists the id twice, and the outer call must still count.
            entry->calling.erase(std::find(entry->calling.begin(), entry->calling.end(), self));
        }
        entry->idle.notify_all();
    }
}

} // namespace murmo::storage
