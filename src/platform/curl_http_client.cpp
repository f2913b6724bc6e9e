#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_view(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address without user information or query, for messages.
std::string display_url(const std::string& url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const auto scheme = shown.find("://");
    const auto at = shown.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    const auto slash = shown.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash)) {
        shown.erase(scheme + 3, at - scheme - 2);
    }
    return shown;
}

// The server's name and port of an address, without user information.
std::string host_of(const std::string& url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return authority;
}

// The system's error numbers of a connection that failed (Winsock's on
// Windows).
#if defined(_WIN32)
constexpr long kConnectionRefused = 10061;  // WSAECONNREFUSED
constexpr long kNetworkDown = 10050;        // WSAENETDOWN
constexpr long kNetworkUnreachable = 10051; // WSAENETUNREACH
constexpr long kHostUnreachable = 10065;    // WSAEHOSTUNREACH
#else
constexpr long kConnectionRefused = ECONNREFUSED;
constexpr long kNetworkDown = ENETDOWN;
constexpr long kNetworkUnreachable = ENETUNREACH;
constexpr long kHostUnreachable = EHOSTUNREACH;
#endif

HttpError::Cause connect_cause(CURL* handle) {
    long os_error = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
    if (os_error == kConnectionRefused) return HttpError::Cause::refused;
    if (os_error == kNetworkDown || os_error == kNetworkUnreachable || os_error == kHostUnreachable) {
        return HttpError::Cause::no_route;
    }
    return HttpError::Cause::unknown;
}

HttpError::Cause transfer_cause(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return HttpError::Cause::tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
        return HttpError::Cause::dropped;
    default:
        return HttpError::Cause::unknown;
    }
}

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    const std::atomic<bool>* closed = nullptr;
    bool receiver_stopped = false;
    std::size_t received = 0;  // body bytes, streamed or kept
    bool body_started = false;
    unsigned answers = 0;  // status lines so far: interim, redirects and the final one
    bool too_large = false;
    // The wait for answer data: once the request is out, a transfer in
    // which no byte moves for `read_timeout` ends (libcurl's own low-speed
    // check averages over several seconds and ends it late).
    CURL* handle = nullptr;
    curl_off_t last_up = -1;
    curl_off_t last_down = -1;
    std::chrono::steady_clock::time_point last_activity{};
    bool stalled = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The receiver sees status and headers first, so it can refuse an
    // error page whatever its size.
    if (!transfer->body_started) {
        transfer->body_started = true;
        if (transfer->request->on_response_start) {
            long status = 0;
            curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
            if (!transfer->request->on_response_start(status, transfer->response.headers)) {
                transfer->receiver_stopped = true;
                return 0;
            }
        }
    }
    // Counted before anything is kept or handed over, so an endless or
    // hostile answer never gets further than the limit.
    if (bytes > transfer->request->max_response_bytes - transfer->received) {
        transfer->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    transfer->received += bytes;
    if (transfer->request->on_body) {
        if (!transfer->request->on_body(std::string_view(data, bytes))) {
            transfer->receiver_stopped = true;
            return 0;  // makes libcurl stop with a write error
        }
    } else {
        transfer->response.body.append(data, bytes);
    }
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect or an interim 100): start over.
        ++transfer->answers;
        transfer->response.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer->response.headers.push_back(
            {std::string(trim_view(line.substr(0, colon))), std::string(trim_view(line.substr(colon + 1)))});
    }
    return bytes;
}

// A request body handed to libcurl piece by piece, for a request that must
// not reach the server twice. Before libcurl sends a body again it rewinds
// it. After an answer to the last copy sent, that is the server asking for
// it (a redirect that keeps the method); without one, it is libcurl
// repeating the request on a fresh connection because a kept one closed
// after the request went out ("Connection died, retrying a fresh connect"),
// which the server may already have acted on. The libcurl of Debian 12 has
// no option to forbid that repeat, so such a rewind is refused and the
// exchange ends with CURLE_SEND_FAIL_REWIND instead. libcurl rewinds a body
// it was given whole (POSTFIELDS, MIME parts in memory) by itself, so such
// requests give theirs through this source.
struct BodySource {
    std::string_view data;
    std::size_t offset = 0;
    const Transfer* transfer = nullptr;
    unsigned rewound_at = 0;  // Transfer::answers at the last rewind
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* source = static_cast<BodySource*>(user);
    const std::size_t bytes = std::min(size * count, source->data.size() - source->offset);
    std::memcpy(buffer, source->data.data() + source->offset, bytes);
    source->offset += bytes;
    return bytes;
}

