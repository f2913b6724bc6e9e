#pragma once

// The JSON form of a queued item, as the repository reads and writes it.

#include "outbox/outbox_repo.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::outbox::detail {

std::string format_utc(double epoch_seconds);
std::optional<base::UtcMicros> read_created_at(std::string_view text);

std::string text_member(const Json& item, const char* key);
std::string id_of(const Json& item);
bool has_type(const Json& item, OutboxItemType type);
bool is_pending(const Json& item);
bool is_drop_record(const Json& item);
long long created_micros(const Json& item);
double next_attempt_of(const Json& item);
int attempts_of(const Json& item);
Json make_record(OutboxItemType type, const Json& payload, double now, const std::string& account = {});
OutboxItem to_outbox_item(Json& item);
bool is_uuid(std::string_view text);
std::optional<std::string> audio_file_id(const std::filesystem::path& file, std::string_view extension);
bool is_recording(const Json& item);
std::string account_of(const Json& item);

// The event type of the records that report dropped items.
inline constexpr std::string_view kDropEventType = "outbox_dropped_oldest";

} // namespace murmo::outbox::detail
