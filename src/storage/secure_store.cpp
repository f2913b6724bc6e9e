#include "storage/secure_store.h"

#include "platform/atomic_file.h"
#include "platform/os.h"
#include "base/base64.h"
#include "base/read_file.h"
#include "storage/file_io.h"
#include "base/logging.h"
#include "storage/paths.h"
#include "base/text.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <type_traits>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr auto log = &base::component_logger<"storage.secure_store">;

std::optional<Json> read_json_object(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto text = base::read_file(path);
    if (!text) return std::nullopt;
    Json data = Json::parse(*text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
}

// Whether the store's calls are known to come back without making their
// caller wait out a deadline.
enum class Answering {
    unknown,    // nothing has come back yet
    at_once,    // the last call came back (with a value, an error or a refusal)
    not_in_time // the last call ran into its deadline
};

std::string not_answered(const char* action, const std::string& target) {
    return std::string("The credential store has not answered yet; ") + action + " '" + target +
           "' was given up on (the keyring may be locked or the service unresponsive).";
}

} // namespace

struct SecureStore::Core {
    Core(std::unique_ptr<platform::CredentialStore> store, std::optional<fs::path> legacy)
        : backend(std::move(store)), legacy_file(std::move(legacy)) {}

    std::recursive_mutex mutex;  // held by every operation
    const std::unique_ptr<platform::CredentialStore> backend;
    const std::optional<fs::path> legacy_file;

    // The UI thread's side, under its own lock: never held across a call.
    std::mutex state_mutex;
    std::condition_variable state_changed;
    std::thread::id ui_thread;
    Answering answering = Answering::unknown;
    bool helper_running = false;  // a call of the UI thread (or a probe) is out

    void note(Answering now) {
        {
            std::lock_guard lock(state_mutex);
            answering = now;
        }
        state_changed.notify_all();
    }

    // Calls the credential store and notes how it came back.
    template <class Call>
    auto ask(Call&& call) -> decltype(call(*backend)) {
        try {
            if constexpr (std::is_void_v<decltype(call(*backend))>) {
                call(*backend);
                note(Answering::at_once);
            } else {
                auto result = call(*backend);
                note(Answering::at_once);
                return result;
            }
        } catch (const platform::CredentialStoreError& e) {
            note(e.no_answer() ? Answering::not_in_time : Answering::at_once);
            throw;
        }
    }

    std::optional<std::string> read_legacy_fallback(const std::string& target) const {
        if (!legacy_file) return std::nullopt;
        const auto data = read_json_object(*legacy_file);
        if (!data) return std::nullopt;
        const auto it = data->find(target);
        if (it == data->end() || !it->is_string()) return std::nullopt;
        return base::base64_decode_strict(it->get<std::string>());
    }

    void remove_from_legacy_fallback(const std::string& target) const {
        if (!legacy_file) return;
        auto data = read_json_object(*legacy_file);
        if (!data || !data->contains(target)) return;
        data->erase(target);
        platform::write_file_atomically(*legacy_file, temp_path_for(*legacy_file), data->dump(2, ' ', true));
    }

    void write(const std::string& target, const std::string& value) {
        std::lock_guard lock(mutex);
        try {
            ask([&](platform::CredentialStore& store) { store.write(target, value); });
        } catch (const platform::CredentialStoreError& e) {
            throw SecureStoreError(e.what());
        }
        // An older plain copy of this record is stale now; do not leave it behind.
        try {
            remove_from_legacy_fallback(target);
        } catch (const std::exception& e) {
            log()->warn("Could not update the legacy secret file\n{}", e.what());
        }
    }

    std::string read(const std::string& target) {
        std::lock_guard lock(mutex);
        std::optional<std::string> value;
        try {
            value = ask([&](platform::CredentialStore& store) { return store.read(target); });
        } catch (const platform::CredentialStoreError& e) {
            throw SecureStoreError(e.what());
        }
        if (!value || value->empty()) value = read_legacy_fallback(target);
        if (!value || !base::is_valid_utf8(*value)) return {};
        return *value;
    }

    // Failures are logged, never raised.
    void remove(const std::string& target) {
        std::lock_guard lock(mutex);
        try {
            ask([&](platform::CredentialStore& store) { store.remove(target); });
        } catch (const std::exception& e) {
            log()->warn("Could not delete secret '{}'\n{}", target, e.what());
        }
        try {
            remove_from_legacy_fallback(target);
        } catch (const std::exception& e) {
            log()->warn("Could not update the legacy secret file\n{}", e.what());
        }
    }

    void clear_session() {
        std::lock_guard lock(mutex);
        remove(kAccessTokenTarget);
        remove(kRefreshTokenTarget);
        remove(kSessionMetaTarget);
    }

