/*
 * Turns a queued JSON payload into typed values and, from those, the options of one transcription
 * request. The small readers look a member up by name and answer with a fallback, an empty value
 * or nothing when it is absent or of another type, so a payload with gaps still yields options.
 * transcribe_options() draws on them and adds what the payload does not hold: the device id and a
 * timeout that grows with the length of the audio. No state is kept between calls.
 */
#include "outbox/outbox_payload.h"

#include "base/logging.h"
#include "base/text.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace murmo::outbox::detail {
namespace {

// A queued recording of 16 kHz, 16-bit mono audio: bytes per second.
constexpr double kWavBytesPerSecond = 32000.0;

constexpr auto log = &base::component_logger<"outbox.worker">;

} // namespace

// A non-blank text member, or the fallback.
std::string text_or(const Json& payload, const char* name, const char* fallback) {
    const auto it = payload.find(name);
    // Trimming serves only the test: the text comes back as stored, so " pt " keeps its spaces
    // while "  " gives the fallback.
    if (it != payload.end() && it->is_string() && !base::trim(it->get<std::string>()).empty()) {
        return it->get<std::string>();
    }
    return fallback;
}

std::string trimmed_text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return base::trim(it->get<std::string>());
}

std::optional<double> number_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The value as a condition: false for null, false, 0, "", [] and {}.
bool truth_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return false;
}

std::string call_text(const std::function<std::string()>& get) {
    // An unset function gives empty text quietly; calling it would throw std::bad_function_call
    // and log a warning.
    if (!get) return {};
    try {
        return get();
    } catch (const std::exception& e) {
        log()->warn("Outbox worker could not read a local value: {}", e.what());
        return {};
    }
}

std::vector<std::string> word_list(const Json& payload, const char* name) {
    std::vector<std::string> words;
    const auto found = payload.find(name);
    if (found == payload.end() || !found->is_array()) return words;
    for (const auto& word : *found) {
        if (word.is_string()) words.push_back(word.get<std::string>());
    }
    return words;
}

backend::TranscribeOptions transcribe_options(const Json& payload, std::size_t wav_size, std::string device_id) {
    backend::TranscribeOptions options;
    options.language = text_or(payload, "language", "pt");
    options.vocabulary = word_list(payload, "vocabulary");
    options.model = text_or(payload, "model", "whisper-large-v3-turbo");
    // The payload must be an object here: value() throws for any other JSON type, where find() in
    // the readers just finds nothing.
    options.correct = truth_value(payload.value("correct", Json()));
    options.correction_style = text_or(payload, "correction_style", "neutro");
    options.format_mode = text_or(payload, "format_mode", "balanced");
    options.domain_profile = text_or(payload, "domain_profile", "none");
    const std::string corrector = trimmed_text(payload, "corrector_model");
    if (!corrector.empty()) options.corrector_model = corrector;
    device_id = base::trim(device_id);
    if (!device_id.empty()) options.device_id = std::move(device_id);
    options.metadata = Json{{"queued", true}};
    const double duration =
        number_member(payload, "duration_seconds").value_or(static_cast<double>(wav_size) / kWavBytesPerSecond);
    // Twenty seconds plus three per second of audio, held between 45 and 240. Without
    // duration_seconds, 960000 bytes count as 30 s and give 110; a 5 s clip comes to 35 and is
    // raised to 45, and 100 s comes to 320 and is cut to 240.
    options.request_timeout_seconds = std::max(45.0, std::min(240.0, 20.0 + 3.0 * duration));
    return options;
}

// The first non-empty of the members, trimmed.
std::string first_text(const Json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = object.find(name);
        if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) {
            return base::trim(it->get<std::string>());
        }
    }
    return {};
}

} // namespace murmo::outbox::detail
