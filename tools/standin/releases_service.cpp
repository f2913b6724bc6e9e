#include "releases_service.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <stdexcept>
#include <utility>

namespace murmo::standin {

namespace {

constexpr const char* kService = "releases";
constexpr const char* kApiVersion = "2022-11-28";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kOctetStream = "application/octet-stream";

constexpr const char* kLatestDocs = "https://docs.github.com/rest/releases/releases#get-the-latest-release";
constexpr const char* kRepositoryDocs = "https://docs.github.com/rest/repos/repos#get-a-repository";
constexpr const char* kRateLimitDocs = "https://docs.github.com/rest/overview/resources-in-the-rest-api#rate-limiting";
constexpr const char* kErrorDocs = "https://docs.github.com/rest";

// What GitHub's front end answers a request that names no client.
constexpr std::string_view kNoUserAgent =
    "Request forbidden by administrative rules. Please make sure your request has a User-Agent header "
    "(https://docs.github.com/en/rest/overview/resources-in-the-rest-api#user-agent-required). Check "
    "https://githubstatus.com for any ongoing issues.\n";

constexpr int kDefaultPerPage = 30;
constexpr int kMaxPerPage = 100;
constexpr std::int64_t kRateWindowSeconds = 3600;

// Where the ids start, so that they look like GitHub's and a release id is
// never mistaken for an asset id.
constexpr std::int64_t kFirstReleaseId = 190000001;
constexpr std::int64_t kFirstAssetId = 250000001;
// The account every release and asset is said to come from.
constexpr std::int64_t kAuthorId = 41898282;
constexpr const char* kAuthorLogin = "murmo-release-bot";

// The largest piece of body written at once; a throttled body goes out in
// smaller pieces, about twenty a second.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
constexpr std::uint64_t kThrottledPiecesPerSecond = 20;
// Reading a file on disk to register it.
constexpr std::size_t kHashBufferBytes = std::size_t{1} << 20;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string iso_time(std::int64_t seconds) {
    const auto value = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&value, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text.data();
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(epoch_seconds()); }

// Percent-encodes everything but the unreserved characters (and, when
// asked, the slashes that separate path segments).
std::string url_encode(std::string_view text, bool keep_slashes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keep_slashes && c == '/');
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15U]);
        }
    }
    return out;
}

// "http://" or "https://" and the address the client asked for.
std::string base_url(const httplib::Request& req) {
    auto host = req.get_header_value("Host");
    if (host.empty()) host = "127.0.0.1:" + std::to_string(req.local_port);
    return (req.ssl != nullptr ? "https://" : "http://") + host;
}

// A query value read the way GitHub reads a number: its leading digits,
// 0 when it has none.
std::int64_t leading_integer(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max());
    }
    return negative ? -value : value;
}

// A parameter of the URL's query, split at its first '=' the way object
// storage reads it, so that a decoded value holding '=' survives a client
// that sends the redirect's address back decoded.
std::optional<std::string> object_parameter(const httplib::Request& req, std::string_view name) {
    const auto mark = req.target.find('?');
    if (mark == std::string::npos) return std::nullopt;
    const std::string_view query = std::string_view(req.target).substr(mark + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const auto item = query.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == name) {
            return httplib::detail::decode_url(std::string(item.substr(equals + 1)), true);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

Json github_error(std::string_view message, std::string_view documentation_url, int status) {
    return Json{{"message", message}, {"documentation_url", documentation_url}, {"status", std::to_string(status)}};
}

void reply_api(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// What github.com answers for a download address that leads nowhere.
void not_found_text(httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain; charset=utf-8");
}

Json control_error(std::string_view message) { return Json{{"error", message}}; }

// A control request body as a JSON object, or an answered 400.
std::optional<Json> control_body(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_json(res, 400, control_error("the body must be a JSON object"));
        return std::nullopt;
    }
    return body;
}

// A mistyped member is a mistake of the test, so it is refused by name.
void only_members(const Json& object, std::initializer_list<std::string_view> known, const std::string& where) {
    for (const auto& [name, value] : object.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw std::invalid_argument("`" + where + name + "` is not a member this object takes");
        }
    }
}

std::optional<std::string> optional_text(const Json& object, const char* member, const std::string& where) {
    if (!object.contains(member)) return std::nullopt;
    if (!object[member].is_string()) throw std::invalid_argument("`" + where + member + "` must be a string");
    return object[member].get<std::string>();
}

bool optional_flag(const Json& object, const char* member, const std::string& where) {
    if (!object.contains(member)) return false;
    if (!object[member].is_boolean()) throw std::invalid_argument("`" + where + member + "` must be true or false");
    return object[member].get<bool>();
}

std::optional<std::uint64_t> optional_count(const Json& object, const char* member, const std::string& where) {
    if (!object.contains(member)) return std::nullopt;
    const auto& value = object[member];
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        throw std::invalid_argument("`" + where + member + "` must be a non-negative integer");
    }
    return value.get<std::uint64_t>();
}

