#pragma once

#include "platform/credential_store.h"
#include "storage/local_crypto.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace murmo::storage {

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kAccessTokenTarget = "MURMO/session/access";
inline constexpr const char* kRefreshTokenTarget = "MURMO/session/refresh";
inline constexpr const char* kSessionMetaTarget = "MURMO/session/meta";

// Session tokens and other small secrets, kept in the system's credential
// store and never in a plain file. Every operation holds one re-entrant lock
// for its whole duration.
//
// One thread may be named the UI thread (set_ui_thread): it never waits on
// the credential store longer than kUiThreadWait. Its operations run on a
// helper thread while it waits for them that long; one that has not ended by
// then goes on by itself and the UI thread gets SecureStoreError, as from an
// unreachable store. While such a call is still out, or after the store
// last let a call run into its deadline (on any thread), the UI thread's
// operations fail at once, and a read in the background asks the store again;
// its first answer in time lets them through again.
class SecureStore {
public:
    // `legacy_fallback_file`: the plain record file of older versions, still
    // read and cleaned but never written. Absent: none is consulted.
    explicit SecureStore(std::unique_ptr<platform::CredentialStore> backend,
                         std::optional<std::filesystem::path> legacy_fallback_file = std::nullopt);

    ~SecureStore();

    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;

    // The longest the UI thread waits for one operation.
    static constexpr std::chrono::milliseconds kUiThreadWait{500};

    // Names the thread that must not wait on the credential store; a
    // default id names none.
    void set_ui_thread(std::thread::id thread);

    std::string get_access_token();
    void set_access_token(const std::string& token);
    void delete_access_token();
    std::string get_refresh_token();
    void set_refresh_token(const std::string& token);
    void delete_refresh_token();

    // Deletes the access, refresh and meta records, in this order.
    void clear_session_tokens();

    // The meta record as an object; empty when absent or unreadable.
    nlohmann::ordered_json get_session_meta();
    // Writes a copy of `meta`, with `updated_at` (seconds) added when absent.
    void set_session_meta(const nlohmann::ordered_json& meta);

    // An empty value deletes the record. Throws SecureStoreError when the
    // credential store cannot be reached or refuses.
    void set_secret(const std::string& target, const std::string& value);
    // The stored text; empty when absent, empty or not UTF-8. Throws
    // SecureStoreError when the credential store cannot be reached.
    std::string get_secret(const std::string& target);
    // Removes the record everywhere; failures are logged, never raised.
    void delete_secret(const std::string& target);

    // The data keys LocalCrypto has read through this store, kept for the
    // store's life. They live beside the store because the key is one of
    // its records: every LocalCrypto of the store shares them, and a store
    // opened anew starts without them, as a new process does.
    KeptKeys& kept_keys() noexcept { return m_kept_keys; }

private:
    // The credential store and what its calls need, shared with the helper
    // threads of the UI thread, which may outlive the store.
    struct Core;

    bool on_ui_thread() const;

    std::shared_ptr<Core> m_core;
    KeptKeys m_kept_keys;
};

// The one store of the process, on the system's credential store, created
// on first use.
SecureStore& get_secure_store();

} // namespace murmo::storage
