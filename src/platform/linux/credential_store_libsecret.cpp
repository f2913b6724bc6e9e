// The freedesktop Secret Service through libsecret. Records are kept under the
// schema "org.murmo.Secret" with one attribute, `target`, in the default
// collection, so that other tools (secret-tool, Seahorse) and later versions
// find them. libsecret's calls are synchronous and may wait on an unlock
// prompt or a silent bus, and a cancelled call may itself wait for the
// service to acknowledge the cancellation. So every call runs on a worker
// thread of the store, and the caller waits for it at most the deadline: a
// call that does not end by then is cancelled and reported as an error, and
// later calls go to a fresh thread instead of queueing behind it. Without a
// session bus libsecret is not called at all: GIO would otherwise try to
// start a bus of its own (dbus-launch on the X display) and the call would
// wait out its whole deadline.
#include "platform/credential_store.h"
#include "platform/env.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace murmo::platform {
namespace {

const SecretSchema* murmo_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.murmo.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "target";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = nullptr;
        return s;
    }();
    return &schema;
}

std::string timeout_message(const char* action, const std::string& target, std::chrono::milliseconds timeout) {
    return "Secret Service did not answer within " + std::to_string(timeout.count()) + " ms while " + action + " '" +
           target + "' (the keyring may be locked or the service unresponsive).";
}

CredentialStoreError no_answer_error(const char* action, const std::string& target, std::chrono::milliseconds timeout) {
    return CredentialStoreError(timeout_message(action, target, timeout), true);
}

// Where GIO looks for the session bus: the address in the environment, else
// the socket "bus" in the user's runtime folder. With neither there is no
// bus to reach.
bool session_bus_present() {
    if (!env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
    const std::string runtime_dir = env_or_empty("XDG_RUNTIME_DIR");
    if (runtime_dir.empty()) return false;
    struct stat info {};
    return ::stat((runtime_dir + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// After a call ran into its deadline, the next ones within this time fail at
// once instead of each waiting out the deadline again. Short, so that a
// keyring unlocked meanwhile is noticed within seconds.
constexpr std::chrono::seconds kQuietPeriod{5};

// What one call produced, shared by the caller and the worker: the caller may
// have given up on it by the time the worker finishes.
struct CallResult {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<std::string> value;
    bool ok = true;             // the library's own success flag, for writes
    std::string error;          // the GError's message, when there was one
    bool cancelled = false;     // the error was our cancellation
    bool locked = false;        // a read found the record only in a locked keyring
};

using Job = std::function<void(GCancellable*, CallResult&)>;

// Runs the library's calls one after the other on a thread of its own. The
// thread is detached and owns its state, so that a call the library never
// returns from cannot hold up the destruction of the store or the process.
class CallWorker {
public:
    CallWorker() : m_state(std::make_shared<State>()) {
        std::thread([state = m_state] { run(*state); }).detach();
    }
    ~CallWorker() {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->cv.notify_all();
    }
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Whether an earlier call is still running (given up on by its caller).
    bool busy() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->busy || !m_state->queue.empty();
    }

    void submit(std::shared_ptr<CallResult> result, GCancellable* cancellable, Job job) {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->queue.push_back(Item{std::move(result), G_CANCELLABLE(g_object_ref(cancellable)), std::move(job)});
        }
        m_state->cv.notify_all();
    }

private:
    struct Item {
        std::shared_ptr<CallResult> result;
        GCancellable* cancellable;
        Job job;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::deque<Item> queue;
        bool busy = false;
        bool stop = false;
    };

    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.cv.wait(lock, [&] { return state.stop || !state.queue.empty(); });
            if (state.queue.empty()) return;  // stopped and idle
            Item item = std::move(state.queue.front());
            state.queue.pop_front();
            state.busy = true;
            lock.unlock();
            item.job(item.cancellable, *item.result);
            g_object_unref(item.cancellable);
            {
                std::lock_guard done(item.result->mutex);
                item.result->done = true;
            }
            item.result->done_cv.notify_all();
            lock.lock();
            state.busy = false;
        }
    }

    std::shared_ptr<State> m_state;
};

// The GError of a finished call into the shared result, then freed.
void take_error(GError* error, CallResult& result) {
    if (error == nullptr) return;
    result.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    result.error = error->message != nullptr ? error->message : "unknown error";
    // libsecret keeps one proxy of the service for the process; made while
    // no keyring daemon ran, or bound to one that has gone, it would fail for
    // good. Dropped after any failure, the next call finds the service anew
    // (a keyring started late or restarted) at the cost of one reconnection.
    secret_service_disconnect();
    g_error_free(error);
}