// The value of Content-Disposition's file name: bare when it is a token,
// quoted otherwise.
std::string disposition_filename(std::string_view name) {
    const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    });
    if (token) return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

Json author_json(const std::string& base) {
    return Json{{"login", kAuthorLogin},
                {"id", kAuthorId},
                {"node_id", "MDM6Qm90NDE4OTgyODI="},
                {"avatar_url", base + "/avatars/u/" + std::to_string(kAuthorId) + "?v=4"},
                {"gravatar_id", ""},
                {"url", base + "/users/" + kAuthorLogin},
                {"html_url", base + "/" + kAuthorLogin},
                {"type", "User"},
                {"site_admin", false}};
}

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
};

// The size and SHA-256 of a file, read a piece at a time.
FileDigest digest_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    FileDigest out;
    std::vector<char> buffer(kHashBufferBytes);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), got);
        out.size += got;
    }
    if (in.bad()) throw std::invalid_argument("reading " + path.string() + " failed");
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static const char* digits = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        out.sha256.push_back(digits[digest[i] >> 4]);
        out.sha256.push_back(digits[digest[i] & 15U]);
    }
    return out;
}

// The raw Ed25519 signature of the bytes by the private key in PEM
// (PKCS#8, as `openssl genpkey -algorithm ed25519` writes it).
std::string ed25519_signature(const std::string& private_key_pem, const std::string& bytes, const std::string& where) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::invalid_argument("`" + where + "` must be an Ed25519 private key in PEM");
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    signature.resize(length);
    return signature;
}

std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::regex& iso_time_pattern() {
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    return pattern;
}

const std::regex& repository_name_pattern() {
    static const std::regex pattern(R"([A-Za-z0-9._-]+)");
    return pattern;
}

}  // namespace

// --- one object download ---------------------------------------------------

// Hands the body to httplib a piece at a time, without the state lock:
// from memory, or read from disk as it goes. Carries out the delivery plan:
// holds the pace by sleeping (cut short when the server stops) and drops
// the connection once the planned number of bytes is out.
class ReleasesService::Transfer {
public:
    Transfer(State& state, const StoredFile& file, const Delivery& delivery)
        : m_state(state), m_bytes(file.bytes), m_path(file.path), m_size(file.size), m_delivery(delivery) {}

    // Fixed-length bodies: the next piece at `offset`, at most `length` bytes.
    bool send(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) {
        if (m_delivery.cut_after_bytes) {
            if (m_sent >= *m_delivery.cut_after_bytes) return false;
            length = std::min(length, *m_delivery.cut_after_bytes - m_sent);
        }
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece_bytes()));
        if (!keep_pace(piece)) return false;
        const char* data = read(offset, piece);
        if (data == nullptr || !sink.write(data, piece)) return false;
        m_sent += piece;
        return true;
    }

    // Chunked bodies: the next piece, or the final chunk once all is out.
    bool send_chunk(std::uint64_t offset, httplib::DataSink& sink) {
        if (offset >= m_size) {
            sink.done();
            return true;
        }
        return send(offset, m_size - offset, sink);
    }

private:
    std::uint64_t piece_bytes() const {
        if (m_delivery.bytes_per_second == 0) return kPieceBytes;
        return std::clamp<std::uint64_t>(m_delivery.bytes_per_second / kThrottledPiecesPerSecond, 1, kPieceBytes);
    }

    // Waits until the piece is due at the planned rate; false when the
    // server stops meanwhile.
    bool keep_pace(std::size_t piece) {
        if (m_delivery.bytes_per_second == 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) m_started = now;
        const auto due = *m_started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(static_cast<double>(m_sent + piece) /
                                                                        static_cast<double>(m_delivery.bytes_per_second)));
        if (due <= now) return true;
        return m_state.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }

    // The bytes at `offset`, or null when the file on disk gives fewer.
    const char* read(std::uint64_t offset, std::size_t length) {
        if (m_bytes) return m_bytes->data() + offset;
        if (!m_stream.is_open()) {
            m_stream.open(m_path, std::ios::binary);
            m_position = 0;
        }
        if (m_position != offset) {
            m_stream.clear();
            m_stream.seekg(static_cast<std::streamoff>(offset));
            m_position = offset;
        }
        m_buffer.resize(length);
        m_stream.read(m_buffer.data(), static_cast<std::streamsize>(length));
        if (static_cast<std::size_t>(m_stream.gcount()) != length) return nullptr;
        m_position += length;
        return m_buffer.data();
    }

    State& m_state;
    std::shared_ptr<const std::string> m_bytes;
    std::filesystem::path m_path;
    std::uint64_t m_size;
    Delivery m_delivery;
    std::uint64_t m_sent = 0;
    std::optional<std::chrono::steady_clock::time_point> m_started;
    std::ifstream m_stream;
    std::uint64_t m_position = 0;
    std::vector<char> m_buffer;
};

