/*
 * Holds the settings and API key of a speech service chosen by the user, and tests whether such a
 * service answers. Free functions normalize an address, match it to a preset and find what is
 * wrong with a configuration; saving and testing both go through the same check. The address and
 * models live in the settings, the key in the vault, with a copy in a cache guarded by a mutex.
 * load_key fills that cache on a worker, and until it has done so key() returns an empty string.
 * Saving writes the key first and the settings after, so a failed key write leaves the earlier
 * configuration in place.
 */
#include "core/services/speech_service.h"

#include "audio/wav.h"
#include "base/logging.h"
#include "base/text.h"
#include "core/dictation/failure_reason.h"
#include "storage/settings_keys.h"
#include "transcription/groq_client.h"
#include "transcription/speech_options.h"

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>

namespace murmo::core {
namespace {

constexpr auto log = &base::component_logger<"core.speech_service">;

// preset_of compares these addresses with a lower-case one that has no trailing slash, so a new
// entry must be written that way to be recognized. The first entry is also the fallback of
// speech_preset. An empty corrector model makes the connection test skip its correction step.
constexpr std::array<SpeechPresetInfo, 3> kPresets{{
    {SpeechPreset::groq, "Groq", transcription::kDefaultGroqBaseUrl, "whisper-large-v3-turbo",
     "llama-3.3-70b-versatile"},
    {SpeechPreset::openai, "OpenAI", "https://api.openai.com/v1", "whisper-1", "gpt-4o-mini"},
    {SpeechPreset::local, "Servidor local", "http://127.0.0.1:8000/v1", "whisper-1", ""},
}};

// The connection test answers quickly or says why not.
constexpr transcription::GroqTimeouts kTestTimeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(20000),
                                                    std::chrono::milliseconds(20000)};

// Nine tenths of a second of a voiced sound that rises and falls like
// syllables: enough for a service to take it as speech-like audio.
audio::Recording test_clip() {
    constexpr int kRate = 16000;
    // 16000 * 9 / 10 = 14400 samples. Multiplying first keeps the integer division exact.
    constexpr int kFrames = kRate * 9 / 10;
    audio::Recording clip;
    clip.samples.resize(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Rises from 0 to 1 and back four times a second: 0 at the start, 1 at 0.125 s, 0 again at
        // 0.25 s. The clip therefore begins in silence, without a click.
        const double envelope = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 4.0 * t);
        double voice = 0.0;
        for (int harmonic = 1; harmonic <= 5; ++harmonic) {
            // Five harmonics of 160 Hz, up to 800 Hz, each weaker by its number, give a buzz
            // closer to a voice than a pure tone.
            voice += std::sin(2.0 * std::numbers::pi * 160.0 * harmonic * t) / harmonic;
        }
        // The harmonics add up to at most 1 + 1/2 + 1/3 + 1/4 + 1/5, about 2.28, so the factor 0.2
        // keeps samples below 0.46 and clear of clipping at 1.
        clip.samples[static_cast<std::size_t>(i)] = static_cast<float>(0.2 * envelope * voice);
    }
    return clip;
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Rounds to the nearest tenth in whole numbers: 1250 ms gives 1300 / 100 = 13, shown as "1,3
    // s", and 1249 ms gives 12, shown as "1,2 s". The comma is the decimal mark of the interface's
    // language.
    const long tenths = static_cast<long>((ms + 50) / 100);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
}

} // namespace

std::string normalized_service_url(std::string_view url) {
    std::string text = base::trim(url);
    while (text.ends_with('/') && !text.ends_with("://")) text.pop_back();
    return text;
}

std::span<const SpeechPresetInfo> speech_presets() {
    return kPresets;
}

const SpeechPresetInfo& speech_preset(SpeechPreset preset) {
    for (const auto& info : kPresets) {
        if (info.preset == preset) return info;
    }
    // SpeechPreset::custom has no entry in the table, so it gets the first one.
    return kPresets.front();
}

SpeechPreset preset_of(std::string_view base_url) {
    const std::string url = base::to_lower_ascii(normalized_service_url(base_url));
    for (const auto& info : kPresets) {
        // The local preset is left out of the comparison because a loopback address counts as
        // local whatever its port or path; the test after the loop decides that.
        if (info.preset != SpeechPreset::local && url == info.base_url) return info.preset;
    }
    return transcription::is_loopback_url(url) ? SpeechPreset::local : SpeechPreset::custom;
}

bool is_local_address(std::string_view base_url) {
    return transcription::is_loopback_url(base_url);
}

