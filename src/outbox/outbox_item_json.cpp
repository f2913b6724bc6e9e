#include "outbox/outbox_item_json.h"

#include "base/iso_time.h"
#include "platform/crypto.h"
#include "storage/paths.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>

namespace murmo::outbox {
namespace detail {

namespace fs = std::filesystem;

// ---- time stamps ----------------------------------------------------------

// "2026-03-10T12:00:00.250000+00:00"; the fraction is left out when it is
// exactly zero.
std::string format_utc(double epoch_seconds) {
    // Years 1 to 9999, the range the text form can hold.
    constexpr double kFirst = -62135596800.0;
    constexpr double kLast = 253402300799.0;
    if (!std::isfinite(epoch_seconds)) epoch_seconds = 0.0;
    epoch_seconds = std::clamp(epoch_seconds, kFirst, kLast);
    return base::format_iso_utc(base::UtcMicros{std::chrono::microseconds{std::llround(epoch_seconds * 1e6)}});
}

// The moment of a stamp; one without a zone is UTC.
std::optional<base::UtcMicros> read_created_at(std::string_view text) {
    const auto parsed = base::parse_iso_time(text);
    if (!parsed) return std::nullopt;
    return parsed->utc();
}

// ---- items ----------------------------------------------------------------

std::string text_member(const Json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The id an item is found by; an item without a text id has the empty one.
std::string id_of(const Json& item) { return text_member(item, "id"); }

bool has_type(const Json& item, OutboxItemType type) {
    const auto it = item.find("type");
    return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == to_text(type);
}

bool is_pending(const Json& item) {
    const auto it = item.find("status");
    if (it == item.end() || it->is_null()) return true;
    return it->is_string() && it->get_ref<const std::string&>() == "pending";
}

bool is_drop_record(const Json& item) {
    if (!has_type(item, OutboxItemType::client_event)) return false;
    const auto payload = item.find("payload");
    if (payload == item.end() || !payload->is_object()) return false;
    const Json& body = *payload;
    const auto event = body.find("event_type");
    return event != body.end() && event->is_string() && event->get_ref<const std::string&>() == kDropEventType;
}

// Microseconds since the epoch; 0, which sorts first and is never too old,
// for a stamp that cannot be parsed.
long long created_micros(const Json& item) {
    const auto it = item.find("created_at");
    if (it == item.end() || !it->is_string()) return 0;
    const auto created = read_created_at(it->get_ref<const std::string&>());
    return created ? created->time_since_epoch().count() : 0;
}

// 0 (due) when absent or not a number.
double next_attempt_of(const Json& item) {
    const auto it = item.find("next_attempt_at");
    if (it == item.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

int attempts_of(const Json& item) {
    const auto it = item.find("attempts");
    if (it == item.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT_MAX));
    if (it->is_number_integer()) return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), INT_MIN, INT_MAX));
    const double value = it->get<double>();
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// A new record with its members in their stored order.
Json make_record(OutboxItemType type, const Json& payload, double now, const std::string& account) {
    Json item = Json::object();
    item["id"] = platform::new_uuid4();
    item["type"] = to_text(type);
    item["status"] = "pending";
    item["created_at"] = format_utc(now);
    item["attempts"] = 0;
    item["next_attempt_at"] = 0;
    item["last_error"] = "";
    item["payload"] = payload;
    if (!account.empty()) item["account_id"] = account;
    return item;
}

OutboxItem to_outbox_item(Json& item) {
    OutboxItem out;
    out.id = id_of(item);
    out.type_text = text_member(item, "type");
    out.type = parse_outbox_item_type(out.type_text);
    out.status = is_pending(item) ? OutboxItemStatus::pending : OutboxItemStatus::failed;
    out.created_at = read_created_at(text_member(item, "created_at"));
    out.attempts = attempts_of(item);
    out.next_attempt_at = next_attempt_of(item);
    out.last_error = text_member(item, "last_error");
    if (const auto it = item.find("payload"); it != item.end()) out.payload = std::move(*it);
    out.account = text_member(item, "account_id");
    return out;
}

// The canonical 36-character form (either letter case). Only such ids name
// files: an id read from the queue never reaches outside the audio folder.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// "<uuid>.enc" or "<uuid>.wav": the only files of the audio folder this
// store ever touches.
std::optional<std::string> audio_file_id(const fs::path& file, std::string_view extension) {
    if (file.extension() != extension) return std::nullopt;
    std::string stem = storage::path_to_utf8(file.stem());
    if (!is_uuid(stem)) return std::nullopt;
    return stem;
}

bool is_recording(const Json& item) { return has_type(item, OutboxItemType::server_transcription); }

std::string account_of(const Json& item) { return text_member(item, "account_id"); }

} // namespace detail

std::optional<std::chrono::system_clock::time_point> created_time(const OutboxItem& item) {
    if (!item.created_at || item.created_at->time_since_epoch().count() == 0) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*item.created_at);
}

std::string_view to_text(OutboxItemType type) {
    switch (type) {
    case OutboxItemType::server_transcription:
        return "edge_transcribe";
    case OutboxItemType::server_correction:
        return "edge_postprocess";
    case OutboxItemType::client_event:
        return "client_event";
    }
    return "";
}

std::optional<OutboxItemType> parse_outbox_item_type(std::string_view text) {
    for (const OutboxItemType type :
         {OutboxItemType::server_transcription, OutboxItemType::server_correction, OutboxItemType::client_event}) {
        if (text == to_text(type)) return type;
    }
    return std::nullopt;
}

} // namespace murmo::outbox