// --- set-up ------------------------------------------------------------------

ReleasesService::ReleasesService(State& state) : m_state(state) { reset_locked(); }

void ReleasesService::reset_locked() {
    m_files.clear();
    m_repositories.clear();
    m_deliveries.clear();
    m_rate_limit.reset();
    m_rate_used = 0;
    m_rate_reset = now_seconds() + kRateWindowSeconds;
    m_next_release_id = kFirstReleaseId;
    m_next_asset_id = kFirstAssetId;
}

void ReleasesService::install(httplib::Server& http) {
    using httplib::Request;
    using httplib::Response;
    http.Get(R"(/repos/([^/]+)/([^/]+)/releases/latest)",
             [this](const Request& req, Response& res) { latest(req, res); });
    http.Get(R"(/repos/([^/]+)/([^/]+)/releases)", [this](const Request& req, Response& res) { list(req, res); });
    // A tag may hold slashes; an asset name never does.
    http.Get(R"(/([^/]+)/([^/]+)/releases/download/(.+)/([^/]+))",
             [this](const Request& req, Response& res) { download(req, res, false); });
    http.Get(R"(/([^/]+)/([^/]+)/releases/latest/download/([^/]+))",
             [this](const Request& req, Response& res) { download(req, res, true); });
    http.Get(R"(/_standin/releases/objects/([^/]+))", [this](const Request& req, Response& res) { object(req, res); });

    http.Post("/_standin/releases/files", [this](const Request& req, Response& res) { control_file(req, res); });
    http.Post("/_standin/releases/files/from-path",
              [this](const Request& req, Response& res) { control_file_from_path(req, res); });
    http.Post(R"(/_standin/releases/repos/([^/]+)/([^/]+))",
              [this](const Request& req, Response& res) { control_repository(req, res); });
    http.Post("/_standin/releases/delivery", [this](const Request& req, Response& res) { control_delivery(req, res); });
    http.Delete("/_standin/releases/delivery", [this](const Request&, Response& res) {
        {
            std::lock_guard lock(m_state.mutex());
            m_deliveries.clear();
        }
        reply_json(res, 200, Json{{"ok", true}});
    });
    http.Post("/_standin/releases/config", [this](const Request& req, Response& res) { control_config(req, res); });
    http.Post("/_standin/releases/fault", [this](const Request& req, Response& res) { control_fault(req, res); });
    http.Delete("/_standin/releases/fault", [this](const Request&, Response& res) {
        m_state.clear_faults(kService);
        reply_json(res, 200, Json{{"ok", true}});
    });
}

// --- the way every request goes ----------------------------------------------

Json ReleasesService::log_entry(const httplib::Request& req, const char* endpoint) const {
    Json query = Json::object();
    for (const auto& [name, value] : url_query(req)) {
        if (!query.contains(name)) {
            query[name] = value;
        } else {
            if (!query[name].is_array()) query[name] = Json::array({query[name]});
            query[name].push_back(value);
        }
    }
    const auto shown = [&](const char* name) -> Json {
        const auto value = header(req, name);
        return value ? Json(*value) : Json(nullptr);
    };
    return Json{{"service", kService},
                {"endpoint", endpoint},
                {"method", req.method},
                {"path", req.path},
                {"query", std::move(query)},
                {"user_agent", shown("User-Agent")},
                {"accept", shown("Accept")},
                {"api_version", shown("X-GitHub-Api-Version")},
                {"range", shown("Range")},
                {"received_at", epoch_seconds()}};
}

bool ReleasesService::apply_fault(const char* endpoint, httplib::Response& res) {
    const auto fault = m_state.take_fault(kService, endpoint);
    if (!fault) return false;
    return perform_fault(m_state, *fault, res, [](int status, std::string_view message) {
        return github_error(message, kErrorDocs, status);
    });
}

