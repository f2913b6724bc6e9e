#pragma once

#include "backend/backend_errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::backend {

// The claims of a JSON Web Token, read without checking the signature: the
// second dot-separated segment, base64url-decoded (padding optional) and
// parsed as JSON. Nothing when the token has fewer than two dots or the
// segment is not a JSON object. Characters outside ASCII are dropped from
// the segment first; invalid UTF-8 in the decoded text becomes U+FFFD.
std::optional<Json> jwt_claims(std::string_view token);

// The token's "role" claim, trimmed and lower-cased; "" when there is none.
std::string jwt_role(std::string_view token);

// The token's "exp" claim as whole epoch seconds: a fraction is cut, a
// decimal text is read. Nothing when it is missing or unreadable.
std::optional<std::int64_t> decode_jwt_exp(std::string_view access_token);

// Whole seconds since the epoch, from the system clock.
std::int64_t epoch_seconds_now();

// The token without surrounding blanks and without a leading "Bearer " in
// any letter case (everything up to the first space), so a stored value that
// already carries the prefix is never doubled.
std::string strip_bearer(std::string_view token);

} // namespace murmo::backend
