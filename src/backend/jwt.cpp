#include "backend/jwt.h"

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/text.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace murmo::backend {
namespace {

// Standard base64 from base64url, padded; nothing for a length no encoder
// can produce.
std::optional<std::string> from_base64url(std::string_view segment) {
    std::string text;
    text.reserve(segment.size() + 3);
    for (const char c : segment) {
        if (c == '=') break;
        text.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    if (text.size() % 4 == 1) return std::nullopt;
    while (text.size() % 4 != 0) text.push_back('=');
    return base::base64_decode_strict(text);
}

std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() >
                                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(number));
    }
    if (value.is_string()) {
        const std::string text = base::trim(value.get<std::string>());
        std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        if (i == text.size() || text.size() - i > 18) return std::nullopt;
        for (std::size_t k = i; k < text.size(); ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
        }
        return std::stoll(text);
    }
    return std::nullopt;
}

} // namespace

std::optional<Json> jwt_claims(std::string_view token) {
    const std::string trimmed = base::trim(token);
    const auto first = trimmed.find('.');
    if (first == std::string::npos) return std::nullopt;
    const auto second = trimmed.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string segment;
    for (const char c : std::string_view(trimmed).substr(first + 1, second - first - 1)) {
        if (static_cast<unsigned char>(c) < 0x80) segment.push_back(c);
    }
    const auto bytes = from_base64url(segment);
    if (!bytes) return std::nullopt;
    auto claims = base::parse_json(base::utf8_sanitize(*bytes));
    if (!claims || !claims->is_object()) return std::nullopt;
    return std::move(*claims);
}

std::string jwt_role(std::string_view token) {
    const auto claims = jwt_claims(token);
    if (!claims) return {};
    const auto role = claims->find("role");
    if (role == claims->end() || !role->is_string()) return {};
    return base::to_lower_ascii(base::trim(role->get<std::string>()));
}

std::optional<std::int64_t> decode_jwt_exp(std::string_view access_token) {
    const auto claims = jwt_claims(access_token);
    if (!claims) return std::nullopt;
    const auto exp = claims->find("exp");
    if (exp == claims->end()) return std::nullopt;
    return whole_number(*exp);
}

std::int64_t epoch_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string strip_bearer(std::string_view token) {
    std::string value = base::trim(token);
    if (base::starts_with_ci(value, "bearer ")) value = base::trim(std::string_view(value).substr(value.find(' ') + 1));
    return value;
}

} // namespace murmo::backend