ReleasesService::RateWindow ReleasesService::count_api_request_locked() {
    const auto now = now_seconds();
    const int allowance = m_rate_limit.value_or(kHourlyRateLimit);
    // Without a configured limit the hour simply starts over, so that a
    // long test run is never refused.
    if (now >= m_rate_reset || (!m_rate_limit && m_rate_used >= allowance)) {
        m_rate_used = 0;
        m_rate_reset = now + kRateWindowSeconds;
    }
    RateWindow window;
    window.reset = m_rate_reset;
    if (m_rate_used >= allowance) {
        window.exceeded = true;
        return window;
    }
    ++m_rate_used;
    window.remaining = allowance - m_rate_used;
    return window;
}

bool ReleasesService::refuse_api_request(const httplib::Request& req, httplib::Response& res) {
    const auto agent = req.get_header_value("User-Agent");
    if (agent.find_first_not_of(" \t") == std::string::npos) {
        res.status = 403;
        res.set_content(std::string(kNoUserAgent), "text/plain; charset=utf-8");
        return true;
    }
    const auto window = [&] {
        std::lock_guard lock(m_state.mutex());
        return count_api_request_locked();
    }();
    res.set_header("X-GitHub-Api-Version", kApiVersion);
    res.set_header("X-GitHub-Api-Version-Selected", kApiVersion);
    res.set_header("X-GitHub-Media-Type", "github.v3; format=json");
    res.set_header("X-GitHub-Request-Id", random_hex(4) + ":" + random_hex(4) + ":" + random_hex(6));
    res.set_header("X-RateLimit-Limit", std::to_string(kHourlyRateLimit));
    res.set_header("X-RateLimit-Remaining", std::to_string(window.remaining));
    res.set_header("X-RateLimit-Reset", std::to_string(window.reset));
    res.set_header("X-RateLimit-Used", std::to_string(kHourlyRateLimit - window.remaining));
    res.set_header("X-RateLimit-Resource", "core");
    if (!window.exceeded) return false;
    reply_api(res, 403,
              Json{{"message", "API rate limit exceeded for " + req.remote_addr +
                                   ". (But here's the good news: Authenticated requests get a higher rate limit. "
                                   "Check out the documentation for more details.)"},
                   {"documentation_url", kRateLimitDocs}});
    return true;
}

// --- the API -------------------------------------------------------------------

ReleasesService::Repository* ReleasesService::repository_locked(const std::string& owner, const std::string& name) {
    const auto it = m_repositories.find(lower(owner + "/" + name));
    return it == m_repositories.end() ? nullptr : &it->second;
}

void ReleasesService::latest(const httplib::Request& req, httplib::Response& res) {
    const auto id = m_state.log_open(log_entry(req, "latest"));
    if (!apply_fault("latest", res) && !refuse_api_request(req, res)) {
        const auto base = base_url(req);
        std::lock_guard lock(m_state.mutex());
        const auto* repository = repository_locked(req.matches[1], req.matches[2]);
        if (repository == nullptr) {
            reply_api(res, 404, github_error("Not Found", kRepositoryDocs, 404));
        } else {
            const auto& releases = repository->releases;
            const auto found = std::find_if(releases.begin(), releases.end(),
                                            [](const Release& release) { return !release.draft && !release.prerelease; });
            if (found == releases.end()) {
                reply_api(res, 404, github_error("Not Found", kLatestDocs, 404));
            } else {
                reply_api(res, 200, release_json(base, *repository, *found));
            }
        }
    }
    m_state.log_close(id, res.status);
}