int seek_body(void* user, curl_off_t offset, int origin) {
    auto* source = static_cast<BodySource*>(user);
    const unsigned answers = source->transfer->answers;
    if (answers == source->rewound_at || origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > source->data.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    source->offset = static_cast<std::size_t>(offset);
    source->rewound_at = answers;
    return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->closed->load(std::memory_order_acquire)) return 1;
    const auto read_timeout = transfer->request->read_timeout;
    if (read_timeout.count() <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // Still connecting: the connection time-out covers that part.
    if (pretransfer <= 0 || down_now != transfer->last_down || up_now != transfer->last_up) {
        transfer->last_down = down_now;
        transfer->last_up = up_now;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity >= read_timeout) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { global_init(); }

    ~CurlHttpClient() override {
        for (CURL* handle : m_idle) curl_easy_cleanup(handle);
    }

    HttpResponse send(const HttpRequest& request) override {
        if (m_closed.load(std::memory_order_acquire)) {
            throw HttpError(HttpError::Kind::cancelled, "HTTP client is shut down");
        }
        CURL* handle = take();
        struct Return {
            CurlHttpClient* self;
            CURL* handle;
            ~Return() { self->give_back(handle); }
        } give_back{this, handle};

        Transfer transfer;
        transfer.request = &request;
        transfer.closed = &m_closed;
        transfer.handle = handle;

        curl_slist* headers = nullptr;
        struct FreeHeaders {
            curl_slist** list;
            ~FreeHeaders() { curl_slist_free_all(*list); }
        } free_headers{&headers};
        curl_mime* mime = nullptr;
        struct FreeMime {
            curl_mime** mime;
            ~FreeMime() { curl_mime_free(*mime); }
        } free_mime{&mime};

        // Bodies go out at once: waiting for "100 Continue" only adds latency.
        headers = curl_slist_append(headers, "Expect:");
        for (const HttpHeader& header : request.headers) {
            const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            headers = curl_slist_append(headers, line.c_str());
        }

        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        if (request.read_timeout.count() > 0) {
            const long seconds = std::max<long>(1, static_cast<long>((request.read_timeout.count() + 999) / 1000));
            // A backstop only: the progress callback ends a stalled
            // transfer first, and on time.
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
        // Refuses at once an answer that announces a longer body; the count
        // in on_write covers answers without a length and compressed ones.
        if (request.max_response_bytes < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
        }

        const bool replay_safe = request.is_replay_safe();
        std::vector<BodySource> sources;  // stay in place: libcurl holds their addresses
        sources.reserve(std::max<std::size_t>(1, request.multipart.size()));
        const auto source_of = [&](std::string_view data) {
            sources.push_back(BodySource{data, 0, &transfer, 0});
            return &sources.back();
        };

        if (!request.multipart.empty()) {
            mime = curl_mime_init(handle);
            for (const MultipartPart& part : request.multipart) {
                curl_mimepart* field = curl_mime_addpart(mime);
                curl_mime_name(field, part.name.c_str());
                if (replay_safe) {
                    curl_mime_data(field, part.data.data(), part.data.size());
                } else {
                    curl_mime_data_cb(field, static_cast<curl_off_t>(part.data.size()), &read_body, &seek_body,
                                      nullptr, source_of(part.data));
                }
                if (part.filename) curl_mime_filename(field, part.filename->c_str());
                if (part.content_type) curl_mime_type(field, part.content_type->c_str());
            }
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
            if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            if (replay_safe) {
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            } else if (!request.body.empty()) {
                BodySource* source = source_of(request.body);
                curl_easy_setopt(handle, CURLOPT_POST, 1L);
                curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_body);
                curl_easy_setopt(handle, CURLOPT_READDATA, source);
                curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seek_body);
                curl_easy_setopt(handle, CURLOPT_SEEKDATA, source);
            } else {
                // Without a body there is nothing to rewind: libcurl would
                // send the request again without asking. It repeats only
                // requests sent on a kept connection, so this one gets a
                // connection of its own.
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
                curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
            }
            if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        const CURLcode code = curl_easy_perform(handle);
        if (code != CURLE_OK) raise(handle, code, request, transfer);

        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        return std::move(transfer.response);
    }

    void shutdown() override { m_closed.store(true, std::memory_order_release); }

private:
    [[noreturn]] void raise(CURL* handle, CURLcode code, const HttpRequest& request, const Transfer& transfer) {
        const std::string where = request.method + " " + display_url(request.url);
        const std::string reason = curl_easy_strerror(code);
        const std::string host = host_of(request.url);
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            throw HttpError(HttpError::Kind::too_large,
                            where + ": answer larger than " + std::to_string(request.max_response_bytes) + " bytes",
                            host);
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
            throw HttpError(HttpError::Kind::read_timeout, where + ": no answer in time", host);
        }
        if (code == CURLE_ABORTED_BY_CALLBACK || transfer.receiver_stopped) {
            throw HttpError(HttpError::Kind::cancelled, where + " cancelled", host);
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                throw HttpError(HttpError::Kind::read_timeout, where + ": no answer in time (" + reason + ")", host);
            }
            throw HttpError(HttpError::Kind::connect_timeout, where + ": connection timed out (" + reason + ")", host);
        }
        if (code == CURLE_SEND_FAIL_REWIND) {  // only a refused repeat rewinds and fails
            throw HttpError(HttpError::Kind::other,
                            where + ": connection lost before any answer; not sent again, as the server may have "
                                    "received it (" + reason + ")",
                            host, HttpError::Cause::dropped);
        }
        if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
            throw HttpError(HttpError::Kind::connect, where + ": could not connect (" + reason + ")", host,
                            HttpError::Cause::name_not_found);
        }
        if (code == CURLE_COULDNT_CONNECT) {
            throw HttpError(HttpError::Kind::connect, where + ": could not connect (" + reason + ")", host,
                            connect_cause(handle));
        }
        throw HttpError(HttpError::Kind::other, where + ": " + reason, host, transfer_cause(code));
    }

    CURL* take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                CURL* handle = m_idle.back();
                m_idle.pop_back();
                curl_easy_reset(handle);  // keeps the connection cache
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle == nullptr) throw HttpError(HttpError::Kind::other, "libcurl could not create a handle");
        return handle;
    }

    void give_back(CURL* handle) {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(handle);
    }

    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::unique_ptr<HttpClient> make_http_client() {
    return std::make_unique<CurlHttpClient>();
}

} // namespace murmo::platform
