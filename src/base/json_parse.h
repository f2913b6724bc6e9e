#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace murmo::base {

// Parses UTF-8 JSON text much faster than nlohmann's own parser (the history
// and the outbox can hold megabytes), keeping the order of object keys.
// Nothing when the text is not valid JSON or not valid UTF-8.
std::optional<nlohmann::ordered_json> parse_json(std::string_view text);

// The source text of each element of a top-level JSON array, in order, for
// text already known to be valid JSON. Nothing when the top level is not an
// array.
std::optional<std::vector<std::string_view>> split_array_elements(std::string_view text);

} // namespace murmo::base