void ReleasesService::list(const httplib::Request& req, httplib::Response& res) {
    const auto id = m_state.log_open(log_entry(req, "list"));
    if (!apply_fault("list", res) && !refuse_api_request(req, res)) {
        // Like GitHub: a missing, unreadable or non-positive value means the
        // default, and more than the maximum means the maximum.
        const auto query = url_query(req);
        const auto number = [&](const char* name, std::int64_t fallback) {
            const auto it = query.find(name);
            const auto value = it == query.end() ? 0 : leading_integer(it->second);
            return value > 0 ? value : fallback;
        };
        const auto per_page = std::min<std::int64_t>(number("per_page", kDefaultPerPage), kMaxPerPage);
        const auto page = number("page", 1);

        const auto base = base_url(req);
        std::lock_guard lock(m_state.mutex());
        const auto* repository = repository_locked(req.matches[1], req.matches[2]);
        if (repository == nullptr) {
            reply_api(res, 404, github_error("Not Found", kRepositoryDocs, 404));
        } else {
            const auto total = static_cast<std::int64_t>(repository->releases.size());
            Json out = Json::array();
            for (auto i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
                out.push_back(release_json(base, *repository, repository->releases[static_cast<std::size_t>(i)]));
            }
            const auto last = std::max<std::int64_t>(1, (total + per_page - 1) / per_page);
            if (last > 1 || page > 1) {
                const auto link = [&](std::int64_t to, const char* rel) {
                    return "<" + base + "/repos/" + repository->owner + "/" + repository->name +
                           "/releases?per_page=" + std::to_string(per_page) + "&page=" + std::to_string(to) +
                           ">; rel=\"" + rel + "\"";
                };
                std::vector<std::string> links;
                if (page > 1) links.push_back(link(page - 1, "prev"));
                if (page < last) {
                    links.push_back(link(page + 1, "next"));
                    links.push_back(link(last, "last"));
                }
                if (page > 1) links.push_back(link(1, "first"));
                std::string value;
                for (const auto& item : links) value += (value.empty() ? "" : ", ") + item;
                res.set_header("Link", value);
            }
            reply_api(res, 200, out);
        }
    }
    m_state.log_close(id, res.status);
}

Json ReleasesService::release_json(const std::string& base, const Repository& repository,
                                   const Release& release) const {
    const auto api = base + "/repos/" + repository.owner + "/" + repository.name;
    const auto id = std::to_string(release.id);
    const auto tag = url_encode(release.tag_name, true);
    Json assets = Json::array();
    for (const auto& asset : release.assets) assets.push_back(asset_json(base, repository, release, asset));
    const auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
    return Json{{"url", api + "/releases/" + id},
                {"html_url", release.html_url.value_or(base + "/" + repository.owner + "/" + repository.name +
                                                       "/releases/tag/" + tag)},
                {"assets_url", api + "/releases/" + id + "/assets"},
                {"upload_url", api + "/releases/" + id + "/assets{?name,label}"},
                {"tarball_url", api + "/tarball/" + tag},
                {"zipball_url", api + "/zipball/" + tag},
                {"id", release.id},
                {"node_id", "RE_kwDOStandin" + id},
                {"tag_name", release.tag_name},
                {"target_commitish", "main"},
                {"name", text_or_null(release.name)},
                {"draft", release.draft},
                {"prerelease", release.prerelease},
                {"immutable", false},
                {"created_at", release.created_at},
                {"updated_at", release.published_at.value_or(release.created_at)},
                {"published_at", text_or_null(release.published_at)},
                {"author", author_json(base)},
                {"assets", std::move(assets)},
                {"body", text_or_null(release.body)}};
}

Json ReleasesService::asset_json(const std::string& base, const Repository& repository, const Release& release,
                                 const Asset& asset) const {
    const auto id = std::to_string(asset.id);
    return Json{{"url", base + "/repos/" + repository.owner + "/" + repository.name + "/releases/assets/" + id},
                {"id", asset.id},
                {"node_id", "RA_kwDOStandin" + id},
                {"name", asset.name},
                {"label", asset.label},
                {"uploader", author_json(base)},
                {"content_type", asset.content_type},
                {"state", "uploaded"},
                {"size", asset.size},
                {"digest", asset.digest ? Json(*asset.digest) : Json(nullptr)},
                {"download_count", asset.download_count},
                {"created_at", release.created_at},
                {"updated_at", release.created_at},
                {"browser_download_url",
                 asset.browser_download_url.value_or(base + "/" + repository.owner + "/" + repository.name +
                                                     "/releases/download/" + url_encode(release.tag_name, true) +
                                                     "/" + url_encode(asset.name, false))}};
}

// --- downloads ---------------------------------------------------------------

