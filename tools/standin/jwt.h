#pragma once

// HS256 JSON Web Tokens as the backend's Auth service issues them, and the
// URL-safe base64 they are written in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmo::standin {

// URL-safe base64 without padding.
std::string base64url_encode(std::string_view bytes);
// Refuses padding, white space and characters of the standard alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

// `bytes` bytes from the system's random source, URL-safe base64 encoded.
std::string random_token(std::size_t bytes);

// Header {"alg":"HS256","typ":"JWT"}, the claims as given.
std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtProblem {
    none,
    malformed,              // not three parts of base64url JSON objects
    unsupported_algorithm,  // a header that names anything but HS256
    bad_signature,
    expired,                // `exp` at or before the time of checking
};

struct JwtCheck {
    JwtProblem problem = JwtProblem::none;
    nlohmann::json claims;  // set when there is no problem
};

// Checks form, algorithm, signature and expiry (a token without `exp` never
// expires), in that order, at `now` (epoch seconds).
JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now);

}  // namespace murmo::standin