    // Runs `work` for the UI thread on a helper thread and waits for it at
    // most kUiThreadWait; throws SecureStoreError when it cannot be had in
    // that time. The helper holds the core, so it may end after the store.
    template <class Work>
    static auto for_ui(const std::shared_ptr<Core>& core, const char* action, const std::string& target, Work work)
        -> decltype(work(*core)) {
        using Result = decltype(work(*core));
        struct Outcome {
            bool done = false;
            std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        std::unique_lock lock(core->state_mutex);
        if (core->helper_running || core->answering == Answering::not_in_time) {
            // Asks again in the background, so that a store that answers
            // again is noticed without a call of another thread.
            if (!core->helper_running) start_probe_locked(core);
            throw SecureStoreError(not_answered(action, target));
        }
        core->helper_running = true;
        // Detached on purpose: a call into the credential store may never
        // return (a Secret Service that hangs), and a thread stuck in it must
        // hold up neither this caller, nor the store's end, nor the exit. It
        // shares the core and the outcome, so nothing it uses goes before it.
        std::thread([core, outcome, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(*core);
                    outcome->value = true;
                } else {
                    outcome->value = work(*core);
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            {
                std::lock_guard done(core->state_mutex);
                outcome->done = true;
                core->helper_running = false;
            }
            core->state_changed.notify_all();
        }).detach();
        if (!core->state_changed.wait_for(lock, kUiThreadWait, [&] { return outcome->done; })) {
            log()->warn("The credential store did not answer within {} ms while {} '{}'; the call goes on in the "
                        "background",
                        kUiThreadWait.count(), action, target);
            throw SecureStoreError(not_answered(action, target));
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
    }

    // A read whose only use is to learn whether the store answers.
    static void start_probe_locked(const std::shared_ptr<Core>& core) {
        core->helper_running = true;
        // Detached for the same reason as the helper of for_ui().
        std::thread([core] {
            try {
                std::optional<std::string> value = core->ask(
                    [](platform::CredentialStore& store) { return store.read(kSessionMetaTarget); });
                if (value) std::fill(value->begin(), value->end(), '\0');
            } catch (const std::exception& e) {
                // Noted by ask(); the operations that need the store report it.
                log()->debug("Secret store probe failed: {}", e.what());
            }
            {
                std::lock_guard lock(core->state_mutex);
                core->helper_running = false;
            }
            core->state_changed.notify_all();
        }).detach();
    }
};

SecureStore::SecureStore(std::unique_ptr<platform::CredentialStore> backend,
                         std::optional<fs::path> legacy_fallback_file)
    : m_core(std::make_shared<Core>(backend ? std::move(backend) : std::make_unique<platform::NullCredentialStore>(),
                                    std::move(legacy_fallback_file))) {}

SecureStore::~SecureStore() = default;

void SecureStore::set_ui_thread(std::thread::id thread) {
    std::lock_guard lock(m_core->state_mutex);
    m_core->ui_thread = thread;
}

bool SecureStore::on_ui_thread() const {
    std::lock_guard lock(m_core->state_mutex);
    return m_core->ui_thread != std::thread::id{} && m_core->ui_thread == std::this_thread::get_id();
}

std::string SecureStore::get_access_token() { return get_secret(kAccessTokenTarget); }
void SecureStore::set_access_token(const std::string& token) { set_secret(kAccessTokenTarget, token); }
void SecureStore::delete_access_token() { delete_secret(kAccessTokenTarget); }
std::string SecureStore::get_refresh_token() { return get_secret(kRefreshTokenTarget); }
void SecureStore::set_refresh_token(const std::string& token) { set_secret(kRefreshTokenTarget, token); }
void SecureStore::delete_refresh_token() { delete_secret(kRefreshTokenTarget); }

void SecureStore::clear_session_tokens() {
    if (!on_ui_thread()) return m_core->clear_session();
    try {
        Core::for_ui(m_core, "clearing", "MURMO/session", [](Core& core) { core.clear_session(); });
    } catch (const std::exception& e) {
        log()->warn("Could not clear the session records\n{}", e.what());
    }
}

Json SecureStore::get_session_meta() {
    const std::string raw = get_secret(kSessionMetaTarget);
    if (raw.empty()) return Json::object();
    Json meta = Json::parse(raw, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) return Json::object();
    return meta;
}

void SecureStore::set_session_meta(const Json& meta) {
    Json copy = meta.is_object() ? meta : Json::object();
    if (!copy.contains("updated_at")) {
        copy["updated_at"] = unix_time_seconds();
    }
    // Compact, every non-ASCII character escaped.
    set_secret(kSessionMetaTarget, copy.dump(-1, ' ', true));
}

void SecureStore::set_secret(const std::string& target, const std::string& value) {
    if (value.empty()) {
        delete_secret(target);
        return;
    }
    if (!on_ui_thread()) return m_core->write(target, value);
    Core::for_ui(m_core, "writing", target, [target, value](Core& core) { core.write(target, value); });
}

std::string SecureStore::get_secret(const std::string& target) {
    if (!on_ui_thread()) return m_core->read(target);
    return Core::for_ui(m_core, "reading", target, [target](Core& core) { return core.read(target); });
}

void SecureStore::delete_secret(const std::string& target) {
    if (!on_ui_thread()) return m_core->remove(target);
    try {
        Core::for_ui(m_core, "removing", target, [target](Core& core) { core.remove(target); });
    } catch (const std::exception& e) {
        log()->warn("Could not delete secret '{}'\n{}", target, e.what());
    }
}

SecureStore& get_secure_store() {
    // Function-local statics are created exactly once, even when several
    // threads arrive together.
    static SecureStore store = [] {
        std::optional<fs::path> legacy;
        if (platform::current_os() != platform::OsFamily::windows) {
            legacy = get_app_data_dir() / ".secure_store_fallback.json";
        }
        return SecureStore(platform::make_credential_store(), std::move(legacy));
    }();
    return store;
}

} // namespace murmo::storage