void ReleasesService::download(const httplib::Request& req, httplib::Response& res, bool latest_release) {
    const auto id = m_state.log_open(log_entry(req, "download"));
    if (!apply_fault("download", res)) {
        const auto base = base_url(req);
        const std::string asset_name = req.matches[latest_release ? 3 : 4];
        std::optional<std::string> location;
        {
            std::lock_guard lock(m_state.mutex());
            auto* repository = repository_locked(req.matches[1], req.matches[2]);
            Release* release = nullptr;
            if (repository != nullptr) {
                // Draft releases have no public download address.
                const auto it = std::find_if(repository->releases.begin(), repository->releases.end(),
                                             [&](const Release& candidate) {
                                                 if (candidate.draft) return false;
                                                 return latest_release ? !candidate.prerelease
                                                                       : candidate.tag_name == req.matches[3].str();
                                             });
                if (it != repository->releases.end()) release = &*it;
            }
            const auto asset =
                release == nullptr
                    ? std::vector<Asset>::iterator{}
                    : std::find_if(release->assets.begin(), release->assets.end(),
                                   [&](const Asset& candidate) { return candidate.name == asset_name; });
            if (release != nullptr && asset != release->assets.end() && asset->redirect_to) {
                location = *asset->redirect_to;
            } else if (release != nullptr && asset != release->assets.end() && asset->file) {
                if (latest_release) {
                    // GitHub sends the latest release's address on to the tagged one.
                    location = base + "/" + repository->owner + "/" + repository->name + "/releases/download/" +
                               url_encode(release->tag_name, true) + "/" + url_encode(asset->name, false);
                } else {
                    ++asset->download_count;
                    location = base + "/_standin/releases/objects/" + *asset->file +
                               "?response-content-disposition=" +
                               url_encode("attachment; filename=" + disposition_filename(asset->name), false) +
                               "&response-content-type=" + url_encode(kOctetStream, false) +
                               "&expires=" + std::to_string(now_seconds() + 300) + "&signature=" + random_hex(32);
                }
            }
        }
        if (location) {
            res.set_redirect(*location, 302);
        } else {
            not_found_text(res);
        }
    }
    m_state.log_close(id, res.status);
}

void ReleasesService::object(const httplib::Request& req, httplib::Response& res) {
    const auto id = m_state.log_open(log_entry(req, "object"));
    if (!apply_fault("object", res)) {
        std::optional<StoredFile> file;
        Delivery delivery;
        {
            std::lock_guard lock(m_state.mutex());
            const auto it = m_files.find(req.matches[1]);
            if (it != m_files.end()) {
                file = it->second;
                if (!m_deliveries.empty()) {
                    auto& planned = m_deliveries.front();
                    delivery = planned;
                    if (planned.count > 0 && --planned.count == 0) m_deliveries.pop_front();
                }
            }
        }
        if (!file) {
            not_found_text(res);
        } else {
            res.set_header("Content-Disposition", object_parameter(req, "response-content-disposition")
                                                      .value_or("attachment; filename=" + disposition_filename(file->id)));
            send_object(*file, delivery, res);
        }
    }
    m_state.log_close(id, res.status);
}

void ReleasesService::send_object(const StoredFile& file, const Delivery& delivery, httplib::Response& res) {
    // The status stays unset: httplib makes it 206 when a range was asked for.
    res.set_header("Accept-Ranges", "bytes");
    auto transfer = std::make_shared<Transfer>(m_state, file, delivery);
    if (delivery.chunked) {
        // A chunked body is always the whole file, as from a server that
        // ignores ranges.
        res.status = 200;
        res.set_chunked_content_provider(kOctetStream, [transfer](std::size_t offset, httplib::DataSink& sink) {
            return transfer->send_chunk(offset, sink);
        });
    } else if (file.size == 0) {
        res.set_content("", kOctetStream);
    } else {
        res.set_content_provider(file.size, kOctetStream,
                                 [transfer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return transfer->send(offset, length, sink);
                                 });
    }
}

// --- control -------------------------------------------------------------------

void ReleasesService::control_file(const httplib::Request& req, httplib::Response& res) {
    StoredFile file;
    file.id = random_hex(12);
    file.bytes = std::make_shared<const std::string>(req.body);
    file.size = req.body.size();
    file.sha256 = sha256_hex(req.body);
    const Json answer = {{"id", file.id}, {"size", file.size}, {"sha256", file.sha256}};
    {
        std::lock_guard lock(m_state.mutex());
        m_files.emplace(file.id, std::move(file));
    }
    reply_json(res, 200, answer);
}

void ReleasesService::control_file_from_path(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        only_members(*body, {"path"}, "");
        const auto text = optional_text(*body, "path", "");
        if (!text || text->empty() || text->front() != '/') {
            throw std::invalid_argument("`path` must be an absolute path");
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(*text, error)) {
            throw std::invalid_argument("`path` names no regular file: " + *text);
        }
        const auto digest = digest_file(*text);
        StoredFile file;
        file.id = random_hex(12);
        file.path = *text;
        file.size = digest.size;
        file.sha256 = digest.sha256;
        const Json answer = {{"id", file.id}, {"size", file.size}, {"sha256", file.sha256}};
        {
            std::lock_guard lock(m_state.mutex());
            m_files.emplace(file.id, std::move(file));
        }
        reply_json(res, 200, answer);
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, control_error(e.what()));
    }
}