// Returns the first problem found, as text for the user, or nothing when the configuration can be
// used. The order matters: the later checks rely on an address whose scheme and host part have
// been looked at.
std::optional<std::string> speech_service_problem(const SpeechServiceConfig& config, bool has_key) {
    const std::string url = base::to_lower_ascii(normalized_service_url(config.base_url));
    if (url.empty()) return "Informe o endereço do serviço de fala.";
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) return "O endereço deve começar com https:// (ou http:// para um servidor local).";
    const std::string_view rest = std::string_view(url).substr(https ? 8 : 7);
    if (rest.empty() || rest.front() == '/' || rest.front() == ':' ||
        rest.find_first_of(" \t\"<>\\^`{|}") != std::string_view::npos) {
        return "O endereço do serviço de fala não é válido.";
    }
    const bool local = transcription::is_loopback_url(url);
    // A server on this computer may go without a key and without https. For other addresses both
    // are required, since the key would otherwise cross the network in plain text.
    if (!local && !has_key) return "Informe a chave da API do serviço de fala.";
    if (!local && !https) return "Use https:// para enviar a chave da API a um serviço fora deste computador.";
    if (base::trim(config.stt_model).empty()) return "Informe o modelo de transcrição.";
    return std::nullopt;
}

// Blocks until the service has answered or a timeout ends the wait, so it belongs on a worker
// thread. Transcription is tried first and correction after it, and the message says which of the
// two failed.
ConnectionTestResult test_speech_service(const SpeechServiceConfig& config, const std::string& key,
                                         const std::string& language, std::shared_ptr<platform::HttpClient> http,
                                         const std::stop_token& stop) {
    // A configuration with a problem is answered here, before a client exists or anything is sent.
    if (const auto problem = speech_service_problem(config, !base::trim(key).empty())) return {false, *problem};
    transcription::GroqClient client(base::trim(key), std::move(http), normalized_service_url(config.base_url),
                                     kTestTimeouts);
    const auto started = std::chrono::steady_clock::now();
    std::string heard;
    try {
        // What was heard isn't compared with anything, as the clip holds no words: an empty
        // transcription passes too. Its length goes to the log at the end.
        heard = base::trim(base::strip_control_characters(client.create_transcription(
            audio::encode_wav(test_clip(), 16000), base::trim(config.stt_model), language, "text")));
    } catch (const std::exception& e) {
        log()->warn("Speech service test: transcription failed: {}", e.what());
        return {false, "A transcrição falhou: " + failure_reason(e).text};
    }
    const auto transcribed = std::chrono::steady_clock::now();
    std::string message = "Conexão funcionando: a transcrição respondeu em " + seconds_text(transcribed - started);
    const std::string corrector = base::trim(config.corrector_model);
    // The correction is optional. Without a model, or once a stop is requested, the result is
    // still a success, and its message speaks of the transcription alone.
    if (!corrector.empty() && !stop.stop_requested()) {
        nlohmann::ordered_json body;
        body["model"] = corrector;
        body["messages"] = nlohmann::ordered_json::array(
            {nlohmann::ordered_json{{"role", "user"}, {"content", "Responda apenas: ok"}}});
        body["temperature"] = 0.0;
        // The reply's content is ignored, so a few tokens are enough to show that the model
        // answers.
        body["max_tokens"] = 5;
        try {
            (void)client.create_chat_completion(body);
        } catch (const std::exception& e) {
            log()->warn("Speech service test: correction failed: {}", e.what());
            return {false, "A transcrição funciona, mas a correção falhou: " + failure_reason(e).text};
        }
        // Timed from the end of the transcription, so the two durations don't overlap: "respondeu
        // em 1,2 s e a correção em 0,8 s" means two seconds in all.
        message += " e a correção em " + seconds_text(std::chrono::steady_clock::now() - transcribed);
    }
    log()->info("Speech service test passed ({} characters heard)", heard.size());
    return {true, message + "."};
}

// What the key's readers share: the worker threads write it, dictations read it.
struct SpeechService::KeyCache {
    mutable std::mutex mutex;
    // Stays at loading until load_key or a successful key write in save replaces it, which lets a
    // page tell "not read yet" from "no key".
    KeyState state = KeyState::loading;
    std::string key;
};