// Whether a record of `target` is there but locked. A lookup reads a record
// it cannot unlock (the unlock prompt dismissed, or no prompter to show it)
// as absent; told apart here, a locked keyring is not taken for an empty one.
bool locked_record_exists(const std::string& target, GCancellable* cancellable, CallResult& out) {
    GHashTable* attributes =
        secret_attributes_build(murmo_schema(), "target", target.c_str(), static_cast<char*>(nullptr));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, murmo_schema(), attributes, SECRET_SEARCH_ALL, cancellable,
                                              &error);
    g_hash_table_unref(attributes);
    bool locked = false;
    for (GList* item = items; item != nullptr; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)) != FALSE) locked = true;
    }
    g_list_free_full(items, g_object_unref);
    take_error(error, out);
    return locked;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(const CredentialStoreOptions& options) : m_timeout(options.timeout) {}

    std::optional<std::string> read(const std::string& target) override {
        auto result = call("reading", target, [target](GCancellable* cancellable, CallResult& out) {
            GError* error = nullptr;
            gchar* value = secret_password_lookup_sync(murmo_schema(), cancellable, &error, "target",
                                                       target.c_str(), static_cast<char*>(nullptr));
            if (value != nullptr) {
                out.value.emplace(value);
                secret_password_free(value);  // wipes the copy libsecret kept
            }
            const bool absent = value == nullptr && error == nullptr;
            take_error(error, out);
            if (absent) out.locked = locked_record_exists(target, cancellable, out);
        });
        if (result->locked) {
            throw CredentialStoreError("Secret Service keeps '" + target +
                                       "' in a locked keyring that was not unlocked.");
        }
        return std::move(result->value);
    }

    void write(const std::string& target, const std::string& value) override {
        auto result = call("writing", target, [target, value](GCancellable* cancellable, CallResult& out) {
            GError* error = nullptr;
            const std::string label = "MURMO: " + target;
            out.ok = secret_password_store_sync(murmo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value.c_str(), cancellable, &error, "target", target.c_str(),
                                                static_cast<char*>(nullptr)) != FALSE;
            take_error(error, out);
        });
        if (!result->ok) throw CredentialStoreError("Secret Service refused to store '" + target + "'.");
    }

    void remove(const std::string& target) override {
        call("removing", target, [target](GCancellable* cancellable, CallResult& out) {
            GError* error = nullptr;
            secret_password_clear_sync(murmo_schema(), cancellable, &error, "target", target.c_str(),
                                       static_cast<char*>(nullptr));
            take_error(error, out);
        });
    }

private:
    // Runs the call on the worker and waits for it at most the deadline.
    // Throws when it failed or did not end in time.
    std::shared_ptr<CallResult> call(const char* action, const std::string& target, Job job) {
        if (!session_bus_present()) {
            throw CredentialStoreError("No credential store is available: there is no session bus "
                                       "(DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does not exist), "
                                       "so the Secret Service cannot be reached while " +
                                       std::string(action) + " '" + target + "'.");
        }
        std::lock_guard lock(m_mutex);
        if (std::chrono::steady_clock::now() < m_unresponsive_until) throw no_answer_error(action, target, m_timeout);
        if (m_worker->busy()) {
            // A call given up on earlier has still not come back. Leave it
            // to its thread and go on with a fresh one, a few times at most.
            if (m_abandoned_workers >= kMaxAbandonedWorkers) throw no_answer_error(action, target, m_timeout);
            ++m_abandoned_workers;
            m_worker = std::make_unique<CallWorker>();
        }
        auto result = std::make_shared<CallResult>();
        GCancellable* cancellable = g_cancellable_new();
        m_worker->submit(result, cancellable, std::move(job));

        bool finished = false;
        {
            std::unique_lock wait(result->mutex);
            finished = result->done_cv.wait_for(wait, m_timeout, [&] { return result->done; });
        }
        if (!finished) {
            // Asks the library to give up; whether or not it does, this
            // caller does not wait for it any longer.
            g_cancellable_cancel(cancellable);
            std::unique_lock wait(result->mutex);
            finished = result->done_cv.wait_for(wait, kCancelGrace, [&] { return result->done; });
        }
        g_object_unref(cancellable);
        if (!finished || result->cancelled) {
            m_unresponsive_until = std::chrono::steady_clock::now() + kQuietPeriod;
            throw no_answer_error(action, target, m_timeout);
        }
        if (!result->error.empty()) {
            throw CredentialStoreError(std::string("Secret Service error while ") + action + " '" + target +
                                       "': " + result->error);
        }
        return result;
    }

    // How long a cancelled call is given to wind down before it is left behind.
    static constexpr std::chrono::milliseconds kCancelGrace{100};
    static constexpr int kMaxAbandonedWorkers = 4;

    std::mutex m_mutex;
    std::chrono::milliseconds m_timeout;
    std::chrono::steady_clock::time_point m_unresponsive_until{};
    std::unique_ptr<CallWorker> m_worker = std::make_unique<CallWorker>();
    int m_abandoned_workers = 0;
};

} // namespace

std::unique_ptr<CredentialStore> make_credential_store(const CredentialStoreOptions& options) {
    return std::make_unique<SecretServiceStore>(options);
}

} // namespace murmo::platform