ReleasesService::Asset ReleasesService::parse_asset_locked(const Json& value, const std::string& where) {
    if (!value.is_object()) throw std::invalid_argument("`" + where + "` must be an object");
    const auto prefix = where + ".";
    only_members(value,
                 {"name", "file", "size", "digest", "content_type", "label", "signed_with", "browser_download_url",
                  "redirect_to"},
                 prefix);
    Asset asset;
    const auto name = optional_text(value, "name", prefix);
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        throw std::invalid_argument("`" + prefix + "name` must be a non-empty string without slashes");
    }
    asset.name = *name;
    const StoredFile* file = nullptr;
    if (const auto id = optional_text(value, "file", prefix)) {
        const auto it = m_files.find(*id);
        if (it == m_files.end()) throw std::invalid_argument("`" + prefix + "file` names no stored file");
        file = &it->second;
        asset.file = *id;
    }
    asset.size = optional_count(value, "size", prefix).value_or(file != nullptr ? file->size : 0);
    if (file != nullptr) asset.digest = "sha256:" + file->sha256;
    if (value.contains("digest")) {
        const auto& digest = value["digest"];
        if (!digest.is_null() && !digest.is_string()) {
            throw std::invalid_argument("`" + prefix + "digest` must be a string or null");
        }
        asset.digest = digest.is_null() ? std::nullopt : std::optional<std::string>(digest.get<std::string>());
    }
    asset.content_type = optional_text(value, "content_type", prefix).value_or(kOctetStream);
    asset.label = optional_text(value, "label", prefix).value_or("");
    asset.browser_download_url = optional_text(value, "browser_download_url", prefix);
    asset.redirect_to = optional_text(value, "redirect_to", prefix);
    asset.id = m_next_asset_id++;
    return asset;
}

ReleasesService::Asset ReleasesService::signature_asset_locked(const Asset& signed_asset, const Json& value,
                                                               const std::string& where) {
    const auto key = optional_text(value, "signed_with", where + ".");
    if (!key) throw std::invalid_argument("`" + where + ".signed_with` must be a string");
    if (!signed_asset.file) throw std::invalid_argument("`" + where + ".signed_with` needs a `file` to sign");
    const StoredFile& file = m_files.at(*signed_asset.file);
    const std::string bytes = file.bytes ? *file.bytes : whole_file(file.path);
    StoredFile signature;
    signature.id = random_hex(12);
    signature.bytes = std::make_shared<const std::string>(ed25519_signature(*key, bytes, where + ".signed_with"));
    signature.size = signature.bytes->size();
    signature.sha256 = sha256_hex(*signature.bytes);
    Asset asset;
    asset.id = m_next_asset_id++;
    asset.name = signed_asset.name + ".sig";
    asset.file = signature.id;
    asset.size = signature.size;
    asset.digest = "sha256:" + signature.sha256;
    asset.content_type = kOctetStream;
    m_files.emplace(signature.id, std::move(signature));
    return asset;
}

ReleasesService::Release ReleasesService::parse_release_locked(const Json& value, const std::string& where) {
    if (!value.is_object()) throw std::invalid_argument("`" + where + "` must be an object");
    const auto prefix = where + ".";
    only_members(value, {"tag_name", "name", "draft", "prerelease", "body", "published_at", "assets", "html_url"},
                 prefix);
    Release release;
    const auto tag = optional_text(value, "tag_name", prefix);
    if (!tag || tag->empty()) throw std::invalid_argument("`" + prefix + "tag_name` must be a non-empty string");
    release.tag_name = *tag;
    release.name = optional_text(value, "name", prefix);
    release.body = optional_text(value, "body", prefix);
    release.html_url = optional_text(value, "html_url", prefix);
    release.draft = optional_flag(value, "draft", prefix);
    release.prerelease = optional_flag(value, "prerelease", prefix);
    const auto published = optional_text(value, "published_at", prefix);
    if (published && !std::regex_match(*published, iso_time_pattern())) {
        throw std::invalid_argument("`" + prefix + "published_at` must be a time like 2026-01-02T03:04:05Z");
    }
    if (published && release.draft) throw std::invalid_argument("`" + prefix + "published_at` given to a draft");
    release.id = m_next_release_id++;
    if (value.contains("assets")) {
        const auto& assets = value["assets"];
        if (!assets.is_array()) throw std::invalid_argument("`" + prefix + "assets` must be an array");
        for (std::size_t i = 0; i < assets.size(); ++i) {
            const auto place = prefix + "assets[" + std::to_string(i) + "]";
            std::vector<Asset> made{parse_asset_locked(assets[i], place)};
            if (assets[i].contains("signed_with")) made.push_back(signature_asset_locked(made[0], assets[i], place));
            for (auto& asset : made) {
                for (const auto& earlier : release.assets) {
                    if (earlier.name == asset.name) {
                        throw std::invalid_argument("`" + place + ".name` repeats an asset name of the release");
                    }
                }
                release.assets.push_back(std::move(asset));
            }
        }
    }
    release.published_at = published;
    return release;
}

