#include "base/json_parse.h"

#include <simdjson.h>

#include <cstring>

namespace murmo::base {
namespace {

using Json = nlohmann::ordered_json;

Json convert(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::ARRAY: {
        Json array = Json::array();
        const simdjson::dom::array items = element.get_array().value_unsafe();
        array.get_ref<Json::array_t&>().reserve(items.size());
        for (const simdjson::dom::element child : items) array.push_back(convert(child));
        return array;
    }
    case element_type::OBJECT: {
        Json object = Json::object();
        simdjson::dom::object fields;
        if (element.get_object().get(fields) != simdjson::SUCCESS) return object;
        for (const simdjson::dom::key_value_pair field : fields) {
            object[std::string(field.key)] = convert(field.value);
        }
        return object;
    }
    case element_type::INT64:
        return Json(element.get_int64().value_unsafe());
    case element_type::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case element_type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case element_type::BOOL:
        return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        return Json(nullptr);
    }
    return Json(nullptr);
}

} // namespace

std::optional<Json> parse_json(std::string_view text) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    return convert(root);
}

std::optional<std::vector<std::string_view>> split_array_elements(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '[') return std::nullopt;
    ++i;
    std::vector<std::string_view> elements;
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i == text.size()) return std::nullopt;
        if (text[i] == ']') return elements;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        // One element: up to the comma or bracket that closes it at depth 0.
        const std::size_t start = i;
        int depth = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                // Jump to the closing quote: the first one not escaped by an
                // odd run of backslashes. Most of the text is inside strings.
                std::size_t q = i + 1;
                for (;;) {
                    const void* hit = std::memchr(text.data() + q, '"', text.size() - q);
                    if (hit == nullptr) return std::nullopt;
                    q = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
                    std::size_t backslashes = 0;
                    while (text[q - 1 - backslashes] == '\\') ++backslashes;
                    if (backslashes % 2 == 0) break;
                    ++q;
                }
                i = q;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) break;  // the array's own closing bracket
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (i >= text.size()) return std::nullopt;
        std::size_t end = i;
        while (end > start && is_space(text[end - 1])) --end;
        elements.push_back(text.substr(start, end - start));
    }
}

} // namespace murmo::base
