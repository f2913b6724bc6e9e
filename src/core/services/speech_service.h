#pragma once

#include "core/async/background_tasks.h"
#include "platform/http_client.h"
#include "storage/settings.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace murmo::core {

// Where the user's own speech-to-text service lives and which of its models
// transcribe and correct. It speaks the OpenAI audio and chat API.
struct SpeechServiceConfig {
    std::string base_url;
    std::string stt_model;
    std::string corrector_model;  // empty: the text is not corrected
    bool operator==(const SpeechServiceConfig&) const = default;
};

enum class SpeechPreset { groq, openai, local, custom };

struct SpeechPresetInfo {
    SpeechPreset preset;
    std::string_view label;  // as the user sees it
    std::string_view base_url;
    std::string_view stt_model;
    std::string_view corrector_model;
    SpeechServiceConfig config() const {
        return {std::string(base_url), std::string(stt_model), std::string(corrector_model)};
    }
};

// Groq, OpenAI and a server on this machine, in the order the forms offer them.
std::span<const SpeechPresetInfo> speech_presets();
const SpeechPresetInfo& speech_preset(SpeechPreset preset);  // not for custom
// The preset whose address this is (trailing slashes and case aside); a
// loopback address counts as the local server; any other is custom.
SpeechPreset preset_of(std::string_view base_url);

// The address as stored: trimmed, without trailing slashes.
std::string normalized_service_url(std::string_view url);

// Whether the address names this machine, where a server may need no key.
bool is_local_address(std::string_view base_url);

// Why the service cannot be used as given, in the user's words, or nothing
// when it can: the address must be http(s) with a host; a key is needed
// except on this machine, and is never sent in the clear over the network
// (plain http only to this machine); a transcription model is needed.
std::optional<std::string> speech_service_problem(const SpeechServiceConfig& config, bool has_key);

struct ConnectionTestResult {
    bool ok = false;
    std::string message;  // what to show, either way
};

// Sends a short generated clip to the service (and, with a correction
// model, a tiny chat request) and tells what came back or the exact reason
// it failed. Blocks; run it off the main thread.
ConnectionTestResult test_speech_service(const SpeechServiceConfig& config, const std::string& key,
                                         const std::string& language, std::shared_ptr<platform::HttpClient> http,
                                         const std::stop_token& stop = {});

// The user's own speech service: its settings in "config.json", its key in
// the secret store. The key is read once in the background and kept in
// memory, so the main thread never waits on the secret store; a save writes
// the key first and the settings only once it is stored. Main thread only,
// but key() may be read on any thread.
class SpeechService : public QObject {
    Q_OBJECT
public:
    // The secret store's record of the key, called off the main thread.
    // read: "" when there is none; both throw when the store cannot be
    // reached. write("") removes the record.
    struct KeyVault {
        std::function<std::string()> read;
        std::function<void(const std::string& key)> write;
    };
    static constexpr const char* kKeyTarget = "MURMO/speech_service/key";

    enum class KeyState { loading, absent, present, unreadable };

    SpeechService(storage::Settings& settings, BackgroundTasks& tasks, KeyVault vault,
                  std::shared_ptr<platform::HttpClient> http, QObject* parent = nullptr);

    // Whether the user chose their own service over the MURMO account.
    bool enabled() const;
    SpeechServiceConfig config() const;

    // Reads the key in the background; changed() follows.
    void load_key();
    KeyState key_state() const;
    // The key as stored; empty while it is loading, absent or unreadable.
    std::string key() const;

    // Checks the service, stores the key (nullopt: keep the stored one;
    // "": none), then the settings, and turns the own service on. `done`
    // gets nothing on success, else why nothing was saved, on the
    // context's thread.
    void save(SpeechServiceConfig config, std::optional<std::string> key, QObject* context,
              std::function<void(std::optional<std::string> error)> done);
    // Chooses between the own service and the MURMO account.
    void set_enabled(bool enabled);
    // test_speech_service in the background, with `key` or, for nullopt,
    // the stored one; the language is the settings'.
    void test(SpeechServiceConfig config, std::optional<std::string> key, QObject* context,
              std::function<void(ConnectionTestResult)> done);

Q_SIGNALS:
    // The key was read or saved, or the choice or the settings changed.
    void changed();

private:
    struct KeyCache;

    storage::Settings& m_settings;
    BackgroundTasks& m_tasks;
    KeyVault m_vault;
    std::shared_ptr<platform::HttpClient> m_http;
    std::shared_ptr<KeyCache> m_cache;
};

} // namespace murmo::core
