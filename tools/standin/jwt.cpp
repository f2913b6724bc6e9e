#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace murmo::standin {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), mac.data(), &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

// A base64url part holding a JSON object, or nothing.
std::optional<nlohmann::json> json_part(std::string_view part) {
    const auto bytes = base64url_decode(part);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kAlphabet[(bits >> pending) & 63U]);
        }
    }
    if (pending > 0) out.push_back(kAlphabet[(bits << (6 - pending)) & 63U]);
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xffU));
        }
    }
    if (pending >= 6) return std::nullopt;
    return out;
}

std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    return base64url_encode(raw);
}

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
    static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string signing_input = header + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now) {
    JwtCheck check;
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        check.problem = JwtProblem::malformed;
        return check;
    }
    const auto header = json_part(token.substr(0, first));
    const auto claims = json_part(token.substr(first + 1, second - first - 1));
    const auto signature = base64url_decode(token.substr(second + 1));
    if (!header || !claims || !signature) {
        check.problem = JwtProblem::malformed;
        return check;
    }
    if (header->value("alg", "") != "HS256") {
        check.problem = JwtProblem::unsupported_algorithm;
        return check;
    }
    const auto expected = hmac_sha256(secret, token.substr(0, second));
    if (expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
        check.problem = JwtProblem::bad_signature;
        return check;
    }
    if (claims->contains("exp")) {
        const auto& exp = (*claims)["exp"];
        if (!exp.is_number() || exp.get<double>() <= static_cast<double>(now)) {
            check.problem = JwtProblem::expired;
            return check;
        }
    }
    check.claims = *claims;
    return check;
}

}  // namespace murmo::standin
