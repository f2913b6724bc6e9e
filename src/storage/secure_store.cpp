#include "storage/secure_store.h"

#include "platform/atomic_file.h"
#include "platform/os.h"
#include "base/base64.h"
#include "storage/file_io.h"
#include "base/logging.h"
#include "storage/paths.h"
#include "base/text.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = base::get_logger("storage.secure_store");
    return logger;
}

std::optional<Json> read_json_object(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto text = read_file_bytes(path);
    if (!text) return std::nullopt;
    Json data = Json::parse(*text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
}

} // namespace

SecureStore::SecureStore(std::unique_ptr<platform::CredentialStore> backend,
                         std::optional<fs::path> legacy_fallback_file)
    : m_backend(backend ? std::move(backend) : std::make_unique<platform::NullCredentialStore>()),
      m_legacy_file(std::move(legacy_fallback_file)) {}

std::string SecureStore::get_access_token() { return get_secret(kAccessTokenTarget); }
void SecureStore::set_access_token(const std::string& token) { set_secret(kAccessTokenTarget, token); }
void SecureStore::delete_access_token() { delete_secret(kAccessTokenTarget); }
std::string SecureStore::get_refresh_token() { return get_secret(kRefreshTokenTarget); }
void SecureStore::set_refresh_token(const std::string& token) { set_secret(kRefreshTokenTarget, token); }
void SecureStore::delete_refresh_token() { delete_secret(kRefreshTokenTarget); }

void SecureStore::clear_session_tokens() {
    std::lock_guard lock(m_mutex);
    delete_secret(kAccessTokenTarget);
    delete_secret(kRefreshTokenTarget);
    delete_secret(kSessionMetaTarget);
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
    std::lock_guard lock(m_mutex);
    if (value.empty()) {
        delete_secret(target);
        return;
    }
    try {
        m_backend->write(target, value);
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

std::string SecureStore::get_secret(const std::string& target) {
    std::lock_guard lock(m_mutex);
    std::optional<std::string> value;
    try {
        value = m_backend->read(target);
    } catch (const platform::CredentialStoreError& e) {
        throw SecureStoreError(e.what());
    }
    if (!value || value->empty()) value = read_legacy_fallback(target);
    if (!value || !base::is_valid_utf8(*value)) return {};
    return *value;
}

void SecureStore::delete_secret(const std::string& target) {
    std::lock_guard lock(m_mutex);
    try {
        m_backend->remove(target);
    } catch (const std::exception& e) {
        log()->warn("Could not delete secret '{}'\n{}", target, e.what());
    }
    try {
        remove_from_legacy_fallback(target);
    } catch (const std::exception& e) {
        log()->warn("Could not update the legacy secret file\n{}", e.what());
    }
}

std::optional<std::string> SecureStore::read_legacy_fallback(const std::string& target) const {
    if (!m_legacy_file) return std::nullopt;
    const auto data = read_json_object(*m_legacy_file);
    if (!data) return std::nullopt;
    const auto it = data->find(target);
    if (it == data->end() || !it->is_string()) return std::nullopt;
    return base::base64_decode_strict(it->get<std::string>());
}

void SecureStore::remove_from_legacy_fallback(const std::string& target) const {
    if (!m_legacy_file) return;
    auto data = read_json_object(*m_legacy_file);
    if (!data || !data->contains(target)) return;
    data->erase(target);
    platform::write_file_atomically(*m_legacy_file, temp_path_for(*m_legacy_file), data->dump(2, ' ', true));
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
