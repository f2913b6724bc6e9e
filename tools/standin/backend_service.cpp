/*
 * Plays a Supabase-style backend over HTTP: sign-in with refresh tokens, row inserts and
 * transcription functions, plus control endpoints that seed and inspect it. Client requests pass
 * through serve(), which logs them, checks the API key, applies a planted fault and then forwards
 * to another function server or runs the handler. Handlers run with the state mutex already held;
 * control endpoints bypass serve() and lock for themselves where they touch users, tokens,
 * settings or rows. Users, refresh tokens and repeatable answers live in memory, while events,
 * tickets, transcriptions and recoveries live in SQLite.
 */
#include "backend_service.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "wav.h"

namespace murmo::standin {

namespace {

// Log entries carry this name, and faults are planted, taken and cleared under it, so all of these
// uses have to agree.
constexpr const char* kService = "backend";

// Endpoint names for faults and the request log.
const std::vector<std::string> kEndpoints = {"token",          "user",       "recover",           "client_events",
                                             "support_tickets", "transcribe", "transcribe_stream", "transcribe_postprocess"};

// The API keys never expire in practice: ten years.
constexpr std::int64_t kKeyLifetime = std::int64_t{10} * 365 * 24 * 60 * 60;

// What a refresh token looks like: 16 random bytes in URL-safe base64.
constexpr std::size_t kRefreshTokenBytes = 16;

constexpr const char* kOutdatedMessage = "Sua versão do MURMO não é mais suportada. Atualize o MURMO para continuar.";

// Doubles as the allow-list for insert(), which joins column names into its SQL text. A name
// listed here must also exist in create_tables().
struct TableSchema {
    std::string name;
    std::vector<std::string> columns;  // in the order the table lists them
};

// The tables clients insert into; `details` is the one JSON column.
const std::vector<TableSchema> kInsertTables = {
    {"client_events",
     {"id", "created_at", "user_id", "device_id", "app_version", "event_type", "severity", "message", "details"}},
    {"support_tickets", {"id", "created_at", "user_id", "subject", "message"}},
};

// What the control endpoint lists, besides the insert tables.
const std::vector<std::string> kReadableTables = {"client_events", "support_tickets", "transcriptions",
                                                  "password_recoveries"};

// Cuts the fraction, because the token claims and their expiry check count whole seconds.
std::int64_t now_seconds() { return static_cast<std::int64_t>(epoch_seconds()); }

// Works byte by byte. The cast to unsigned char is needed because `std::tolower` is undefined for
// negative values, which bytes from 0x80 up would be where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Narrows a view from both ends and copies what is left; a text of nothing but blanks becomes
// empty.
std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
    return std::string(text);
}

// Now as the database shows a timestamp with time zone.
std::string timestamp_now() {
    // Read once, so that the seconds and the microseconds below belong to the same moment.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below one second: 1700000000000042 microseconds leave 42, which the format pads to
    // `.000042`.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
    // The `_r` form writes into the caller's struct instead of a buffer shared between threads.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    return text;
}

// Keeps 16 hex digits, which is 8 bytes of the digest. Equal values give equal fingerprints, so a
// log reader can tell that two requests carried the same key or token without seeing it.
std::string fingerprint(std::string_view value) { return "sha256:" + sha256_hex(value).substr(0, 16); }

// Replaces secrets by their fingerprints and audio by its size and digest,
// at any depth.
void mask_body(Json& value) {
    // The members are changed in place, so callers that still need the original body must pass a
    // copy.
    if (value.is_array()) {
        for (auto& item : value) mask_body(item);
        return;
    }
    if (!value.is_object()) return;
    for (auto& [name, member] : value.items()) {
        if (name == "password" || name == "refresh_token" || name == "access_token") {
            if (member.is_string()) member = fingerprint(member.get_ref<const std::string&>());
        } else if (name == "audio_wav_base64" || name == "audio_pcm_base64") {
            if (member.is_string()) {
                const auto& text = member.get_ref<const std::string&>();
                const auto bytes = base64_decode_strict(text);
                // `length` counts the base64 characters as sent, while `sha256` is taken over the
                // decoded bytes and is null when the text does not decode. The new object is
                // complete before the assignment destroys the string that `text` refers to.
                member = Json{{"length", text.size()}, {"sha256", bytes ? Json(sha256_hex(*bytes)) : Json(nullptr)}};
            }
        } else {
            mask_body(member);
        }
    }
}

// The top-level member names as sent: of the object, or of the objects of an
// array in first-seen order.
Json body_keys(const std::string& text) {
    // Parses the raw text again with a type that keeps member order, which the parsed body need
    // not do. For `[{"b":1,"a":2},{"a":3,"c":4}]` the result is `["b","a","c"]`.
    Json keys = Json::array();
    const auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
    // Parsing runs without exceptions; a text that is not JSON yields an empty list.
    if (ordered.is_discarded()) return keys;
    const auto add = [&](const nlohmann::ordered_json& object) {
        for (const auto& [name, member] : object.items()) {
            if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
        }
    };
    if (ordered.is_object()) add(ordered);
    if (ordered.is_array()) {
        for (const auto& item : ordered) {
            if (item.is_object()) add(item);
        }
    }
    return keys;
}

// A missing parameter gives nothing rather than an empty text, which recover() relies on to store
// null when no redirect was asked for.
std::optional<std::string> query_value(const httplib::Request& req, const std::string& name) {
    const auto params = url_query(req);
    const auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

// The token of an `Authorization: Bearer ...` header; an empty text for a
// header of another scheme, nothing when there is no header.
std::optional<std::string> bearer_token(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::nullopt;
    const auto value = req.get_header_value("Authorization");
    static const std::string scheme = "bearer ";
    // The scheme matches in any case, so `BEARER abc` gives `abc`. For `Basic abc` the empty
    // result still counts as a token that is present, so callers go on to verify_jwt() instead of
    // treating the request as anonymous.
    if (value.size() < scheme.size() || lower(value.substr(0, scheme.size())) != scheme) return std::string();
    return trim(std::string_view(value).substr(scheme.size()));
}

// Dotted numeric versions, missing parts 0; a part's leading digits count.
std::vector<long> version_parts(const std::string& version) {
    std::vector<long> parts;
    std::size_t at = 0;
    // `<=` lets the last part be read even when it is empty. With no further dot, `dot` is the
    // text's size and `at` moves one past it, which ends the loop.
    while (at <= version.size()) {
        const auto dot = std::min(version.find('.', at), version.size());
        long value = 0;
        for (std::size_t i = at; i < dot && std::isdigit(static_cast<unsigned char>(version[i])) != 0; ++i) {
            // The cap applies at each digit, so where long has 64 bits a very long run of digits
            // settles at 1000000000 instead of overflowing.
            value = std::min(value * 10 + (version[i] - '0'), 1000000000L);
        }
        parts.push_back(value);
        at = dot + 1;
    }
    while (!parts.empty() && parts.back() == 0) parts.pop_back();
    // Trailing zeros are gone by now: `1.10.0` gives {1, 10}, `2.3b` gives {2, 3} and `0.0.0`
    // gives an empty list.
    return parts;
}

// Vectors compare part by part as numbers, so 1.9 is below 1.10. A version that is a prefix of the
// other is the lower one: {1, 2} is below {1, 2, 1}, while `1.2` and `1.2.0` are equal.
bool version_below(const std::string& version, const std::string& minimum) {
    return version_parts(version) < version_parts(minimum);
}

// A plain shape check: exactly one `@`, something on both sides of it and no white space. A domain
// without a dot passes, so `a@b` is accepted.
bool valid_email(const std::string& email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
           std::none_of(email.begin(), email.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// --- error bodies, as each part of the real service words them ------------

Json auth_error(std::string_view error, std::string_view description) {
    // The token endpoint's error shape. user() and recover() answer with other member names and
    // build their bodies themselves.
    return Json{{"error", error}, {"error_description", description}};
}

// The shape of the table endpoints' errors; `details` and `hint` are sent as null rather than left
// out.
Json postgrest_error(std::string_view code, std::string_view message, Json details = nullptr) {
    return Json{{"code", code}, {"details", std::move(details)}, {"hint", nullptr}, {"message", message}};
}

Json function_error(std::string_view error, std::string_view message) {
    return Json{{"error", error}, {"message", message}};
}

// Gives the second half of a message that user() starts. `none` leaves the switch and gets the
// general ending.
std::string jwt_problem_tail(JwtProblem problem) {
    switch (problem) {
        case JwtProblem::malformed:
            return "token is malformed";
        case JwtProblem::unsupported_algorithm:
            return "signing method is invalid";
        case JwtProblem::bad_signature:
            return "signature is invalid";
        case JwtProblem::expired:
            return "token has invalid claims: token is expired";
        case JwtProblem::none:
            break;
    }
    return "token is invalid";
}

// The default branch covers a malformed token; insert() asks for a message after it has seen a
// problem, so `none` does not arrive here from it.
std::string postgrest_jwt_message(JwtProblem problem) {
    switch (problem) {
        case JwtProblem::expired:
            return "Invalid JWT: JWT expired";
        case JwtProblem::bad_signature:
            return "Invalid JWT: JWSError JWSInvalidSignature";
        case JwtProblem::unsupported_algorithm:
            return "Invalid JWT: JWSError JWSUnsupportedAlgorithm";
        default:
            return "Invalid JWT: JWSError (CompactDecodeError Invalid number of parts)";
    }
}

// The pointer leads into a table that lives as long as the program, so callers may keep it. Null
// means that clients cannot insert into that name.
const TableSchema* insert_table(const std::string& name) {
    for (const auto& table : kInsertTables) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

// Reads `Prefer` as a comma-separated list and compares whole trimmed entries, so `count=exact,
// return=representation` matches on its second entry.
bool wants_representation(const httplib::Request& req) {
    const auto prefer = req.get_header_value("Prefer");
    std::size_t at = 0;
    while (at <= prefer.size()) {
        const auto comma = std::min(prefer.find(',', at), prefer.size());
        if (trim(std::string_view(prefer).substr(at, comma - at)) == "return=representation") return true;
        at = comma + 1;
    }
    return false;
}

// A member that must be text when present (null counts as absent).
std::optional<std::string> text_member(const Json& body, const char* name, std::string* problem) {
    // `problem` is written when something is wrong and otherwise left alone. Callers can therefore
    // pass one text through many checks and look at it once at the end; the last faulty member is
    // the one reported.
    if (!body.contains(name) || body[name].is_null()) return std::nullopt;
    if (!body[name].is_string()) {
        *problem = std::string("`") + name + "` deve ser texto.";
        return std::nullopt;
    }
    return body[name].get<std::string>();
}

// The user's words (`vocabulary`) as the functions take them: absent, or a
// list whose text entries they use; anything else is a 400.
void check_vocabulary(const Json& body, std::string* problem) {
    // Unlike the text members, an explicit null is refused here. The entries of the list are not
    // looked at.
    if (body.contains("vocabulary") && !body["vocabulary"].is_array()) {
        *problem = "`vocabulary` deve ser uma lista de textos.";
    }
}

// Control request bodies: JSON or an answered 400.
std::optional<Json> control_body(const httplib::Request& req, httplib::Response& res) {
    // When this returns nothing, the 400 is already written and the caller just has to return. An
    // empty body is not JSON either and ends the same way.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        reply_json(res, 400, Json{{"error", "the body must be JSON"}});
        return std::nullopt;
    }
    return body;
}

}  // namespace

// --- data folder -----------------------------------------------------------

BackendService::DataDir::DataDir(const std::string& requested) {
    if (!requested.empty()) {
        m_path = requested;
        // Does nothing when the folder already exists. A folder given by the caller is kept at the
        // end; the destructor takes away the database files alone.
        std::filesystem::create_directories(m_path);
        // Every run starts from empty tables.
        std::filesystem::remove(database_path());
        return;
    }
    // `mkdtemp` overwrites the X characters with the name it chose and creates the folder, so it
    // needs a writable buffer rather than a temporary path.
    std::string pattern = (std::filesystem::temp_directory_path() / "murmo-standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "could not make a temporary folder");
    }
    m_path = pattern;
    // Set after the folder exists, which lets the destructor delete the whole tree instead of the
    // database files.
    m_owned = true;
}

BackendService::DataDir::~DataDir() {
    // The overloads that take an error code do not throw for file system errors; an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    if (m_owned) {
        std::filesystem::remove_all(m_path, ignored);
        return;
    }
    // SQLite may leave a journal, write-ahead log or shared-memory file beside the database, so
    // these names are tried too. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(database_path().string() + suffix, ignored);
    }
}

// --- set-up ----------------------------------------------------------------

BackendService::BackendService(State& state, std::string jwt_secret, const std::string& data_dir)
    : m_state(state),
      m_jwt_secret(jwt_secret.empty() ? random_token(32) : std::move(jwt_secret)),
      m_anon_key(sign_jwt({{"iss", "supabase"}, {"ref", "standin"}, {"role", "anon"}, {"iat", now_seconds()},
                           {"exp", now_seconds() + kKeyLifetime}},
                          m_jwt_secret)),
      m_service_role_key(sign_jwt({{"iss", "supabase"}, {"ref", "standin"}, {"role", "service_role"},
                                   {"iat", now_seconds()}, {"exp", now_seconds() + kKeyLifetime}},
                                  m_jwt_secret)),
      m_data_dir(data_dir),
      m_db(m_data_dir.database_path().string()) {
    // The members before this build on each other: the secret signs both keys, and the data folder
    // gives the database its path. Their declaration order in the class has to keep that sequence,
    // which also closes the database before its folder is removed. With a random secret, the keys
    // differ from run to run and clients have to fetch them.
    create_tables();
}

BackendService::~BackendService() = default;

// The columns of `client_events` and `support_tickets` have to match kInsertTables, which decides
// what clients may name. `corrected_text` may not be null, so a transcription without a correction
// stores an empty text. `details` is JSON kept as text and is parsed again when read.
void BackendService::create_tables() {
    m_db.exec(R"sql(
        PRAGMA journal_mode = DELETE;
        CREATE TABLE IF NOT EXISTS client_events (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            created_at TEXT NOT NULL,
            user_id TEXT,
            device_id TEXT,
            app_version TEXT,
            event_type TEXT,
            severity TEXT,
            message TEXT,
            details TEXT);
        CREATE TABLE IF NOT EXISTS support_tickets (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            created_at TEXT NOT NULL,
            user_id TEXT,
            subject TEXT,
            message TEXT);
        CREATE TABLE IF NOT EXISTS transcriptions (
            id TEXT PRIMARY KEY,
            created_at TEXT NOT NULL,
            user_id TEXT NOT NULL,
            source TEXT NOT NULL,
            session_id TEXT,
            device_id TEXT,
            language TEXT,
            model TEXT,
            format_mode TEXT,
            domain_profile TEXT,
            correction_style TEXT,
            audio_sha256 TEXT NOT NULL,
            audio_duration_seconds REAL NOT NULL,
            original_text TEXT NOT NULL,
            corrected_text TEXT NOT NULL,
            correction_pending INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS password_recoveries (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            created_at TEXT NOT NULL,
            email TEXT NOT NULL,
            redirect_to TEXT,
            known_user INTEGER NOT NULL);
    )sql");
}

// Takes no lock itself, so the caller has to hold the state mutex. The signing secret, both API
// keys and the functions upstream stay as they were, so clients can go on with the keys they have.
void BackendService::reset_locked() {
    m_users.clear();
    m_refresh_tokens.clear();
    m_idempotent_answers.clear();
    m_config = Config{};
    // The `AUTOINCREMENT` counters live in `sqlite_sequence`; emptying it as well makes ids start
    // at 1 again, so expected ids do not depend on earlier work.
    m_db.exec(R"sql(
        DELETE FROM client_events;
        DELETE FROM support_tickets;
        DELETE FROM transcriptions;
        DELETE FROM password_recoveries;
        DELETE FROM sqlite_sequence;
    )sql");
}

void BackendService::install(httplib::Server& http) {
    using httplib::Request;
    using httplib::Response;
    // Binds an endpoint name and a member function into a handler that goes through serve(). The
    // name is what faults and the request log use. The lambdas hold `this`, so the service has to
    // live as long as the server can call them.
    const auto route = [this](std::string endpoint, Handler handler) {
        return [this, endpoint = std::move(endpoint), handler](const Request& req, Response& res) {
            serve(endpoint, req, res, handler);
        };
    };
    http.Post("/auth/v1/token", route("token", &BackendService::token));
    http.Get("/auth/v1/user", route("user", &BackendService::user));
    http.Post("/auth/v1/recover", route("recover", &BackendService::recover));
    // One route takes every table name. A name outside kInsertTables is logged as `unknown` but
    // still reaches insert(), which reads the name from the path again and answers 404 with it.
    http.Post(R"(/rest/v1/([^/]+))", [this](const Request& req, Response& res) {
        const std::string table = req.matches[1];
        serve(insert_table(table) != nullptr ? table : "unknown", req, res, &BackendService::insert);
    });
    http.Post("/functions/v1/transcribe", route("transcribe", &BackendService::transcribe));
    http.Post("/functions/v1/transcribe_stream", route("transcribe_stream", &BackendService::transcribe_stream));
    http.Post("/functions/v1/transcribe_postprocess",
              route("transcribe_postprocess", &BackendService::transcribe_postprocess));

    // Everything else under the three prefixes, registered after the real
    // endpoints so that those match first.
    static const std::string any_path = R"(/(auth|rest|functions)/v1(/.*)?)";
    const auto unknown_handler = route("unknown", &BackendService::unknown);
    // The server tries handlers in the order they were added, so putting these above the endpoints
    // would answer every GET and POST with an error.
    http.Get(any_path, unknown_handler);
    http.Post(any_path, unknown_handler);
    http.Put(any_path, unknown_handler);
    http.Patch(any_path, unknown_handler);
    http.Delete(any_path, unknown_handler);

    // Read without the lock: the secret and both keys are set by the constructor, and the code
    // here does not change them afterwards.
    http.Get("/_standin/backend/keys", [this](const Request&, Response& res) {
        reply_json(res, 200,
                   Json{{"anon_key", m_anon_key}, {"service_role_key", m_service_role_key}, {"jwt_secret", m_jwt_secret}});
    });
    http.Post("/_standin/backend/users", [this](const Request& req, Response& res) { control_users(req, res); });
    http.Post("/_standin/backend/config", [this](const Request& req, Response& res) { control_config(req, res); });
    http.Post("/_standin/backend/tokens", [this](const Request& req, Response& res) { control_tokens(req, res); });
    http.Post("/_standin/backend/revoke", [this](const Request& req, Response& res) { control_revoke(req, res); });
    http.Post("/_standin/backend/fault", [this](const Request& req, Response& res) { control_fault(req, res); });
    http.Delete("/_standin/backend/fault", [this](const Request&, Response& res) {
        m_state.clear_faults(kService);
        reply_json(res, 200, Json{{"ok", true}});
    });
    http.Get(R"(/_standin/backend/rows/([a-z_]+))", [this](const Request& req, Response& res) { control_rows(req, res); });
    http.Post("/_standin/backend/functions",
              [this](const Request& req, Response& res) { control_functions(req, res); });
}

// Passes a function call on to another server and copies back its status, content type and body;
// other answer headers are dropped. Beside the content type, just the four listed request headers
// go along, so a function that depends on another one needs it added to the list. May take
// minutes, so it must not run with the state mutex held.
void BackendService::forward_function(const std::string& upstream, const httplib::Request& req,
                                      httplib::Response& res) const {
    httplib::Client client(upstream);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(150));
    client.set_write_timeout(std::chrono::seconds(60));
    httplib::Headers headers;
    for (const char* name : {"Authorization", "apikey", "X-App-Version", "X-Client-Info"}) {
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    }
    const auto content_type =
        req.has_header("Content-Type") ? req.get_header_value("Content-Type") : std::string("application/json");
    auto answer = client.Post(req.path, headers, req.body, content_type);
    if (!answer) {
        // A failure while reading counts as a timeout and gives 504. Other failures, such as a
        // refused connection, give 502.
        const bool timed_out = answer.error() == httplib::Error::Read;
        reply_json(res, timed_out ? 504 : 502,
                   Json{{"code", timed_out ? 504 : 502},
                        {"message", timed_out ? "Function timed out" : "Function is not reachable"}});
        return;
    }
    res.status = answer->status;
    const auto type = answer->has_header("Content-Type") ? answer->get_header_value("Content-Type")
                                                         : std::string("application/json");
    res.set_content(answer->body, type);
}

void BackendService::control_functions(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    if (!body->is_object() || !body->contains("upstream") ||
        !((*body)["upstream"].is_null() || (*body)["upstream"].is_string())) {
        reply_json(res, 400, Json{{"error", "`upstream` must be an http:// address or null"}});
        return;
    }
    // Null turns into an empty text, which serve() takes as no upstream and answers with its own
    // handlers again.
    const std::string upstream = (*body)["upstream"].is_null() ? "" : (*body)["upstream"].get<std::string>();
    if (!upstream.empty() && upstream.rfind("http://", 0) != 0) {
        reply_json(res, 400, Json{{"error", "`upstream` must be an http:// address or null"}});
        return;
    }
    // Taken after the checks, since serve() reads the address under the same mutex from other
    // threads.
    std::lock_guard lock(m_state.mutex());
    m_functions_upstream = upstream;
    reply_json(res, 200, Json{{"upstream", upstream.empty() ? Json() : Json(upstream)}});
}

// --- the way every request goes ---------------------------------------------

void BackendService::serve(const std::string& endpoint, const httplib::Request& req, httplib::Response& res,
                           Handler handler) {
    // An empty body and one that is not JSON both become a discarded value. Handlers test for an
    // object or array and so cover both cases without a separate check.
    const Json body = req.body.empty() ? Json(Json::value_t::discarded) : Json::parse(req.body, nullptr, false);
    // Opened before the key check and the faults, so refused and failed requests show up in the
    // log as well.
    const auto id = m_state.log_open(log_entry(req, endpoint, body));
    // The order matters: a request refused for its key does not reach the faults, so one planted
    // for the next real call is still there. When either step has answered, the handler is skipped
    // and the entry is closed below.
    if (check_api_key(req, res) && !apply_fault(endpoint, res)) {
        const bool function = endpoint == "transcribe" || endpoint == "transcribe_stream" ||
                              endpoint == "transcribe_postprocess";
        std::string upstream;
        // The address is copied under the lock and used after it is released, so a change during a
        // forwarded call affects later requests.
        if (function) {
            std::lock_guard lock(m_state.mutex());
            upstream = m_functions_upstream;
        }
        if (!upstream.empty()) {
            // Outside the lock: the functions call the speech services here.
            forward_function(upstream, req, res);
            // This path returns early and would otherwise leave the log entry open.
            m_state.log_close(id, res.status);
            return;
        }
        try {
            // Held for the whole handler, so handlers run one at a time and may use the users,
            // tokens and database freely. The lock ends with the try block, before a failure is
            // answered.
            std::lock_guard lock(m_state.mutex());
            (this->*handler)(req, body, res);
        } catch (const std::exception& e) {
            // Turns what a handler throws, such as a database error, into a 500 with the message,
            // so the log entry is still closed with a status.
            reply_json(res, 500, Json{{"code", 500}, {"message", std::string("stand-in failure: ") + e.what()}});
        }
    }
    m_state.log_close(id, res.status);
}

Json BackendService::log_entry(const httplib::Request& req, const std::string& endpoint, const Json& body) const {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        // The server's own notes about the connection, not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        // Names are stored in lower case, so a reader finds a header however the client wrote it
        // and repeats in different case land together.
        const auto key = lower(name);
        // The fingerprint of `Authorization` covers the whole value, scheme included, so it
        // differs from the fingerprint of the bare token.
        const auto shown = key == "apikey" || key == "authorization" ? fingerprint(value) : value;
        if (headers.contains(key)) {
            // Repeated headers are joined in one text: `a` and then `b` become `a, b`.
            headers[key] = headers[key].get<std::string>() + ", " + shown;
        } else {
            headers[key] = shown;
        }
    }
    Json query = Json::object();
    for (const auto& [name, value] : url_query(req)) {
        const Json shown = name == "apikey" ? fingerprint(value) : value;
        if (!query.contains(name)) {
            query[name] = shown;
        } else {
            // The second value turns the entry into a list: `?x=1` is logged as `"1"`, and
            // `?x=1&x=2` as `["1","2"]`.
            if (!query[name].is_array()) query[name] = Json::array({query[name]});
            query[name].push_back(shown);
        }
    }
    Json logged_body = nullptr;
    if (!body.is_discarded()) {
        // Masking works on a copy because the handler still needs the real password, tokens and
        // audio.
        logged_body = body;
        mask_body(logged_body);
    } else if (!req.body.empty()) {
        // A body that is not JSON is logged as its text; with no body at all the entry stays null.
        logged_body = req.body;
    }
    return Json{{"service", kService},
                {"endpoint", endpoint},
                {"method", req.method},
                {"path", req.path},
                {"query", std::move(query)},
                {"headers", std::move(headers)},
                {"body", std::move(logged_body)},
                {"body_keys", body.is_discarded() ? Json::array() : body_keys(req.body)},
                {"received_at", epoch_seconds()}};
}