// The cache is shared rather than owned outright because worker tasks hold it as well, and write
// to it without going through this object.
SpeechService::SpeechService(storage::Settings& settings, BackgroundTasks& tasks, KeyVault vault,
                             std::shared_ptr<platform::HttpClient> http, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_tasks(tasks),
      m_vault(std::move(vault)),
      m_http(std::move(http)),
      m_cache(std::make_shared<KeyCache>()) {}

bool SpeechService::enabled() const {
    return m_settings.get(storage::key::speech_service_enabled);
}

// Normalizes on reading as well as in save, so a setting that got its value some other way comes
// out in the same form.
SpeechServiceConfig SpeechService::config() const {
    return {normalized_service_url(m_settings.get(storage::key::speech_service_url)),
            base::trim(m_settings.get(storage::key::speech_service_stt_model)),
            base::trim(m_settings.get(storage::key::speech_service_corrector_model))};
}

void SpeechService::load_key() {
    if (!m_vault.read) {
        std::lock_guard lock(m_cache->mutex);
        m_cache->state = KeyState::absent;
        return;
    }
    m_tasks.run(
        this,
        [read = m_vault.read, cache = m_cache] {
            // Assumed until the read succeeds: when the vault throws, the state stays unreadable,
            // which is different from a vault that answered with no key.
            KeyState state = KeyState::unreadable;
            std::string key;
            try {
                key = base::trim(read());
                state = key.empty() ? KeyState::absent : KeyState::present;
            } catch (const std::exception& e) {
                log()->warn("Could not read the speech service key: {}", e.what());
            }
            // Locked after the vault has answered, so a slow read doesn't hold up key() or
            // key_state(). State and key change under one lock and are never seen half updated.
            std::lock_guard lock(cache->mutex);
            cache->state = state;
            cache->key = std::move(key);
        },
        [this] { Q_EMIT changed(); });
}

SpeechService::KeyState SpeechService::key_state() const {
    std::lock_guard lock(m_cache->mutex);
    return m_cache->state;
}

std::string SpeechService::key() const {
    std::lock_guard lock(m_cache->mutex);
    // Returns a copy made under the lock, since a worker may replace the cached key at any moment.
    return m_cache->state == KeyState::present ? m_cache->key : std::string();
}

// No key means "keep the stored one", while an empty key replaces it with nothing, which passes
// the check for a local address alone. While the stored key is still loading, it counts as missing
// here.
void SpeechService::save(SpeechServiceConfig config, std::optional<std::string> key, QObject* context,
                         std::function<void(std::optional<std::string> error)> done) {
    config.base_url = normalized_service_url(config.base_url);
    config.stt_model = base::trim(config.stt_model);
    config.corrector_model = base::trim(config.corrector_model);
    if (key) *key = base::trim(*key);
    const bool has_key = key ? !key->empty() : !this->key().empty();
    if (const auto problem = speech_service_problem(config, has_key)) {
        done(problem);
        return;
    }
    // The common end of both paths. On an error the settings stay untouched and the error is
    // passed on; on success the service is also switched on, even if it had been set aside before.
    auto finish = [this, config, done](std::optional<std::string> error) {
        if (!error) {
            m_settings.set(storage::key::speech_service_url, config.base_url);
            m_settings.set(storage::key::speech_service_stt_model, config.stt_model);
            m_settings.set(storage::key::speech_service_corrector_model, config.corrector_model);
            m_settings.set(storage::key::speech_service_enabled, true);
            m_settings.save();
            log()->info("Own speech service saved ({})", config.base_url);
            Q_EMIT changed();
        }
        if (done) done(std::move(error));
    };
    // With no new key there is nothing slow to do, so the settings are saved and done is called
    // before save returns.
    if (!key) {
        finish(std::nullopt);
        return;
    }
    if (!m_vault.write) {
        finish(std::string("Não há onde guardar a chave da API neste computador."));
        return;
    }
    m_tasks.run(
        context,
        [write = m_vault.write, cache = m_cache, value = *key]() -> std::optional<std::string> {
            try {
                write(value);
            } catch (const std::exception& e) {
                log()->error("Could not store the speech service key: {}", e.what());
                return std::string("Não foi possível guardar a chave no chaveiro do sistema: ") + e.what();
            }
            // The cache follows only after the vault has accepted the key, and before finish emits
            // changed(), so listeners that call key() then get the new one.
            std::lock_guard lock(cache->mutex);
            cache->key = value;
            cache->state = value.empty() ? KeyState::absent : KeyState::present;
            return std::nullopt;
        },
        std::move(finish));
}

void SpeechService::set_enabled(bool enabled) {
    // Choosing what is already chosen writes nothing and emits no changed().
    if (this->enabled() == enabled) return;
    m_settings.set(storage::key::speech_service_enabled, enabled);
    m_settings.save();
    log()->info("Own speech service {}", enabled ? "chosen" : "set aside for the MURMO account");
    Q_EMIT changed();
}

// Tries the values as given, without saving them, so a page can test what is typed before keeping
// it.
void SpeechService::test(SpeechServiceConfig config, std::optional<std::string> key, QObject* context,
                         std::function<void(ConnectionTestResult)> done) {
    // Key and language are read here, before the task starts, so the worker uses its own copies
    // and a later change doesn't affect a running test.
    std::string used = key ? base::trim(*key) : this->key();
    m_tasks.run(
        context,
        [config = std::move(config), used = std::move(used), language = m_settings.get(storage::key::language),
         http = m_http](std::stop_token stop) { return test_speech_service(config, used, language, http, stop); },
        std::move(done));
}

} // namespace murmo::core
