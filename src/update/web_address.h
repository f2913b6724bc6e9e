#pragma once

#include "platform/http_client.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo::update {

// Whether the self-update may ask, download from or open this address: an
// "https" one with a host, or an "http" one to this machine (127.0.0.1,
// [::1], localhost: the release stand-in of the tests). Everything else is
// refused: other schemes (file:, javascript:, ftp:), plain http elsewhere, a
// user name or password before the host, spaces or control characters.
bool is_allowed_update_address(std::string_view url);

// An address the self-update refused to ask or follow.
class RefusedAddress : public std::runtime_error {
public:
    explicit RefusedAddress(const std::string& url)
        : std::runtime_error("Refused address (only https, or http to this machine): " + url), m_url(url) {}
    const std::string& url() const { return m_url; }

private:
    std::string m_url;
};

// Where a redirect from `from` to `location` leads: an absolute address as
// it is, "//host/..." with the scheme of `from`, "/path" on the host of
// `from`; nothing for any other form.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location);

inline constexpr int kMostRedirects = 10;

// Sends the request, following up to kMostRedirects redirects itself (the
// request's own follow_redirects is ignored) so that every address on the
// way passes is_allowed_update_address; the first that does not throws
// RefusedAddress, as does too long a chain. The bodies of the redirects
// never reach the request's receivers. Otherwise as HttpClient::send.
platform::HttpResponse send_to_allowed_addresses(platform::HttpClient& http, const platform::HttpRequest& request);

} // namespace murmo::update