// Writes the 401 itself, so on false the caller has nothing left to answer. This key lets a
// request in; what the caller may do comes from the role in its Authorization token.
bool BackendService::check_api_key(const httplib::Request& req, httplib::Response& res) const {
    std::optional<std::string> key;
    // The header wins whenever it is sent, even if it is wrong; the query parameter is looked at
    // when there is no header.
    if (req.has_header("apikey")) {
        key = req.get_header_value("apikey");
    } else {
        key = query_value(req, "apikey");
    }
    if (!key || key->empty()) {
        reply_json(res, 401,
                   Json{{"message", "No API key found in request"},
                        {"hint", "No `apikey` request header or url param was found."}});
        return false;
    }
    if (*key != m_anon_key && *key != m_service_role_key) {
        reply_json(res, 401,
                   Json{{"message", "Invalid API key"},
                        {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
        return false;
    }
    return true;
}

// True means the fault has answered and the handler must not run. When perform_fault() returns
// false, the request goes on to its handler as usual. The lambda gives the fault's status and
// message the `code` and `message` shape.
bool BackendService::apply_fault(const std::string& endpoint, httplib::Response& res) {
    const auto fault = m_state.take_fault(kService, endpoint);
    if (!fault) return false;
    return perform_fault(m_state, *fault, res, [](int status, std::string_view message) {
        return Json{{"code", status}, {"message", message}};
    });
}

// --- Auth --------------------------------------------------------------------

const BackendService::User* BackendService::user_by_email(const std::string& email) const {
    const auto wanted = lower(trim(email));
    for (const auto& user : m_users) {
        if (lower(user.email) == wanted) return &user;
    }
    return nullptr;
}

const BackendService::User* BackendService::user_by_id(const std::string& id) const {
    for (const auto& user : m_users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

// The public view of a user. The password is left out, and all the times repeat the moment the
// user was added, since nothing here edits a user later.
Json BackendService::user_object(const User& user) const {
    return Json{{"id", user.id},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", user.email},
                {"email_confirmed_at", user.created_at},
                {"phone", ""},
                {"confirmed_at", user.created_at},
                {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                {"user_metadata", Json::object()},
                {"identities", Json::array()},
                {"created_at", user.created_at},
                {"updated_at", user.created_at},
                {"is_anonymous", false}};
}

// Makes an access token and a new refresh token for a session and records the latter. Earlier
// refresh tokens of the session stay in the map, which is how token() can recognise one that is
// used again. The lifetime may be negative: with -60 at second 1000 the token carries `exp` 940
// and has already expired.
Json BackendService::session_for(const User& user, const std::string& session_id, int lifetime_s) {
    const auto now = now_seconds();
    const auto expires_at = now + lifetime_s;
    // user() and function_caller() need `sub` and the `authenticated` role, so a token without
    // these claims would be refused by both.
    const Json claims = {{"sub", user.id},
                         {"email", user.email},
                         {"phone", ""},
                         {"role", "authenticated"},
                         {"aud", "authenticated"},
                         {"iat", now},
                         {"exp", expires_at},
                         {"session_id", session_id},
                         {"aal", "aal1"},
                         {"amr", Json::array({{{"method", "password"}, {"timestamp", now}}})},
                         {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                         {"user_metadata", Json::object()},
                         {"is_anonymous", false}};
    std::string refresh = random_token(kRefreshTokenBytes);
    // Recorded before the text is moved into the answer below, after which `refresh` no longer
    // holds it.
    m_refresh_tokens[refresh] = RefreshToken{user.id, session_id, false};
    return Json{{"access_token", sign_jwt(claims, m_jwt_secret)},
                {"token_type", "bearer"},
                {"expires_in", lifetime_s},
                {"expires_at", expires_at},
                {"refresh_token", std::move(refresh)},
                {"user", user_object(user)}};
}

// Handles both grants. A password starts a new session, while a refresh token continues an
// existing one and is used up by it.
void BackendService::token(const httplib::Request& req, const Json& body, httplib::Response& res) {
    // The grant type is read from the query string, not from the body.
    const auto grant = query_value(req, "grant_type").value_or("");
    if (grant != "password" && grant != "refresh_token") {
        reply_json(res, 400,
                   auth_error("unsupported_grant_type",
                              grant.empty() ? "grant_type is required"
                                            : "Unsupported grant type \"" + grant + "\""));
        return;
    }
    if (!body.is_object()) {
        reply_json(res, 400, auth_error("invalid_request", "Could not read the request body as a JSON object"));
        return;
    }
    if (grant == "password") {
        // A member of the wrong type is treated as missing, so a numeric e-mail gets the same
        // message as none. The password is taken as sent, without trimming.
        const auto email = body.value("email", Json()).is_string() ? trim(body["email"].get<std::string>()) : "";
        const auto password = body.value("password", Json()).is_string() ? body["password"].get<std::string>() : "";
        if (email.empty()) {
            reply_json(res, 400, auth_error("invalid_request", "An email address is required"));
            return;
        }
        if (password.empty()) {
            reply_json(res, 400, auth_error("invalid_request", "A password is required"));
            return;
        }
        const User* found = user_by_email(email);
        // An unknown e-mail and a wrong password get the same answer, so it does not tell which of
        // the two was wrong.
        if (found == nullptr || found->password != password) {
            reply_json(res, 400, auth_error("invalid_grant", "Invalid login credentials"));
            return;
        }
        // Each password sign-in gets its own session id, so ending one session after a token reuse
        // leaves the user's other sessions alone.
        reply_json(res, 200, session_for(*found, random_uuid(), m_config.access_token_lifetime_s));
        return;
    }

    // `value` returns a temporary; binding it to a const reference keeps it alive to the end of
    // the function.
    const auto& presented = body.value("refresh_token", Json());
    if (!presented.is_string() || presented.get<std::string>().empty()) {
        reply_json(res, 400, auth_error("invalid_request", "A refresh token is required"));
        return;
    }
    const auto it = m_refresh_tokens.find(presented.get<std::string>());
    // The user list can be replaced while tokens remain. A token whose user is no longer there is
    // answered like one that does not exist.
    const User* owner = it == m_refresh_tokens.end() ? nullptr : user_by_id(it->second.user_id);
    if (owner == nullptr) {
        reply_json(res, 400, auth_error("invalid_grant", "Invalid Refresh Token: Refresh Token Not Found"));
        return;
    }
    if (it->second.used) {
        // A token used twice means it may have leaked: the whole session ends.
        const auto session = it->second.session_id;
        // Suppose A was exchanged for B and A comes again: B is marked as used too, so whoever
        // holds B has to sign in anew. Access tokens already issued keep working until they
        // expire.
        for (auto& [text, token] : m_refresh_tokens) {
            if (token.session_id == session) token.used = true;
        }
        reply_json(res, 400, auth_error("invalid_grant", "Invalid Refresh Token: Already Used"));
        return;
    }
    // Marked before the successor is made, so this token works once.
    it->second.used = true;
    // The successor keeps the session id, which links the whole chain for the reuse check above.
    // It is copied out because session_for() adds to the same map.
    const auto session_id = it->second.session_id;
    reply_json(res, 200, session_for(*owner, session_id, m_config.access_token_lifetime_s));
}

void BackendService::user(const httplib::Request& req, const Json&, httplib::Response& res) {
    const auto token = bearer_token(req);
    if (!token) {
        reply_json(res, 401,
                   Json{{"code", 401}, {"error_code", "no_authorization"}, {"message", "This endpoint requires a Bearer token"}});
        return;
    }
    // The anon and service keys are signed with the same secret and so pass this check. The test
    // of `sub` and role below is what turns them away.
    const auto check = verify_jwt(*token, m_jwt_secret, now_seconds());
    std::string problem;
    if (check.problem != JwtProblem::none) {
        problem = "invalid JWT: unable to parse or verify signature, " + jwt_problem_tail(check.problem);
    } else if (!check.claims.value("sub", Json()).is_string() || check.claims.value("role", "") != "authenticated") {
        problem = "invalid JWT: token has invalid claims: not a user's access token (no sub claim)";
    }
    if (!problem.empty()) {
        reply_json(res, 401, Json{{"code", 401}, {"error_code", "bad_jwt"}, {"message", problem}});
        return;
    }
    // A token can outlive its user when the user list is replaced. Its signature is still good, so
    // the answer is 403 rather than 401.
    const User* found = user_by_id(check.claims["sub"].get<std::string>());
    if (found == nullptr) {
        reply_json(res, 403,
                   Json{{"code", 403},
                        {"error_code", "user_not_found"},
                        {"message", "User from sub claim in JWT does not exist"}});
        return;
    }
    reply_json(res, 200, user_object(*found));
}

// Records the request in a table, where the control endpoint can read it. No message is sent from
// here.
void BackendService::recover(const httplib::Request& req, const Json& body, httplib::Response& res) {
    if (!body.is_object()) {
        reply_json(res, 400,
                   Json{{"code", 400}, {"error_code", "bad_json"}, {"msg", "Could not parse the request body as JSON"}});
        return;
    }
    const auto email = body.value("email", Json()).is_string() ? trim(body["email"].get<std::string>()) : "";
    if (email.empty()) {
        reply_json(res, 422,
                   Json{{"code", 422}, {"error_code", "validation_failed"}, {"msg", "Password recovery requires an email"}});
        return;
    }
    if (!valid_email(email)) {
        reply_json(res, 422,
                   Json{{"code", 422},
                        {"error_code", "validation_failed"},
                        {"msg", "Unable to validate email address: invalid format"}});
        return;
    }
    // A missing redirect is stored as null, which keeps it apart from one that was sent empty.
    const auto redirect_to = query_value(req, "redirect_to");
    const Json redirect = redirect_to ? Json(*redirect_to) : Json(nullptr);
    // `known_user` notes for a test whether the address had an account, which the client's answer
    // does not show. The flag is stored as an integer and becomes a boolean again in rows_of().
    m_db.query("INSERT INTO password_recoveries (created_at, email, redirect_to, known_user) VALUES (?, ?, ?, ?)",
               {timestamp_now(), email, redirect, user_by_email(email) != nullptr});
    // Known or not, the answer is the same: it never tells who has an account.
    reply_json(res, 200, Json::object());
}

// --- tables ------------------------------------------------------------------

void BackendService::insert(const httplib::Request& req, const Json& body, httplib::Response& res) {
    // No token and a token with the `anon` role both leave this as it starts; the other two roles
    // are filled in below. A token that is present but does not verify is refused rather than
    // treated as anonymous.
    Caller caller;
    if (const auto token = bearer_token(req)) {
        const auto check = verify_jwt(*token, m_jwt_secret, now_seconds());
        if (check.problem != JwtProblem::none) {
            reply_json(res, 401, postgrest_error("PGRST301", postgrest_jwt_message(check.problem)));
            return;
        }
        const auto role = check.claims.value("role", "");
        if (role == "authenticated") {
            caller.role = Role::authenticated;
            if (check.claims.value("sub", Json()).is_string()) caller.user_id = check.claims["sub"].get<std::string>();
        } else if (role == "service_role") {
            // No user id is kept for the service role, since the row rule below does not apply to
            // it.
            caller.role = Role::service_role;
        } else if (role != "anon") {
            reply_json(res, 401, postgrest_error("PGRST301", "Invalid JWT: role \"" + role + "\" does not exist"));
            return;
        }
    }

    const std::string name = req.matches[1];
    const TableSchema* table = insert_table(name);
    if (table == nullptr) {
        reply_json(res, 404, postgrest_error("42P01", "relation \"public." + name + "\" does not exist"));
        return;
    }
    if (body.is_discarded() || !(body.is_object() || body.is_array())) {
        reply_json(res, 400, postgrest_error("PGRST102", "Empty or invalid json"));
        return;
    }
    // A single object is handled as a list of one, so the checks and the insert have one path.
    const Json rows = body.is_object() ? Json::array({body}) : body;
    // All rows are checked before the first one is written, so a mistake in the last row leaves
    // the table untouched.
    for (const auto& row : rows) {
        if (!row.is_object()) {
            reply_json(res, 400, postgrest_error("PGRST102", "Empty or invalid json"));
            return;
        }
        // A bulk insert names the same columns in every row.
        const auto same_keys = [&](const Json& other) {
            // Keys are unique within an object, so equal counts plus every key found mean the same
            // set, whatever the order.
            if (other.size() != row.size()) return false;
            for (const auto& [column, value] : other.items()) {
                if (!row.contains(column)) return false;
            }
            return true;
        };
        // `rows[0]` is read inside the loop, so it exists; an empty array skips the loop and does
        // not get here.
        if (!same_keys(rows[0])) {
            reply_json(res, 400, postgrest_error("PGRST102", "All object keys must match"));
            return;
        }
        for (const auto& [column, value] : row.items()) {
            // This check also guards the SQL text: column names cannot be bound as parameters and
            // are joined into the statement further down, so a name has to be in the table's list
            // first.
            if (std::find(table->columns.begin(), table->columns.end(), column) == table->columns.end()) {
                reply_json(res, 400,
                           postgrest_error("PGRST204", "Could not find the '" + column + "' column of '" + name +
                                                           "' in the schema cache"));
                return;
            }
        }
        // The id is optional. Absent or null, SQLite assigns the next one.
        if (row.contains("id") && !row["id"].is_null() && !row["id"].is_number_integer()) {
            reply_json(res, 400,
                       postgrest_error("22P02", "invalid input syntax for type bigint: " + row["id"].dump()));
            return;
        }
    }
    // The row rule: a user writes rows of their own only. Without a user
    // token, nothing passes (the service key passes everything).
    if (caller.role != Role::service_role) {
        for (const auto& row : rows) {
            const auto& owner = row.value("user_id", Json());
            if (caller.role == Role::anon || caller.user_id.empty() || !owner.is_string() ||
                owner.get<std::string>() != caller.user_id) {
                // Without a user the answer is 401, since signing in may help. A signed-in user
                // who names another owner, or none, gets 403.
                reply_json(res, caller.role == Role::anon ? 401 : 403,
                           postgrest_error("42501",
                                           "new row violates row-level security policy for table \"" + name + "\""));
                return;
            }
        }
    }

    Json inserted = Json::array();
    try {
        // One transaction for all rows: the commit is reached after the last insert has worked, so
        // a duplicate in the third row does not commit the first two.
        Transaction transaction(m_db);
        for (const auto& row : rows) {
            std::string columns = "created_at";
            std::string marks = "?";
            // The column is always written because it may not be null. A text sent by the client
            // is kept; anything else is replaced by the current time.
            std::vector<Json> values = {row.value("created_at", Json()).is_string() ? row["created_at"]
                                                                                     : Json(timestamp_now())};
            for (const auto& [column, value] : row.items()) {
                // Already placed first; adding it again would name the column twice.
                if (column == "created_at") continue;
                columns += ", " + column;
                marks += ", ?";
                // Text columns take any scalar as its text; `details` keeps JSON.
                if (column == "details" || column == "id" || value.is_null() || value.is_string()) {
                    values.push_back(value);
                } else {
                    // Sent as its JSON text: 42 is stored as `42` and true as `true`.
                    values.push_back(value.dump());
                }
            }
            // Just the names go into the statement; the values are bound to the marks, so their
            // number and order must match. `RETURNING *` brings back the row with the id and
            // defaults SQLite filled in.
            auto stored = m_db.query("INSERT INTO " + name + " (" + columns + ") VALUES (" + marks + ") RETURNING *",
                                     values);
            inserted.push_back(std::move(stored.at(0)));
        }
        transaction.commit();
    } catch (const DatabaseError& e) {
        // A repeated id becomes a 409. Other database errors are thrown on to serve(), which
        // answers 500.
        if (e.code() == SQLITE_CONSTRAINT_PRIMARYKEY || e.code() == SQLITE_CONSTRAINT_UNIQUE) {
            reply_json(res, 409,
                       postgrest_error("23505", "duplicate key value violates unique constraint \"" + name + "_pkey\"",
                                       "Key (id) already exists."));
            return;
        }
        throw;
    }
    for (auto& row : inserted) {
        if (row.contains("details") && row["details"].is_string()) {
            // SQLite returns `details` as text; parsed, it reaches the client as JSON instead of a
            // quoted string.
            row["details"] = Json::parse(row["details"].get<std::string>(), nullptr, false);
        }
    }
    res.status = 201;
    res.set_header("Content-Range", "*/*");
    // Without the `Prefer` entry the client gets 201 and no body.
    if (wants_representation(req)) {
        // Bytes that are not valid UTF-8 are replaced, since `dump` would otherwise throw on them
        // after the rows were committed.
        res.set_content(inserted.dump(-1, ' ', false, Json::error_handler_t::replace),
                        "application/json; charset=utf-8");
    }
}

// --- functions -----------------------------------------------------------------

std::optional<BackendService::Caller> BackendService::function_caller(const httplib::Request& req,
                                                                      httplib::Response& res) const {
    // The common gate of the three functions. When it returns nothing, the refusal is already
    // written and the handler just returns.
    const auto token = bearer_token(req);
    if (!token) {
        reply_json(res, 401, Json{{"code", 401}, {"message", "Missing authorization header"}});
        return std::nullopt;
    }
    const auto check = verify_jwt(*token, m_jwt_secret, now_seconds());
    // A user's own token is required: the service key, which may insert any row, is refused here.
    if (check.problem != JwtProblem::none || check.claims.value("role", "") != "authenticated" ||
        !check.claims.value("sub", Json()).is_string()) {
        reply_json(res, 401, Json{{"code", 401}, {"message", "Invalid JWT"}});
        return std::nullopt;
    }
    if (m_config.min_app_version) {
        // A client that sends no version counts as 0.0.0 and so falls below every minimum above
        // zero. With a minimum of 1.4.0, 1.3.9 gets 426 and 1.4 passes.
        const auto version = req.has_header("X-App-Version") ? trim(req.get_header_value("X-App-Version")) : "0.0.0";
        if (version_below(version, *m_config.min_app_version)) {
            reply_json(res, 426,
                       Json{{"error", "client_outdated"},
                            {"min_supported_version", *m_config.min_app_version},
                            {"message", kOutdatedMessage}});
            return std::nullopt;
        }
    }
    return Caller{Role::authenticated, check.claims["sub"].get<std::string>()};
}

// The shared second half of transcribe() and transcribe_stream(), which have checked the audio by
// now. It replays a known answer or checks the options, picks the texts from the fixtures, stores
// the row and answers. `options` is the whole request body.
void BackendService::answer_transcription(const Caller& caller, const Json& options, const std::string& source,
                                          std::string_view pcm, double duration_s, const httplib::Request& req,
                                          httplib::Response& res) {
    const std::string key = req.has_header("Idempotency-Key") ? trim(req.get_header_value("Idempotency-Key")) : "";
    // The user id is part of the slot, so two users who send the same key do not get each other's
    // transcription.
    const std::string slot = caller.user_id + "\n" + key;
    if (!key.empty()) {
        // A repeated key returns the stored answer with its first id and adds no row. This comes
        // before the option checks, so the repeated request's options and audio have no influence.
        if (const auto known = m_idempotent_answers.find(slot); known != m_idempotent_answers.end()) {
            reply_json(res, 200, known->second);
            return;
        }
    }
    std::string problem;
    const auto language = text_member(options, "language", &problem);
    const auto model = text_member(options, "model", &problem);
    const auto format_mode = text_member(options, "format_mode", &problem);
    const auto domain_profile = text_member(options, "domain_profile", &problem);
    const auto style = text_member(options, "correction_style", &problem);
    const auto device_id = text_member(options, "device_id", &problem);
    const auto session_id = text_member(options, "session_id", &problem);
    // Checked for its type like the others, but the value is not used.
    text_member(options, "corrector_model", &problem);
    const auto& correct_member = options.value("correct", Json());
    if (!correct_member.is_null() && !correct_member.is_boolean()) problem = "`correct` deve ser verdadeiro ou falso.";
    if (options.contains("metadata") && !options["metadata"].is_null() && !options["metadata"].is_object()) {
        problem = "`metadata` deve ser um objeto.";
    }
    check_vocabulary(options, &problem);
    if (!problem.empty()) {
        reply_json(res, 400, function_error("invalid_request", problem));
        return;
    }
    // A missing or null `correct` means no correction.
    const bool correct = correct_member.is_boolean() && correct_member.get<bool>();
    const bool pending = m_config.correction_pending;

    const auto started = std::chrono::steady_clock::now();
    const auto digest = sha256_hex(pcm);
    // The digest of the samples picks the transcript, so the same audio gives the same text as
    // long as the fixtures stay the same.
    const auto original = m_state.fixtures().transcript_for(digest);
    const auto heard = std::chrono::steady_clock::now();
    // Empty when no correction was asked for or when it is put off for transcribe_postprocess() to
    // make later.
    const auto corrected = correct && !pending ? m_state.fixtures().correction_for(original) : std::string();
    const auto done = std::chrono::steady_clock::now();
    const auto ms = [](auto duration) {
        // Whole milliseconds, cut and not rounded. Two steps of 0.6 ms show as 0 and 0 while the
        // total shows 1, so the parts need not add up to it.
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };

    const auto id = random_uuid();
    // The 16 values are bound by position and must stay in the order of the column list. Options
    // the client left out get their defaults here, except session, device and style, which are
    // stored as null.
    m_db.query(
        "INSERT INTO transcriptions (id, created_at, user_id, source, session_id, device_id, language, model, "
        "format_mode, domain_profile, correction_style, audio_sha256, audio_duration_seconds, original_text, "
        "corrected_text, correction_pending) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, timestamp_now(), caller.user_id, source, session_id ? Json(*session_id) : Json(),
         device_id ? Json(*device_id) : Json(), language.value_or("pt"), model.value_or("whisper-large-v3-turbo"),
         format_mode.value_or("balanced"), domain_profile.value_or("none"), style ? Json(*style) : Json(), digest,
         duration_s, original, corrected, pending});

    Json transcription = {{"id", id},
                          {"original_text", original},
                          {"corrected_text", corrected},
                          {"correction_pending", pending},
                          {"audio_duration_seconds", duration_s}};
    // Left out while a correction is pending, so a client can tell that the final text is still to
    // come. Otherwise an empty correction falls back to the original text.
    if (!pending) transcription["text_to_paste"] = corrected.empty() ? original : corrected;
    // Pending wins over `correct`: with the setting on, the mode is `background` even if no
    // correction was asked for.
    const char* mode = pending ? "background" : (correct ? "sync" : "none");
    Json answer{{"transcription", std::move(transcription)},
                {"processing",
                 {{"correction_mode", mode},
                  {"latency_ms",
                   {{"stt", ms(heard - started)}, {"correction", ms(done - heard)}, {"total", ms(done - started)}}}}}};
    // Only a successful answer is kept, so a request refused for its options can be sent again
    // with the same key.
    if (!key.empty()) m_idempotent_answers[slot] = answer;
    reply_json(res, 200, answer);
}

// Takes a complete WAV file. The checks go from the outside in, body, text, base64, WAV, length,
// and each has its own error code, so the order decides which one a doubly wrong request gets.
void BackendService::transcribe(const httplib::Request& req, const Json& body, httplib::Response& res) {
    const auto caller = function_caller(req, res);
    if (!caller) return;
    if (!body.is_object()) {
        reply_json(res, 400, function_error("invalid_json", "O corpo da requisição deve ser um objeto JSON."));
        return;
    }
    const auto& audio = body.value("audio_wav_base64", Json());
    if (!audio.is_string() || audio.get<std::string>().empty()) {
        reply_json(res, 400, function_error("missing_audio", "audio_wav_base64 ausente."));
        return;
    }
    const auto bytes = base64_decode_strict(audio.get<std::string>());
    if (!bytes) {
        reply_json(res, 400, function_error("invalid_base64", "audio_wav_base64 não é base64 válido."));
        return;
    }
    const auto wav = parse_wav(*bytes);
    if (!wav.valid) {
        reply_json(res, 400, function_error("invalid_wav", "Áudio WAV inválido: " + wav.error + "."));
        return;
    }
    // A well-formed WAV can still hold no samples, which gets a code of its own.
    if (wav.frames == 0) {
        reply_json(res, 400, function_error("empty_audio", "O áudio está vazio."));
        return;
    }
    answer_transcription(*caller, body, "transcribe", wav.data, wav.duration_s, req, res);
}

// Takes raw samples, so the rate and channel count that a WAV header would carry have to come in
// the body and are checked here.
void BackendService::transcribe_stream(const httplib::Request& req, const Json& body, httplib::Response& res) {
    const auto caller = function_caller(req, res);
    if (!caller) return;
    if (!body.is_object()) {
        reply_json(res, 400, function_error("invalid_json", "O corpo da requisição deve ser um objeto JSON."));
        return;
    }
    // A missing action is null and differs from the text as well, so it is refused the same way.
    if (body.value("action", Json()) != "transcribe") {
        reply_json(res, 400, function_error("invalid_action", "`action` deve ser \"transcribe\"."));
        return;
    }
    // Required here, although the shared half treats it as optional for transcribe().
    const auto& session = body.value("session_id", Json());
    if (!session.is_string() || session.get<std::string>().empty()) {
        reply_json(res, 400, function_error("invalid_request", "session_id ausente."));
        return;
    }
    const auto& audio = body.value("audio_pcm_base64", Json());
    if (!audio.is_string() || audio.get<std::string>().empty()) {
        reply_json(res, 400, function_error("missing_audio", "audio_pcm_base64 ausente."));
        return;
    }
    const auto pcm = base64_decode_strict(audio.get<std::string>());
    if (!pcm) {
        reply_json(res, 400, function_error("invalid_base64", "audio_pcm_base64 não é base64 válido."));
        return;
    }
    const auto& rate = body.value("sample_rate", Json());
    const auto& channels = body.value("channels", Json());
    // The type is tested first: reading an integer from a text or null would throw and end as a
    // 500 instead of this 400.
    if (!rate.is_number_integer() || rate.get<std::int64_t>() < 8000 || rate.get<std::int64_t>() > 48000) {
        reply_json(res, 400, function_error("invalid_audio_format", "sample_rate deve ser um inteiro de 8000 a 48000."));
        return;
    }
    if (!channels.is_number_integer() || channels.get<std::int64_t>() < 1 || channels.get<std::int64_t>() > 2) {
        reply_json(res, 400, function_error("invalid_audio_format", "channels deve ser 1 ou 2."));
        return;
    }
    // Two bytes for each 16-bit sample in each channel: 2 for mono and 4 for stereo.
    const auto frame_bytes = static_cast<std::size_t>(2 * channels.get<std::int64_t>());
    // A length that cuts a frame is refused: 10 bytes of stereo leave 2 over.
    if (pcm->size() % frame_bytes != 0) {
        reply_json(res, 400,
                   function_error("invalid_audio_format", "O PCM deve ter amostras inteiras de 16 bits por canal."));
        return;
    }
    // Frames over rate: 64000 bytes of stereo are 16000 frames, which at 16000 Hz last 1 second.
    // The remainder was ruled out above, so the whole-number division loses nothing.
    const double duration_s =
        static_cast<double>(pcm->size() / frame_bytes) / static_cast<double>(rate.get<std::int64_t>());
    answer_transcription(*caller, body, "transcribe_stream", *pcm, duration_s, req, res);
}

// Makes the correction for a transcription stored earlier and clears its pending flag. It may be
// called again, for instance with another style, and then overwrites the earlier result.
void BackendService::transcribe_postprocess(const httplib::Request& req, const Json& body, httplib::Response& res) {
    const auto caller = function_caller(req, res);
    if (!caller) return;
    if (!body.is_object()) {
        reply_json(res, 400, function_error("invalid_json", "O corpo da requisição deve ser um objeto JSON."));
        return;
    }
    std::string problem;
    const auto id = text_member(body, "transcription_id", &problem);
    const auto style = text_member(body, "style", &problem);
    const auto format_mode = text_member(body, "format_mode", &problem);
    const auto domain_profile = text_member(body, "domain_profile", &problem);
    check_vocabulary(body, &problem);
    // Reported when the types were fine, so a more exact message from the checks above is not
    // replaced.
    if (problem.empty() && (!id || trim(*id).empty())) problem = "transcription_id ausente.";
    if (!problem.empty()) {
        reply_json(res, 400, function_error("invalid_request", problem));
        return;
    }
    // The owner is part of the search, so another user's transcription looks exactly like one that
    // does not exist.
    const auto rows = m_db.query("SELECT original_text FROM transcriptions WHERE id = ? AND user_id = ?",
                                 {trim(*id), caller->user_id});
    if (rows.empty()) {
        reply_json(res, 404, function_error("transcription_not_found", "Transcrição não encontrada."));
        return;
    }
    // Starts from the original text and not from an earlier correction, so repeated calls do not
    // build on each other.
    const auto corrected = m_state.fixtures().correction_for(rows[0]["original_text"].get<std::string>());
    const auto chosen_style = style.value_or("neutro");
    const auto chosen_format = format_mode.value_or("balanced");
    // The id alone is enough here, since the search above has tied it to the caller under the same
    // lock. Options left out are written as their defaults and replace what the row held before.
    m_db.query(
        "UPDATE transcriptions SET corrected_text = ?, correction_pending = 0, correction_style = ?, format_mode = ?, "
        "domain_profile = ? WHERE id = ?",
        {corrected, chosen_style, chosen_format, domain_profile.value_or("none"), trim(*id)});
    reply_json(res, 200,
               Json{{"transcription_id", trim(*id)},
                    {"corrected_text", corrected},
                    {"text_to_paste", corrected},
                    {"style", chosen_style},
                    {"format_mode", chosen_format},
                    {"correction_pending", false}});
}

// Answers requests under the three prefixes that no endpoint took, in the error shape that belongs
// to each prefix; what is neither `/rest/` nor `/functions/` gets the auth shape.
void BackendService::unknown(const httplib::Request& req, const Json&, httplib::Response& res) {
    const auto& path = req.path;
    if (path.rfind("/rest/", 0) == 0) {
        reply_json(res, 405, postgrest_error("PGRST117", "Unsupported HTTP method: " + req.method));
    } else if (path.rfind("/functions/", 0) == 0) {
        reply_json(res, 404, Json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
    } else {
        reply_json(res, 404, Json{{"code", 404}, {"error_code", "not_found"}, {"msg", "Unhandled request"}});
    }
}

// --- control -----------------------------------------------------------------

Json BackendService::config_json() const {
    // Uses the names that control_config() accepts, so an answer can be sent back as a request.
    // Null stands for no minimum version.
    return Json{{"access_token_lifetime_s", m_config.access_token_lifetime_s},
                {"min_app_version", m_config.min_app_version ? Json(*m_config.min_app_version) : Json()},
                {"correction_pending", m_config.correction_pending}};
}

// Replaces the whole user list; it does not add to it. The new list is built aside and takes over
// when every entry has passed, so a refused request leaves the old users in place.
void BackendService::control_users(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    std::vector<User> users;
    const auto created_at = timestamp_now();
    const auto refuse = [&](const std::string& why) { reply_json(res, 400, Json{{"error", why}}); };
    if (!body->is_array()) return refuse("the users must be a JSON array");
    for (const auto& item : *body) {
        const bool complete = item.is_object() && item.value("email", Json()).is_string() &&
                              item.value("password", Json()).is_string() && item.value("id", Json()).is_string();
        if (!complete) return refuse("every user needs text `email`, `password` and `id`");
        User user{item["id"].get<std::string>(), item["email"].get<std::string>(), item["password"].get<std::string>(),
                  created_at};
        if (user.id.empty() || !valid_email(user.email)) return refuse("a user needs an id and a valid e-mail");
        for (const auto& other : users) {
            // E-mails are compared without regard to case because sign-in looks them up that way;
            // otherwise the second of two such users could not be reached.
            if (lower(other.email) == lower(user.email) || other.id == user.id) {
                return refuse("two users share an e-mail or an id");
            }
        }
        users.push_back(std::move(user));
    }
    // Taken after the checks, which work on local data alone.
    std::lock_guard lock(m_state.mutex());
    m_users = std::move(users);
    reply_json(res, 200, Json{{"ok", true}, {"users", m_users.size()}});
}

// Changes the settings that are named and leaves the others as they are; the answer shows all of
// them.
void BackendService::control_config(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    const auto refuse = [&](const std::string& why) { reply_json(res, 400, Json{{"error", why}}); };
    if (!body->is_object()) return refuse("the configuration must be a JSON object");
    // Unknown names are refused before anything is read, so a misspelt setting is not silently
    // ignored.
    for (const auto& [name, value] : body->items()) {
        if (name != "access_token_lifetime_s" && name != "min_app_version" && name != "correction_pending") {
            return refuse("unknown setting `" + name + "`");
        }
    }
    std::lock_guard lock(m_state.mutex());
    // Changes go into a copy that is stored at the end, so a bad value in one setting does not
    // leave another half applied.
    Config config = m_config;
    if (body->contains("access_token_lifetime_s")) {
        const auto& value = (*body)["access_token_lifetime_s"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > kKeyLifetime) {
            return refuse("`access_token_lifetime_s` must be a positive whole number of seconds");
        }
        // Fits an int: the upper limit checked above is 315360000 seconds.
        config.access_token_lifetime_s = value.get<int>();
    }
    if (body->contains("min_app_version")) {
        const auto& value = (*body)["min_app_version"];
        if (!value.is_null() && !value.is_string()) return refuse("`min_app_version` must be a version text or null");
        // Null removes the minimum, and function_caller() then skips the version check.
        config.min_app_version =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    }
    if (body->contains("correction_pending")) {
        const auto& value = (*body)["correction_pending"];
        if (!value.is_boolean()) return refuse("`correction_pending` must be true or false");
        config.correction_pending = value.get<bool>();
    }
    m_config = config;
    reply_json(res, 200, config_json());
}

// Opens a session for a user without a password, with a lifetime of the caller's choice. It goes
// through session_for(), so the tokens behave like those from a sign-in.
void BackendService::control_tokens(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    const auto refuse = [&](const std::string& why) { reply_json(res, 400, Json{{"error", why}}); };
    if (!body->is_object() || !body->value("email", Json()).is_string()) return refuse("`email` is required");
    std::lock_guard lock(m_state.mutex());
    int lifetime = m_config.access_token_lifetime_s;
    if (body->contains("lifetime_s")) {
        const auto& value = (*body)["lifetime_s"];
        // Negative values are allowed, so a client can be handed a token that has expired already.
        if (!value.is_number_integer() || value.get<std::int64_t>() < -kKeyLifetime ||
            value.get<std::int64_t>() > kKeyLifetime) {
            return refuse("`lifetime_s` must be a whole number of seconds");
        }
        lifetime = value.get<int>();
    }
    const User* found = user_by_email((*body)["email"].get<std::string>());
    if (found == nullptr) return refuse("no user has that e-mail");
    reply_json(res, 200, session_for(*found, random_uuid(), lifetime));
}

// Ends every session of a user, as a sign-out elsewhere or a password
// change does: their refresh tokens are gone, access tokens live on until
// they expire.
void BackendService::control_revoke(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    if (!body->is_object() || !body->value("email", Json()).is_string()) {
        reply_json(res, 400, Json{{"error", "`email` is required"}});
        return;
    }
    std::lock_guard lock(m_state.mutex());
    const User* found = user_by_email((*body)["email"].get<std::string>());
    if (found == nullptr) {
        reply_json(res, 400, Json{{"error", "no user has that e-mail"}});
        return;
    }
    std::size_t revoked = 0;
    // `erase` returns the next position, and moving on from an erased entry would be undefined, so
    // the loop advances in just one of its branches.
    for (auto it = m_refresh_tokens.begin(); it != m_refresh_tokens.end();) {
        if (it->second.user_id == found->id) {
            it = m_refresh_tokens.erase(it);
            ++revoked;
        } else {
            ++it;
        }
    }
    // The count includes tokens that were already used, since those stay in the map until they are
    // revoked or reset.
    reply_json(res, 200, Json{{"ok", true}, {"revoked", revoked}});
}

void BackendService::control_fault(const httplib::Request& req, httplib::Response& res) {
    const auto body = control_body(req, res);
    if (!body) return;
    try {
        // parse_fault() gets the list of endpoint names. When it throws `std::invalid_argument`,
        // nothing is planted and the message becomes the 400.
        m_state.add_fault(kService, parse_fault(*body, kEndpoints));
        reply_json(res, 200, Json{{"ok", true}});
    } catch (const std::invalid_argument& e) {
        reply_json(res, 400, Json{{"error", e.what()}});
    }
}

// The table name goes into the SQL text as it is, so callers have to check it against a fixed list
// first and hold the state mutex.
Json BackendService::rows_of(const std::string& table) {
    // `transcriptions` has a text id but still a hidden rowid, so this order works for all four
    // tables.
    auto rows = m_db.query("SELECT * FROM " + table + " ORDER BY rowid");
    for (auto& row : rows) {
        if (row.contains("details") && row["details"].is_string()) {
            row["details"] = Json::parse(row["details"].get<std::string>(), nullptr, false);
        }
        for (const char* flag : {"correction_pending", "known_user"}) {
            // SQLite stores the flags as 0 and 1; this makes them booleans for the reader.
            if (row.contains(flag)) row[flag] = row[flag].get<std::int64_t>() != 0;
        }
    }
    return rows;
}

void BackendService::control_rows(const httplib::Request& req, httplib::Response& res) {
    const std::string table = req.matches[1];
    // The route lets any lower-case name through; this list is what keeps SQLite's own tables out.
    if (std::find(kReadableTables.begin(), kReadableTables.end(), table) == kReadableTables.end()) {
        reply_json(res, 404, Json{{"error", "no table `" + table + "`"}});
        return;
    }
    std::lock_guard lock(m_state.mutex());
    reply_json(res, 200, rows_of(table));
}

}  // namespace murmo::standin
