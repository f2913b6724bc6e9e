#pragma once

// Reading the members of a queued payload, and the local values the worker
// adds to what it sends.

#include "backend/edge_transcribe_service.h"
#include "outbox/outbox_repo.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace murmo::outbox::detail {

// A non-blank text member, or the fallback.
std::string text_or(const Json& payload, const char* name, const char* fallback);
std::string trimmed_text(const Json& object, const char* name);
std::optional<double> number_member(const Json& object, const char* name);
// The value as a condition: false for null, false, 0, "", [] and {}.
bool truth_value(const Json& value);
std::string call_text(const std::function<std::string()>& get);
// The texts of an array member; none when it is absent or not an array.
std::vector<std::string> word_list(const Json& payload, const char* name);

backend::TranscribeOptions transcribe_options(const Json& payload, std::size_t wav_size, std::string device_id);
// The first non-empty of the members, trimmed.
std::string first_text(const Json& object, std::initializer_list<const char*> names);

} // namespace murmo::outbox::detail