void ReleasesService::control_repository(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    const std::string owner = req.matches[1];
    const std::string name = req.matches[2];
    try {
        if (!std::regex_match(owner, repository_name_pattern()) || !std::regex_match(name, repository_name_pattern())) {
            throw std::invalid_argument("the owner and repository names take letters, digits, '.', '-' and '_'");
        }
        only_members(*body, {"releases"}, "");
        if (!body->contains("releases") || !(*body)["releases"].is_array()) {
            throw std::invalid_argument("`releases` must be an array");
        }
        const auto& given = (*body)["releases"];
        const auto base = base_url(req);
        std::lock_guard lock(m_state.mutex());
        Repository repository{owner, name, {}};
        // Releases without a publication time are an hour apart, the first
        // the newest.
        const auto now = now_seconds();
        for (std::size_t i = 0; i < given.size(); ++i) {
            auto release = parse_release_locked(given[i], "releases[" + std::to_string(i) + "]");
            for (const auto& earlier : repository.releases) {
                if (earlier.tag_name == release.tag_name) {
                    throw std::invalid_argument("`releases[" + std::to_string(i) +
                                                "].tag_name` repeats a tag of another release");
                }
            }
            const auto made = now - static_cast<std::int64_t>(i) * 3600;
            release.created_at = release.published_at.value_or(iso_time(made));
            if (!release.draft && !release.published_at) release.published_at = release.created_at;
            repository.releases.push_back(std::move(release));
        }
        Json shown = Json::array();
        for (const auto& release : repository.releases) shown.push_back(release_json(base, repository, release));
        m_repositories[lower(owner + "/" + name)] = std::move(repository);
        reply_json(res, 200, Json{{"ok", true}, {"releases", std::move(shown)}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, control_error(e.what()));
    }
}

void ReleasesService::control_delivery(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        only_members(*body, {"chunked", "bytes_per_second", "cut_after_bytes", "count"}, "");
        Delivery delivery;
        delivery.chunked = optional_flag(*body, "chunked", "");
        delivery.bytes_per_second = optional_count(*body, "bytes_per_second", "").value_or(0);
        delivery.cut_after_bytes = optional_count(*body, "cut_after_bytes", "");
        if (body->contains("count")) {
            const auto& count = (*body)["count"];
            if (!count.is_number_integer() || (count.get<int>() < 1 && count.get<int>() != -1)) {
                throw std::invalid_argument("`count` must be a positive integer or -1");
            }
            delivery.count = count.get<int>();
        }
        std::lock_guard lock(m_state.mutex());
        m_deliveries.push_back(delivery);
        reply_json(res, 200, Json{{"ok", true}, {"planned", m_deliveries.size()}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, control_error(e.what()));
    }
}

void ReleasesService::control_config(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        only_members(*body, {"rate_limit"}, "");
        std::lock_guard lock(m_state.mutex());
        if (body->contains("rate_limit")) {
            const auto& limit = (*body)["rate_limit"];
            const bool valid = limit.is_null() || (limit.is_number_integer() && limit.get<int>() >= 0 &&
                                                   limit.get<int>() <= kHourlyRateLimit);
            if (!valid) throw std::invalid_argument("`rate_limit` must be null or an integer from 0 to 60");
            m_rate_limit = limit.is_null() ? std::nullopt : std::optional<int>(limit.get<int>());
            // The allowance counts from now on.
            m_rate_used = 0;
            m_rate_reset = now_seconds() + kRateWindowSeconds;
        }
        reply_json(res, 200, Json{{"ok", true}, {"rate_limit", m_rate_limit ? Json(*m_rate_limit) : Json(nullptr)}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, control_error(e.what()));
    }
}

void ReleasesService::control_fault(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        m_state.add_fault(kService, parse_fault(*body, {"latest", "list", "download", "object"}));
        reply_json(res, 200, Json{{"ok", true}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, control_error(e.what()));
    }
}

}  // namespace murmo::standin
