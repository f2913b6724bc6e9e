// The freedesktop Secret Service through libsecret. Records are kept under the
// schema "org.murmo.Secret" with one attribute, `target`, in the default
// collection, so that other tools (secret-tool, Seahorse) and later versions
// find them. libsecret's calls are synchronous and may wait on an unlock
// prompt or a silent bus, so every call runs under a deadline after which it
// is cancelled and reported as an error.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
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

// Cancels the armed GCancellable when its deadline passes. One thread for
// the store's lifetime; calls are serialised by the store's own lock.
class Deadline {
public:
    Deadline() : _thread([this] { _run(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _cv.notify_all();
        _thread.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void arm(GCancellable* cancellable, std::chrono::milliseconds timeout) {
        {
            std::lock_guard lock(_mutex);
            _armed = cancellable;
            _deadline = std::chrono::steady_clock::now() + timeout;
            _fired = false;
        }
        _cv.notify_all();
    }

    // Returns whether the deadline cancelled the call.
    bool disarm() {
        std::lock_guard lock(_mutex);
        _armed = nullptr;
        return _fired;
    }

private:
    void _run() {
        std::unique_lock lock(_mutex);
        while (!_stop) {
            if (_armed == nullptr) {
                _cv.wait(lock);
                continue;
            }
            if (_cv.wait_until(lock, _deadline) == std::cv_status::timeout && _armed != nullptr &&
                std::chrono::steady_clock::now() >= _deadline) {
                g_cancellable_cancel(_armed);
                _fired = true;
                _armed = nullptr;
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    GCancellable* _armed = nullptr;
    std::chrono::steady_clock::time_point _deadline;
    bool _fired = false;
    bool _stop = false;
    std::thread _thread;
};

std::string timeout_message(const char* action, const std::string& target, std::chrono::milliseconds timeout) {
    return "Secret Service did not answer within " + std::to_string(timeout.count()) + " ms while " + action + " '" +
           target + "' (the keyring may be locked or the service unresponsive).";
}

// After a call ran into its deadline, the next ones within this time fail at
// once instead of each waiting out the deadline again.
constexpr std::chrono::seconds kQuietPeriod{30};

// One libsecret call: a fresh cancellable under the deadline, and the GError
// turned into our error type.
class Call {
public:
    Call(Deadline& deadline, std::chrono::milliseconds timeout)
        : _deadline(deadline), _timeout(timeout), _cancellable(g_cancellable_new()) {
        _deadline.arm(_cancellable, _timeout);
    }
    ~Call() {
        _deadline.disarm();
        g_object_unref(_cancellable);
        if (_error != nullptr) g_error_free(_error);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return _cancellable; }
    GError** error() { return &_error; }

    // Throws when the call failed; `timed_out` tells whether the deadline ended it.
    void check(const char* action, const std::string& target, bool& timed_out) {
        timed_out = _deadline.disarm();
        if (_error == nullptr && !timed_out) return;
        if (timed_out) throw CredentialStoreError(timeout_message(action, target, _timeout));
        throw CredentialStoreError(std::string("Secret Service error while ") + action + " '" + target +
                                   "': " + (_error->message != nullptr ? _error->message : "unknown error"));
    }

private:
    Deadline& _deadline;
    std::chrono::milliseconds _timeout;
    GCancellable* _cancellable;
    GError* _error = nullptr;
};

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(const CredentialStoreOptions& options) : _timeout(options.timeout) {}

    std::optional<std::string> read(const std::string& target) override {
        std::lock_guard lock(_mutex);
        _fail_fast_if_unresponsive("reading", target);
        Call call(_deadline, _timeout);
        gchar* value = secret_password_lookup_sync(murmo_schema(), call.cancellable(), call.error(), "target",
                                                   target.c_str(), static_cast<char*>(nullptr));
        std::optional<std::string> out;
        if (value != nullptr) {
            out.emplace(value);
            secret_password_free(value);  // wipes the copy libsecret kept
        }
        _check(call, "reading", target);
        return out;
    }

    void write(const std::string& target, const std::string& value) override {
        std::lock_guard lock(_mutex);
        _fail_fast_if_unresponsive("writing", target);
        Call call(_deadline, _timeout);
        const std::string label = "MURMO: " + target;
        const gboolean ok =
            secret_password_store_sync(murmo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                       call.cancellable(), call.error(), "target", target.c_str(),
                                       static_cast<char*>(nullptr));
        _check(call, "writing", target);
        if (!ok) throw CredentialStoreError("Secret Service refused to store '" + target + "'.");
    }

    void remove(const std::string& target) override {
        std::lock_guard lock(_mutex);
        _fail_fast_if_unresponsive("removing", target);
        Call call(_deadline, _timeout);
        secret_password_clear_sync(murmo_schema(), call.cancellable(), call.error(), "target", target.c_str(),
                                   static_cast<char*>(nullptr));
        _check(call, "removing", target);
    }

private:
    void _fail_fast_if_unresponsive(const char* action, const std::string& target) const {
        if (std::chrono::steady_clock::now() < _unresponsive_until) {
            throw CredentialStoreError(timeout_message(action, target, _timeout));
        }
    }

    void _check(Call& call, const char* action, const std::string& target) {
        bool timed_out = false;
        try {
            call.check(action, target, timed_out);
        } catch (...) {
            if (timed_out) _unresponsive_until = std::chrono::steady_clock::now() + kQuietPeriod;
            throw;
        }
    }

    std::mutex _mutex;
    std::chrono::milliseconds _timeout;
    std::chrono::steady_clock::time_point _unresponsive_until{};
    Deadline _deadline;
};

} // namespace

std::unique_ptr<CredentialStore> make_credential_store(const CredentialStoreOptions& options) {
    return std::make_unique<SecretServiceStore>(options);
}

} // namespace murmo::platform
