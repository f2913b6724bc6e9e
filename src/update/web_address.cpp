#include "update/web_address.h"

#include "base/text.h"

#include <algorithm>

namespace murmo::update {
namespace {

// The bodies of redirects are dropped; one longer than this is no redirect.
constexpr std::size_t kLargestRedirectBody = std::size_t{64} << 10;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Parts {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 literal keeps its brackets
};

// The scheme and host of an absolute address with "//", when its authority
// is plain (no user information) and its port, if any, is digits.
std::optional<Parts> split(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Parts parts{base::to_lower_ascii(url.substr(0, colon)), {}};
    const std::string_view rest = url.substr(colon + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port.front() != ':') return std::nullopt;
    } else {
        const auto mark = host.find(':');
        if (mark != std::string_view::npos) {
            port = host.substr(mark);
            host = host.substr(0, mark);
        }
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    parts.host = base::to_lower_ascii(host);
    return parts;
}

bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

std::string origin_of(std::string_view url) {
    const auto colon = url.find("://");
    const auto end = url.find_first_of("/?#", colon + 3);
    return std::string(url.substr(0, end));
}

} // namespace

bool is_allowed_update_address(std::string_view url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    const auto parts = split(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && is_loopback_host(parts->host);
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location) {
    const std::string target = base::trim(location);
    if (target.empty()) return std::nullopt;
    if (split(target)) return target;
    if (target.rfind("//", 0) == 0) {
        const auto colon = from.find("://");
        if (colon == std::string_view::npos) return std::nullopt;
        return std::string(from.substr(0, colon + 1)) + target;
    }
    if (target.front() == '/' && split(from)) return origin_of(from) + target;
    return std::nullopt;
}

platform::HttpResponse send_to_allowed_addresses(platform::HttpClient& http, const platform::HttpRequest& request) {
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        if (!is_allowed_update_address(url)) throw RefusedAddress(url);
        platform::HttpRequest one = request;
        one.url = url;
        one.follow_redirects = false;
        bool redirecting = false;
        std::size_t dropped = 0;
        one.on_response_start = [&](long status, const std::vector<platform::HttpHeader>& headers) {
            redirecting = is_redirect(status);
            if (redirecting) return true;
            return !request.on_response_start || request.on_response_start(status, headers);
        };
        one.on_body = [&](std::string_view data) {
            if (!redirecting) return !request.on_body || request.on_body(data);
            dropped += data.size();
            return dropped <= kLargestRedirectBody;
        };
        if (!request.on_body) {
            // Without a receiver the body is the answer's own, kept as usual.
            one.on_body = nullptr;
        }
        platform::HttpResponse response = http.send(one);
        if (!is_redirect(response.status)) return response;
        if (hop >= kMostRedirects) throw RefusedAddress(url + " (too many redirects)");
        const auto next = redirect_target(url, response.header("Location").value_or(""));
        if (!next) throw RefusedAddress(url + " (redirect without a usable Location)");
        url = *next;
    }
}

} // namespace murmo::update
