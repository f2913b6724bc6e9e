// The outbox worker over real HTTP against the stand-in backend, with a real
// encrypted queue in a temporary folder and the user signed in through the
// real session. Rounds are driven one at a time with run_once() and a clock
// of the test's own; the thread itself is tested for its start, wake-up and
// stop.
#include "outbox/outbox_worker.h"

#include "backend/backend_fixture.h"
#include "audio/wav.h"
#include "backend/auth_service.h"
#include "storage/local_crypto.h"
#include "support/log_capture.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace murmo::outbox {
namespace {

using nlohmann::json;
using test::BackendFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTranscript = "ola do murmo no caminho";

// One second of a quiet tone per second asked for, as a 16 kHz mono WAV.
std::string wav_of(double seconds) {
    audio::Recording recording;
    // The length sets the size of the file and its digest. 20 seconds become 320000 frames, and
    // the encoded file is 640044 bytes: 640000 of samples behind a 44-byte header. Tests that need
    // distinct recordings ask for different lengths, since the tone itself does not vary.
    const auto frames = static_cast<std::size_t>(seconds * 16000);
    recording.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        recording.samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 330.0 * static_cast<double>(i) / 16000.0));
    }
    return audio::encode_wav(recording);
}

// A loopback port nobody listens on.
int dead_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname() below reads back which one it
    // was. The socket is bound but never put to listen, and it is closed before the number is
    // returned, so a connection to that port is refused at once instead of hanging.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The process's real HTTP client, noting the read time-out every request
// asked for and, when given a cap, giving a whole exchange no longer than
// that (so a hanging server ends in a real read time-out within a test's
// patience; an idle-time limit would first wait out the transfer's average).
class NotingHttp final : public platform::HttpClient {
public:
    explicit NotingHttp(std::optional<std::chrono::milliseconds> cap = std::nullopt) : m_cap(cap) {}

    platform::HttpResponse send(const platform::HttpRequest& request) override {
        {
            // The worker may send from its own thread while the test reads the notes, so both
            // sides take the lock. The inner scope releases it before the exchange starts;
            // otherwise a hanging request would block asked_seconds() for as long as it lasted.
            std::lock_guard lock(m_lock);
            // The caller's own read time-out is noted before a cap is applied, so a test sees what
            // the worker asked for and not what the cap made of it.
            m_asked.emplace_back(request.url, request.read_timeout);
        }
        if (!m_cap) return m_inner->send(request);
        platform::HttpRequest capped = request;
        // The cap replaces the limit of the whole exchange in a copy, because the request itself
        // is const. The read time-out in the copy stays as it was asked for.
        capped.timeout = *m_cap;
        return m_inner->send(capped);
    }
    void shutdown() override { m_inner->shutdown(); }

    // The read time-outs asked for by requests to addresses ending with `suffix`.
    std::vector<double> asked_seconds(const std::string& suffix) {
        std::lock_guard lock(m_lock);
        std::vector<double> out;
        for (const auto& [url, timeout] : m_asked) {
            // The length is compared first because the subtraction is unsigned and would wrap for
            // an address shorter than the suffix. Matching the end keeps the endpoints apart:
            // "/functions/v1/transcribe" does not match an address ending in
            // "/functions/v1/transcribe_postprocess".
            if (url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
                out.push_back(static_cast<double>(timeout.count()) / 1000.0);
            }
        }
        return out;
    }

private:
    std::unique_ptr<platform::HttpClient> m_inner = platform::make_http_client();
    std::optional<std::chrono::milliseconds> m_cap;
    std::mutex m_lock;
    // Kept in the order of sending and not emptied between cases. Tests therefore take back() for
    // the latest request, or compare the count with one taken before the round.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> m_asked;
};

struct Notice {
    std::string title;
    std::string message;
    // Lets a test compare the whole list of notices with the expected one, which checks count,
    // order and wording in one expectation.
    bool operator==(const Notice&) const = default;
};

struct Event {
    std::string type;
    std::string severity;
    std::string message;
    json details;
};

// What the worker handed to the application, from whatever thread.
class Seen {
public:
    void add(const DeliveredTranscription& entry) {
        std::lock_guard lock(m_lock);
        history.push_back(entry);
    }
    void update(const std::string& id, const std::string& corrected) {
        std::lock_guard lock(m_lock);
        updates.emplace_back(id, corrected);
    }
    void notice(const std::string& title, const std::string& message) {
        std::lock_guard lock(m_lock);
        notices.push_back({title, message});
    }
    void event(const std::string& type, const std::string& severity, const std::string& message,
               const Json& details) {
        std::lock_guard lock(m_lock);
        // The details go through their text form to get from the worker's Json to nlohmann::json,
        // the type in which the expectations are written and compared.
        events.push_back({type, severity, message, json::parse(details.dump())});
    }
    template <typename T>
    T copy(const T& member) {
        // The caller passes one of this object's own members by reference, as in
        // m_seen.copy(m_seen.notices). Nothing is read until the lock is held, and the test then
        // works on the returned copy while the worker's thread may go on adding. The lists are
        // public, so reading one directly would bypass the lock.
        std::lock_guard lock(m_lock);
        return member;
    }
    void clear() {
        std::lock_guard lock(m_lock);
        history.clear();
        updates.clear();
        notices.clear();
        events.clear();
    }

    std::vector<DeliveredTranscription> history;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<Notice> notices;
    std::vector<Event> events;

private:
    std::mutex m_lock;
};

class OutboxWorkerTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        m_settings = make_settings();
        m_auth = std::make_shared<backend::AuthService>(make_client(), m_settings.get(), &m_store);
        m_session = std::make_shared<backend::SessionManager>(m_auth);
        sign_in();

        m_crypto.key_dir = m_dir / "data";
        m_crypto.custody = storage::KeyCustody::credential_store;
        m_crypto.secure_store = &m_store;
        OutboxOptions options;
        options.queue_file = m_dir / "data" / "outbox.enc";
        options.audio_dir = m_dir / "data" / "outbox_audio";
        // queue() decrypts the file with these same options, so the tests read what is really
        // stored and not what the repository remembers.
        options.crypto = m_crypto;
        m_repo = std::make_unique<OutboxRepo>(options);

        m_wav = wav_of(1.0);
        standin().set_transcripts({{"by_digest", {{test::sha256_hex(m_wav.substr(44)), kTranscript}}}});
    }

    // Signs in again; the access token lives `lifetime_s` seconds.
    void sign_in(int lifetime_s = 3600) {
        // The lifetime has to be set before the login, because it applies to the token that the
        // login issues. Tests pass 30 seconds to get a token that is due for a refresh before the
        // first call.
        standin().set_backend_config({{"access_token_lifetime_s", lifetime_s}});
        m_auth->login(test::kUserEmail, test::kUserPassword, true);
    }

    // A client of the stand-in on its own HTTP client.
    std::shared_ptr<backend::SupabaseClient> client_on(std::shared_ptr<platform::HttpClient> http,
                                                       std::string url = {}) {
        // The `this->` is required: the new local variable hides the member function of the same
        // name from its own initialiser on.
        auto config = this->config();
        if (!url.empty()) config.url = url;
        return std::make_shared<backend::SupabaseClient>(config, false, std::move(http));
    }

    // The application's side of the worker, with the backend reached through `client`.
    OutboxWorkerOptions options(std::shared_ptr<backend::SupabaseClient> client = nullptr) {
        // By default the worker shares m_client, whose HTTP client is m_http, so asked_seconds()
        // can tell the time-outs. A test that passes another client gives up those notes.
        if (!client) client = m_client;
        OutboxWorkerOptions o;
        // The worker gets a plain pointer, and the fixture keeps ownership. A test that replaces
        // m_repo with a queue elsewhere must do so before calling options(), and no worker on the
        // old queue may still be in use.
        o.outbox = m_repo.get();
        o.session = m_session;
        o.edge_transcriber = std::make_shared<backend::EdgeTranscribeService>(client);
        o.client_events = std::make_shared<backend::ClientEventsRepo>(client);
        // Read at the time of the call, so the current value of m_device_id counts, including any
        // blanks a test puts around it.
        o.get_device_id = [this] { return m_device_id; };
        o.get_app_version = [] { return std::string("1.5.6"); };
        // The returned true tells the worker that the entry is kept, which allows it to take the
        // recording off the queue. Tests about the history write replace this callback.
        o.history_add = [this](const DeliveredTranscription& entry) {
            m_seen.add(entry);
            return true;
        };
        o.history_update_corrected = [this](const std::string& id, const std::string& text) {
            m_seen.update(id, text);
        };
        o.notify = [this](const std::string& title, const std::string& message) { m_seen.notice(title, message); };
        o.record_event = [this](const std::string& type, const std::string& severity, const std::string& message,
                                const Json& details) { m_seen.event(type, severity, message, details); };
        o.poll_seconds = 5;
        // The worker sees time only through m_now, so a test gets past a wait of minutes or days
        // by adding to it. Expected times can be exact for the same reason: the clock stands still
        // during a round.
        o.clock = [this] { return m_now.load(); };
        // Without a pause between items a round of five ends as fast as the requests do. The test
        // of stopping sets a long pause instead.
        o.item_pause_seconds = 0.0;
        return o;
    }

    int round() {
        // A fresh worker for each call, so nothing a worker remembers, such as when it last showed
        // a notice, passes from one round to the next. Tests that depend on that memory keep one
        // worker of their own. The result counts items handled, and a failed delivery counts too.
        OutboxWorker worker(options());
        return worker.run_once();
    }

    // The queue as stored, failed items included.
    std::vector<json> queue() {
        // Reads the file itself instead of asking the repository for due items, so items that wait
        // for a later time or have failed for good show up as well.
        const auto stored = storage::LocalCrypto(m_crypto).read_json(m_repo->queue_file(), Json::array());
        std::vector<json> out;
        for (const auto& entry : stored) out.push_back(json::parse(entry.dump()));
        return out;
    }
    json item(const std::string& id) {
        for (const json& entry : queue()) {
            if (entry.value("id", "") == id) return entry;
        }
        // Null stands for "no longer queued". Tests use is_null() to tell an item that was
        // delivered or dropped from one that was rescheduled, which is still found here.
        return nullptr;
    }
    std::vector<json> items_of(const std::string& type) {
        std::vector<json> out;
        for (const json& entry : queue()) {
            if (entry.value("type", "") == type) out.push_back(entry);
        }
        return out;
    }
    void empty_queue() {
        // queue() returns a copy, so removing items from the stored queue does not disturb the
        // loop. Cases in a table call this at their end, so that the next case's round counts only
        // its own items.
        for (const json& entry : queue()) m_repo->mark_synced(entry["id"]);
    }

    static Json event_payload(int n) {
        // The number is stored in the details as well as in the message, so the order of delivery
        // can be read back from the server's rows as plain integers.
        return Json{{"user_id", test::kUserId}, {"event_type", "outbox_test"}, {"severity", "info"},
                    {"message", "event " + std::to_string(n)}, {"details", {{"n", n}}}};
    }
    // A transcription the server keeps, for post-processing.
    std::string stored_transcription() {
        backend::EdgeTranscribeService edge(m_client);
        return edge.transcribe_wav_bytes(m_wav, m_auth->get_access_token()).transcription_id();
    }
    std::string queue_one_of(const std::string& type) {
        if (type == "client_event") return m_repo->add_client_event(event_payload(0));
        if (type == "edge_transcribe") return m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
        // Any type other than the two above ends here. The id is fixed and not one the server
        // issued, which is enough for tests in which the call is refused or not made at all.
        return m_repo->add_edge_postprocess(Json{{"transcription_id", "3f1d7a0e-0000-4000-8000-000000000001"}});
    }

    // The refresh requests the stand-in saw.
    static std::size_t refreshes() {
        std::size_t n = 0;
        for (const auto& entry : requests_to("token")) {
            // The token endpoint also serves the password login, so only requests with the refresh
            // grant are counted. The count runs from the last clear_requests(); a test that did
            // not clear takes the difference of two counts.
            if (entry["query"].value("grant_type", "") == "refresh_token") ++n;
        }
        return n;
    }

    std::unique_ptr<storage::Settings> m_settings;
    std::shared_ptr<backend::AuthService> m_auth;
    std::shared_ptr<backend::SessionManager> m_session;
    std::shared_ptr<NotingHttp> m_http = std::make_shared<NotingHttp>();
    // Built by a default member initialiser, so it must stay declared after m_http. Members are
    // initialised in the order of declaration, and client_on() would otherwise receive a pointer
    // not yet set.
    std::shared_ptr<backend::SupabaseClient> m_client = client_on(m_http);
    storage::LocalCryptoOptions m_crypto;
    std::unique_ptr<OutboxRepo> m_repo;
    // Starts at the real time and then moves only when a test adds to it. It is atomic because a
    // worker started as a thread reads it through the clock callback.
    std::atomic<double> m_now{static_cast<double>(test::epoch_now())};
    std::string m_device_id = "dev-7";
    std::string m_wav;
    Seen m_seen;
};

// These are the names under which items are stored in the queue, and also the keys of the table of
// warnings in the test of refused tokens. The tests loop over them to show that the kinds share
// the same rules for the session.
const char* const kEventTypes[] = {"client_event", "edge_transcribe", "edge_postprocess"};

// The wait is 15 seconds doubled for each earlier failure and cut at 1800. After 6 failures it is
// 15 * 64 = 960; after 7 it would be 1920 and becomes 1800. The count of 40 shows that a very long
// history of failures still gives the limit and not an overflowed number.
TEST_F(OutboxWorkerTest, EachFailureWaitsLongerUpToHalfAnHour) {
    const std::vector<std::pair<int, double>> steps = {{0, 15},   {1, 30},   {2, 60},   {3, 120},  {4, 240},
                                                       {5, 480},  {6, 960},  {7, 1800}, {8, 1800}, {40, 1800}};
    for (const auto& [attempts, seconds] : steps) EXPECT_EQ(OutboxWorker::backoff_seconds(attempts), seconds);

    // Through a real failed delivery: the next time counts from the worker's clock.
    for (const auto& [attempts, seconds] : std::vector<std::pair<int, double>>{{0, 15}, {3, 120}, {7, 1800}, {9, 1800}}) {
        SCOPED_TRACE(attempts);
        const std::string id = m_repo->add_client_event(event_payload(attempts));
        // Each earlier failure is written with 0 as its next time, which leaves the item due for
        // the round below.
        for (int i = 0; i < attempts; ++i) m_repo->mark_attempt(id, "earlier", 0);
        standin().add_backend_fault({{"endpoint", "client_events"}, {"status", 503}, {"count", 1}});
        // The jump sets the worker's clock apart from the real time, so the stored next time can
        // match only if the worker counted from its own clock.
        m_now = m_now + 1000;
        EXPECT_EQ(round(), 1);
        const json stored = item(id);
        // The wait is chosen by the failures before this one, and the count goes up afterwards. An
        // item with 3 earlier failures waits 120 seconds and is stored with 4 attempts.
        EXPECT_EQ(stored["attempts"], attempts + 1);
        EXPECT_EQ(stored["last_error"], "supabase_503");
        EXPECT_EQ(stored["status"], "pending");
        EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + seconds);
        m_repo->mark_synced(id);
    }
}

// Seven events take three rounds: five, then two, then none. The return value of 0 is what tells a
// caller that nothing was due, and other tests loop until they see it.
TEST_F(OutboxWorkerTest, ARoundTakesFiveDueItemsOldestFirst) {
    for (int n = 0; n < 7; ++n) m_repo->add_client_event(event_payload(n));
    const auto delivered = [] {
        std::vector<int> out;
        for (const auto& row : standin().backend_rows("client_events")) out.push_back(row["details"]["n"]);
        return out;
    };
    EXPECT_EQ(round(), 5);
    EXPECT_EQ(delivered(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue().size(), 2u);
    EXPECT_EQ(round(), 2);
    EXPECT_EQ(delivered(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(round(), 0);
    EXPECT_TRUE(queue().empty());
}

TEST_F(OutboxWorkerTest, AnEventGetsTheDeviceAndVersionItLacks) {
    Json lacking = event_payload(1);
    Json given = event_payload(2);
    // A null that is present counts as given: the worker fills in a member only when its key is
    // absent. This event therefore arrives with a null device, while the one above gets "dev-7".
    given["device_id"] = nullptr;
    given["app_version"] = "1.4.0";
    m_repo->add_client_event(lacking);
    m_repo->add_client_event(given);
    const std::string empty = m_repo->add_client_event(Json::object());
    // The event with an empty payload is counted among the three handled, though only two rows
    // reach the server. It leaves the queue, since it has nothing to deliver now or later.
    EXPECT_EQ(round(), 3);

    const auto rows = standin().backend_rows("client_events");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["device_id"], "dev-7");
    EXPECT_EQ(rows[0]["app_version"], "1.5.6");
    EXPECT_EQ(rows[0]["event_type"], "outbox_test");
    EXPECT_TRUE(rows[1]["device_id"].is_null());
    EXPECT_EQ(rows[1]["app_version"], "1.4.0");
    // The empty one went without a request.
    EXPECT_EQ(requests_to("client_events").size(), 2u);
    EXPECT_TRUE(queue().empty());

    // An item of a kind this version does not know stays as it is.
    OutboxItem unknown;
    unknown.id = "0d8e2b9c-1111-4aaa-8bbb-123456789abc";
    unknown.type_text = "upload_logs";
    // Handed to the worker directly and not through the queue. The call must return without
    // throwing and without a request, which the unchanged count of two confirms.
    OutboxWorker(options()).process_item(unknown);
    EXPECT_EQ(requests_to("client_events").size(), 2u);
}

TEST_F(OutboxWorkerTest, WithoutNetworkEverythingWaitsAndTheUserStaysSignedIn) {
    const std::string transcription = stored_transcription();
    struct Case {
        std::string name;
        // A function and not ready-made options, because it also plans the faults. It runs only
        // once the case's items are queued, so the faults of one case cannot touch another, and
        // the count of -1 keeps them in force until they are cleared.
        std::function<OutboxWorkerOptions()> setup;
        bool reached_functions;  // whether the calls themselves failed (not the token)
    };
    const std::vector<Case> cases = {
        {"nothing listening",
         [&] { return options(client_on(platform::make_http_client(), "http://127.0.0.1:" + std::to_string(dead_port()))); },
         true},
        {"connections cut",
         [&] {
             standin().add_backend_fault({{"endpoint", "any"}, {"kind", "close"}, {"status", 200}, {"count", -1}});
             return options();
         },
         true},
        {"refresh unreachable",
         [&] {
             sign_in(30);  // due for a refresh before any call
             standin().add_backend_fault({{"endpoint", "token"}, {"kind", "close"}, {"status", 200}, {"count", -1}});
             return options();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        const std::string event = m_repo->add_client_event(event_payload(1));
        const std::string recording = m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
        const std::string postprocess = m_repo->add_edge_postprocess(Json{{"transcription_id", transcription}});
        m_now = m_now + 100;
        // A lost connection does not end the round. The remaining items are tried as well, and
        // each is charged one attempt and the first wait of 15 seconds.
        EXPECT_EQ(OutboxWorker(c.setup()).run_once(), 3);

        for (const std::string& id : {event, recording, postprocess}) {
            const json stored = item(id);
            EXPECT_EQ(stored["last_error"], "offline") << stored["type"];
            EXPECT_EQ(stored["attempts"], 1);
            EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + 15);
        }
        EXPECT_TRUE(fs::exists(m_repo->audio_path(recording)));
        EXPECT_TRUE(m_seen.copy(m_seen.notices).empty());
        const auto events = m_seen.copy(m_seen.events);
        // The report of a failed post-processing belongs to a call that was made. When the token
        // could not be refreshed, no call was tried, so the item is only rescheduled and nothing
        // is recorded.
        if (c.reached_functions) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].type, "postprocess_failed");
            EXPECT_EQ(events[0].message, "Postprocess offline");
            EXPECT_EQ(events[0].details, json({{"transcription_id", transcription}}));
        } else {
            EXPECT_TRUE(events.empty());
        }
        // Still signed in, on this run and the next.
        EXPECT_TRUE(m_auth->is_authenticated());
        EXPECT_TRUE(m_credentials->value(storage::kRefreshTokenTarget).has_value());
        standin().clear_backend_faults();
        empty_queue();
    }
}

// Both requests hang and are cut after the same half second, yet the stored codes differ by kind:
// "timeout" for the recording and "offline" for the event. The wait is the usual first 15 seconds.
TEST_F(OutboxWorkerTest, ASlowServerIsATimeoutForARecordingAndOfflineForAnEvent) {
    const auto worker_options = options(client_on(std::make_shared<NotingHttp>(std::chrono::milliseconds(500))));
    standin().add_backend_fault({{"endpoint", "client_events"}, {"kind", "hang"}, {"count", 1}});
    standin().add_backend_fault({{"endpoint", "transcribe"}, {"kind", "hang"}, {"count", 1}});
    const std::string event = m_repo->add_client_event(event_payload(1));
    const std::string recording = m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "timeout"}});
    EXPECT_EQ(OutboxWorker(worker_options).run_once(), 2);
    standin().clear_backend_faults();
    EXPECT_EQ(item(event)["last_error"], "offline");
    EXPECT_EQ(item(recording)["last_error"], "timeout");
    EXPECT_DOUBLE_EQ(item(recording)["next_attempt_at"].get<double>(), m_now + 15);
    EXPECT_TRUE(m_seen.copy(m_seen.history).empty());
}

// A refresh answered with 400 means that the session is gone and not that the network failed. Such
// items do not follow the growing backoff but wait a flat 600 seconds, since trying sooner cannot
// help until the user signs in.
TEST_F(OutboxWorkerTest, AGoneSessionWaitsTenMinutesWithOneNoticeAMinute) {
    sign_in(30);
    standin().add_backend_fault({{"endpoint", "token"}, {"status", 400}, {"count", -1}});
    std::vector<std::string> ids;
    for (const char* type : kEventTypes) ids.push_back(queue_one_of(type));
    ids.push_back(m_repo->add_client_event(event_payload(2)));

    // One worker for the whole test, because the limit of one notice a minute rests on what the
    // worker remembers between items and rounds.
    OutboxWorker worker(options());
    const Notice expired{"Sessão expirada", "Faça login novamente para continuar."};
    EXPECT_EQ(worker.run_once(), 4);
    for (const std::string& id : ids) {
        const json stored = item(id);
        EXPECT_EQ(stored["last_error"], "login_required");
        EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + 600);
    }
    EXPECT_EQ(m_seen.copy(m_seen.notices), std::vector<Notice>{expired});

    // Half a minute later: still the one notice.
    const double first = m_now;
    m_now = first + 30;
    // The two clocks differ on purpose. The list is asked for the time first + 601, when the items
    // are due, while the worker still reads first + 30. Only 30 seconds have passed since the
    // notice, so no second one appears, and the items now wait until first + 630.
    for (const OutboxItem& due : m_repo->list_due(first + 601, 5)) worker.process_item(due);
    EXPECT_EQ(m_seen.copy(m_seen.notices).size(), 1u);
    // The next round once they are due again: one more.
    m_now = first + 30 + 601;
    EXPECT_EQ(worker.run_once(), 4);
    EXPECT_EQ(m_seen.copy(m_seen.notices), (std::vector<Notice>{expired, expired}));
    // Without a valid token the worker does not try the calls at all; the refused refresh is the
    // only traffic.
    EXPECT_EQ(requests_to("transcribe").size() + requests_to("client_events").size() +
                  requests_to("transcribe_postprocess").size(),
              0u);
    // Nobody was signed out for it.
    EXPECT_TRUE(m_auth->is_authenticated());
}

TEST_F(OutboxWorkerTest, A401IsRecoveredByOneRefreshWithinTheRound) {
    const std::string transcription = stored_transcription();
    m_repo->add_client_event(event_payload(1));
    m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
    m_repo->add_edge_postprocess(Json{{"transcription_id", transcription}});
    for (const char* endpoint : {"client_events", "transcribe", "transcribe_postprocess"}) {
        standin().add_backend_fault({{"endpoint", endpoint}, {"status", 401}, {"count", 1}});
    }
    const std::size_t before = refreshes();
    EXPECT_EQ(round(), 3);
    EXPECT_TRUE(queue().empty());
    // Each of the three items meets its own 401 and pays for its own refresh. The repeated call
    // then succeeds in the same round, so nothing is rescheduled and no attempt is charged.
    EXPECT_EQ(refreshes() - before, 3u);
    EXPECT_EQ(standin().backend_rows("client_events").size(), 1u);
    EXPECT_EQ(m_seen.copy(m_seen.history).size(), 1u);
    const auto events = m_seen.copy(m_seen.events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "postprocess_success");

    // When the refresh does not help.
    struct Case {
        std::string name;
        // How often the endpoint refuses, which is also how many calls are expected. Two means
        // that the call repeated after a good refresh was refused too; one means that the refresh
        // itself failed and the call was not repeated.
        int refused_calls;
        std::optional<json> token_fault;
        std::string code;
        // A refused refresh needs the user, so it waits 600 seconds and shows a notice. A second
        // 401 or an unreachable token endpoint is taken as passing trouble and gets the ordinary
        // first wait of 15 seconds.
        double wait;
        bool notice;
        std::string event;  // of a post-processing item
    };
    const std::vector<Case> cases = {
        {"401 again", 2, std::nullopt, "401_transient", 15, false, "Postprocess 401 after refresh"},
        {"refresh refused", 1, json{{"endpoint", "token"}, {"status", 401}, {"count", 1}}, "401_login_required", 600,
         true, "Postprocess 401"},
        {"refresh unreachable", 1, json{{"endpoint", "token"}, {"kind", "close"}, {"status", 200}, {"count", 1}},
         "offline_refresh", 15, false, "Postprocess 401"},
    };
    // For each type of item, the endpoint it uses and the warning logged when a call is refused
    // again after a refresh. The warning is expected in that case only, because there the token
    // was new and the trouble must lie with the backend.
    const std::map<std::string, std::pair<std::string, std::string>> warnings = {
        {"client_event", {"client_events", "Client event still returned 401 after refresh; treating as transient backend auth issue"}},
        {"edge_transcribe", {"transcribe", "Outbox transcribe still returned 401 after refresh; treating as transient backend auth issue"}},
        {"edge_postprocess", {"transcribe_postprocess", "Outbox postprocess still returned 401 after refresh; treating as transient backend auth issue"}},
    };
    for (const Case& c : cases) {
        for (const char* type : kEventTypes) {
            SCOPED_TRACE(c.name + " / " + type);
            m_seen.clear();
            m_now = m_now + 100;
            const std::string id = queue_one_of(type);
            const auto& [endpoint, warning] = warnings.at(type);
            standin().add_backend_fault({{"endpoint", endpoint}, {"status", 401}, {"count", c.refused_calls}});
            if (c.token_fault) standin().add_backend_fault(*c.token_fault);
            // Requests are counted from here, so both the calls to the endpoint and the single
            // refresh can be checked as exact numbers for this one item.
            standin().clear_requests();
            test::LogCapture log("outbox.worker");

            EXPECT_EQ(round(), 1);
            const json stored = item(id);
            EXPECT_EQ(stored["last_error"], c.code);
            EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + c.wait);
            EXPECT_EQ(requests_to(endpoint).size(), static_cast<std::size_t>(c.refused_calls));
            EXPECT_EQ(refreshes(), 1u);
            EXPECT_EQ(log.contains("WARNING " + warning), c.refused_calls == 2);
            EXPECT_EQ(m_seen.copy(m_seen.notices).size(), c.notice ? 1u : 0u);
            const auto recorded = m_seen.copy(m_seen.events);
            // Only post-processing reports its failures as events, and the code is 401 in all
            // three cases, whatever the refresh then did. Client events stay silent, so a failing
            // event does not produce another one.
            if (std::string(type) == "edge_postprocess") {
                ASSERT_EQ(recorded.size(), 1u);
                EXPECT_EQ(recorded[0].type, "postprocess_failed");
                EXPECT_EQ(recorded[0].severity, "warning");
                EXPECT_EQ(recorded[0].message, c.event);
                EXPECT_EQ(recorded[0].details["code"], 401);
            } else {
                EXPECT_TRUE(recorded.empty());
            }
            standin().clear_backend_faults();
            empty_queue();
        }
    }
    // Even the refused refreshes above did not end the session: the worker asks for a login
    // through a notice and leaves signing out to others.
    EXPECT_TRUE(m_auth->is_authenticated());
}

// A server that demands a newer application cannot be satisfied by trying again. The item is
// marked failed instead of pending but is kept in the queue, and the user is told once.
TEST_F(OutboxWorkerTest, A426FailsARecordingForGood) {
    standin().set_backend_config({{"min_app_version", "999.0.0"}});
    const std::string id = m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
    auto o = options();
    o.notify = [this](const std::string& title, const std::string& message) {
        m_seen.notice(title, message);
        // Showing the notice may fail, and that must not reach the queue's bookkeeping. The
        // expectations below hold although this callback throws after it has noted the notice.
        throw std::runtime_error("no notification daemon");
    };
    OutboxWorker worker(o);
    EXPECT_EQ(worker.run_once(), 1);

    const json stored = item(id);
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["last_error"], "upgrade_required");
    EXPECT_EQ(stored["attempts"], 1);
    EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + 999999);
    const std::vector<Notice> upgrade = {
        {"Atualização obrigatória", "Atualize o app para continuar enviando transcrições."}};
    EXPECT_EQ(m_seen.copy(m_seen.notices), upgrade);

    // Never sent again, whenever the worker looks.
    m_now = m_now + 2'000'000;
    EXPECT_EQ(worker.run_once(), 0);
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
    EXPECT_EQ(m_seen.copy(m_seen.notices).size(), 1u);
    EXPECT_TRUE(m_seen.copy(m_seen.history).empty());
}

TEST_F(OutboxWorkerTest, AQueuedRecordingLandsInTheHistory) {
    // The blanks and the line break must be trimmed: the request is expected to carry plain
    // "dev-7".
    m_device_id = "  dev-7 \n";
    // The names are compared as a list, so their order in the request matters too. These five come
    // first in every request, and extra_keys continues the list.
    const std::vector<std::string> base = {"audio_wav_base64", "language", "model", "format_mode", "domain_profile"};
    struct Case {
        std::string name;
        Json payload;
        double wav_seconds;
        std::vector<std::string> extra_keys;  // after the base members
        // The expected read time-out is 20 + 3 * duration, held between 45 and 240 seconds. A
        // duration of 2 gives 26, raised to 45; 30 gives 110; 100 gives 320, cut to 240. The
        // duration "12" is a string and not used, so the file size stands in: 640044 / 32000 is
        // about 20 seconds, giving about 80.
        double timeout;
        // No notice is shown when the recording was queued because of a time-out. The reason is
        // compared without regard to blanks and case, as " Timeout " in the second case shows. The
        // other reasons do announce the finished text.
        bool notified;
    };
    const std::vector<Case> cases = {
        {"queued for lack of network, defaults",
         {{"queued_reason", "network"}, {"duration_seconds", 2.0}},
         1.0,
         {"device_id", "metadata"},
         45,
         true},
        {"timed out during dictation, chosen options",
         {{"language", "en"},
          {"model", "whisper-large-v3"},
          {"correct", true},
          {"correction_style", "formal"},
          {"format_mode", "message"},
          {"domain_profile", "legal"},
          {"corrector_model", "llama-3.3-70b-versatile"},
          {"duration_seconds", 30},
          {"queued_reason", " Timeout "}},
         1.0,
         {"correct", "correction_style", "corrector_model", "device_id", "metadata"},
         110,
         false},
        {"no usable duration: the WAV's size", {{"queued_reason", "offline_refresh"}, {"duration_seconds", "12"}}, 20.0,
         {"device_id", "metadata"}, 20 + 3 * (640044 / 32000.0), true},
        {"longest wait", {{"queued_reason", "server_auth_transient"}, {"duration_seconds", 100}}, 1.0,
         {"device_id", "metadata"}, 240, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        standin().clear_requests();
        const std::string wav = c.wav_seconds == 1.0 ? m_wav : wav_of(c.wav_seconds);
        const std::string id = m_repo->add_edge_transcribe(wav, c.payload);
        auto o = options();
        test::LogCapture log("outbox.worker");
        // m_http keeps its notes across the cases, so the number before the round is needed to
        // show that exactly one request was added.
        const std::size_t asked_before = m_http->asked_seconds("/functions/v1/transcribe").size();
        EXPECT_EQ(OutboxWorker(o).run_once(), 1);

        const auto sent = requests_to("transcribe");
        ASSERT_EQ(sent.size(), 1u);
        auto keys = base;
        keys.insert(keys.end(), c.extra_keys.begin(), c.extra_keys.end());
        EXPECT_EQ(sent[0]["body_keys"], json(keys));
        const json& body = sent[0]["body"];
        EXPECT_EQ(body["audio_wav_base64"]["sha256"], test::sha256_hex(wav));
        EXPECT_EQ(body["language"], c.payload.value("language", "pt"));
        EXPECT_EQ(body["model"], c.payload.value("model", "whisper-large-v3-turbo"));
        EXPECT_EQ(body["format_mode"], c.payload.value("format_mode", "balanced"));
        EXPECT_EQ(body["domain_profile"], c.payload.value("domain_profile", "none"));
        EXPECT_EQ(body["device_id"], "dev-7");
        EXPECT_EQ(body["metadata"], json({{"queued", true}}));
        if (c.payload.contains("correct")) {
            EXPECT_EQ(body["correction_style"], "formal");
            EXPECT_EQ(body["corrector_model"], "llama-3.3-70b-versatile");
        }
        const auto asked = m_http->asked_seconds("/functions/v1/transcribe");
        ASSERT_EQ(asked.size(), asked_before + 1);
        // The tolerance covers the rounding to whole milliseconds. For the 20-second recording the
        // formula gives 80.004125, while the noted time-out can hold only 80.004.
        EXPECT_NEAR(asked.back(), c.timeout, 0.002);

        // Removed with its audio, and in the history as the server has it.
        EXPECT_TRUE(queue().empty());
        EXPECT_FALSE(fs::exists(m_repo->audio_path(id)));
        const auto row = standin().backend_rows("transcriptions").back();
        const auto history = m_seen.copy(m_seen.history);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].original, row["original_text"]);
        const std::string corrected = row["corrected_text"];
        // The server stores an empty string when there is no correction, but the history gets no
        // value at all. Callers can thus tell an uncorrected entry without comparing text.
        EXPECT_EQ(history[0].corrected, corrected.empty() ? std::nullopt : std::optional<std::string>(corrected));
        EXPECT_EQ(history[0].corrected.has_value(), c.payload.contains("correct"));
        // In the last case the queued payload claims 100 seconds for a one-second recording. The
        // history must show one second, while the claimed length is used only for the time-out.
        EXPECT_NEAR(history[0].duration_seconds, c.wav_seconds, 0.01);  // the server's measure
        EXPECT_EQ(history[0].transcription_id, row["id"].get<std::string>());
        EXPECT_EQ(history[0].outbox_id, id);
        EXPECT_TRUE(history[0].recorded_at.has_value());
        // Every attempt is the same request: the server can tell a resend.
        EXPECT_EQ(sent[0]["headers"].value("idempotency-key", ""), id) << sent[0].dump();
        const std::vector<Notice> ready = {
            {"Transcrição pronta", "Sua transcrição offline ficou pronta e foi salva no histórico."}};
        EXPECT_EQ(m_seen.copy(m_seen.notices), c.notified ? ready : std::vector<Notice>{});

        // What was said and the token never reach the log.
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(kTranscript), std::string::npos) << line;
            EXPECT_EQ(line.find(m_auth->get_access_token()), std::string::npos) << line;
        }
    }
}

// The keyring not answering is no reason to hold back a recording: the data
// key, once read, stays in memory. A recording whose audio is gone cannot be
// sent at all and leaves the queue.
TEST_F(OutboxWorkerTest, TheKeyringNotAnsweringHoldsNothingBackAndAGoneRecordingIsRemoved) {
    const std::string kept = m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
    const std::string gone = m_repo->add_edge_transcribe(wav_of(0.6), Json{{"queued_reason", "network"}});
    // Only the audio file goes; the entry stays in the queue. The worker thus meets an item that
    // looks ready to send and finds out when it tries to read the recording.
    fs::remove(m_repo->audio_path(gone));
    {
        std::lock_guard lock(m_credentials->mutex);
        m_credentials->unreachable = true;
    }
    test::LogCapture log("outbox.worker");
    OutboxWorker worker(options());
    // Both items are counted: one was delivered, the other given up. The second costs no request,
    // as the single one checked below shows.
    EXPECT_EQ(worker.run_once(), 2);
    {
        std::lock_guard lock(m_credentials->mutex);
        m_credentials->unreachable = false;
    }
    EXPECT_TRUE(log.any_starts_with("WARNING Outbox recording " + gone + " has no readable audio"));
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
    ASSERT_EQ(m_seen.copy(m_seen.history).size(), 1u);
    EXPECT_EQ(m_seen.copy(m_seen.history)[0].outbox_id, kept);
}

// The server may return the text before the correction is ready. The recording then counts as
// delivered, its plain text goes to the history at once, and a new item for the correction takes
// its place in the queue.
TEST_F(OutboxWorkerTest, APendingCorrectionIsQueuedAndFinishedLater) {
    standin().set_backend_config({{"correction_pending", true}});
    m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"},
                                            {"correct", true},
                                            {"correction_style", "formal"},
                                            {"format_mode", "message"},
                                            {"domain_profile", "legal"}});
    // The new item is not picked up in the round that made it; the result is 1 and it is still
    // queued below.
    EXPECT_EQ(round(), 1);
    const auto history = m_seen.copy(m_seen.history);
    ASSERT_EQ(history.size(), 1u);
    ASSERT_TRUE(history[0].transcription_id.has_value());
    EXPECT_EQ(history[0].original, kTranscript);
    EXPECT_FALSE(history[0].corrected.has_value());

    const auto queued = items_of("edge_postprocess");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queue().size(), 1u);
    // The options chosen for the recording travel on to the follow-up item, so the later
    // correction is made the same way. Only one name changes: "correction_style" becomes "style".
    EXPECT_EQ(queued[0]["payload"], json({{"transcription_id", *history[0].transcription_id},
                                          {"style", "formal"},
                                          {"format_mode", "message"},
                                          {"domain_profile", "legal"}}));

    // The next round finishes it into the same history entry.
    EXPECT_EQ(round(), 1);
    EXPECT_TRUE(queue().empty());
    const auto row = standin().backend_rows("transcriptions").back();
    ASSERT_FALSE(row["corrected_text"].get<std::string>().empty());
    // The history entry is found again by the server's transcription id, the one link between the
    // two rounds. That is why the first round has to store the id in the entry.
    EXPECT_EQ(m_seen.copy(m_seen.updates),
              (std::vector<std::pair<std::string, std::string>>{{*history[0].transcription_id, row["corrected_text"]}}));
    const auto sent = requests_to("transcribe_postprocess");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["style"], "formal");
    EXPECT_NEAR(m_http->asked_seconds("/functions/v1/transcribe_postprocess").back(), 60, 0.001);
}

// The three cases share one rule: once the server has answered, the item is finished, leaves the
// queue and is reported as a success, whether or not the history could be changed.
TEST_F(OutboxWorkerTest, AFinishedCorrectionReachesTheHistoryWhenThereIsOne) {
    const std::string transcription = stored_transcription();
    struct Case {
        std::string name;
        std::optional<std::string> answer;  // a planned answer body; the server's own when absent
        bool updated;
        bool update_fails = false;
    };
    const std::vector<Case> cases = {
        {"corrected", std::nullopt, true},
        {"blank correction", R"({"transcription_id":"x","corrected_text":"  "})", false},
        {"history cannot be written", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        if (c.answer) {
            standin().add_backend_fault({{"endpoint", "transcribe_postprocess"}, {"status", 200}, {"body", *c.answer},
                                         {"content_type", "application/json"}, {"count", 1}});
        }
        // The blanks around the id must be trimmed, since the request, the history update and the
        // event are all expected to carry the bare id.
        m_repo->add_edge_postprocess(Json{{"transcription_id", " " + transcription + " "}});
        auto o = options();
        if (c.update_fails) {
            o.history_update_corrected = [this](const std::string& id, const std::string& text) {
                m_seen.update(id, text);
                // The update is noted before the throw, so one update is still counted. The
                // failure leads to a warning in the log only; the item is not queued again for it.
                throw std::runtime_error("locked");
            };
        }
        test::LogCapture log("outbox.worker");
        EXPECT_EQ(OutboxWorker(o).run_once(), 1);

        EXPECT_TRUE(queue().empty());
        const auto updates = m_seen.copy(m_seen.updates);
        EXPECT_EQ(updates.size(), c.updated ? 1u : 0u);
        if (!updates.empty()) {
            EXPECT_EQ(updates[0].first, transcription);
            EXPECT_EQ(updates[0].second, standin().backend_rows("transcriptions").back()["corrected_text"]);
        }
        EXPECT_EQ(log.any_starts_with("WARNING Failed to update history with postprocess result"), c.update_fails);
        const auto events = m_seen.copy(m_seen.events);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, "postprocess_success");
        EXPECT_EQ(events[0].severity, "info");
        EXPECT_EQ(events[0].message, "Postprocess completed");
        EXPECT_EQ(events[0].details, json({{"transcription_id", transcription}}));
    }
    // Defaults for what the item does not say.
    const auto sent = requests_to("transcribe_postprocess");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["body"], json({{"transcription_id", transcription},
                                     {"style", "neutro"},
                                     {"format_mode", "balanced"},
                                     {"domain_profile", "none"}}));
}

TEST_F(OutboxWorkerTest, PostprocessFailuresAreRescheduledDroppedOrFailedAndReported) {
    const std::string transcription = stored_transcription();
    // For a hanging server: exchanges cut to half a second, so it ends within the test.
    const auto impatient = options(client_on(std::make_shared<NotingHttp>(std::chrono::milliseconds(500))));
    struct Case {
        std::string name;
        std::optional<json> fault;
        std::string id;
        std::string outcome;  // "dropped", "failed" or the retry code
        std::string event;    // "" for none
        // Null and absent are different here. An answer that is not an object has no usable
        // status, and its event carries a "code" of null; a time-out or a cut connection has no
        // "code" member at all. A discarded value can mark the second case because it equals no
        // real one.
        json code;            // the event's code, or absent (discarded) when it has none
    };
    const json none(json::value_t::discarded);
    // Three outcomes are possible. A demand for a newer client fails the item for good with a
    // notice, an id the server does not hold drops it silently, and everything else is retried
    // after 15 seconds with an event. An answer of 200 whose body is "[1]" counts as a server
    // error and is retried as well.
    const std::vector<Case> cases = {
        {"client too old", json{{"status", 426}, {"body", R"({"error":"client_outdated"})"}, {"content_type", "application/json"}},
         transcription, "failed", "", none},
        {"transcription gone", std::nullopt, "7c9e6679-7425-40de-944b-e07fc1f90ae7", "dropped", "", none},
        {"server error", json{{"status", 500}}, transcription, "supabase_500", "Postprocess Supabase error", 500},
        {"answer not an object", json{{"status", 200}, {"body", "[1]"}, {"content_type", "application/json"}},
         transcription, "supabase_none", "Postprocess Supabase error", nullptr},
        {"server hangs", json{{"kind", "hang"}}, transcription, "timeout", "Postprocess timeout", none},
        {"connection cut", json{{"kind", "close"}, {"status", 200}}, transcription, "offline", "Postprocess offline", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_seen.clear();
        m_now = m_now + 100;
        if (c.fault) {
            json fault = *c.fault;
            fault["endpoint"] = "transcribe_postprocess";
            fault["count"] = 1;
            standin().add_backend_fault(fault);
        }
        const std::string id = m_repo->add_edge_postprocess(
            Json{{"transcription_id", c.id}, {"style", "formal"}, {"format_mode", "message"}});
        const bool hangs = c.fault && c.fault->value("kind", "") == "hang";
        EXPECT_EQ(OutboxWorker(hangs ? impatient : options()).run_once(), 1);
        standin().clear_backend_faults();

        const json stored = item(id);
        const auto notices = m_seen.copy(m_seen.notices);
        if (c.outcome == "dropped") {
            EXPECT_TRUE(stored.is_null());
        } else if (c.outcome == "failed") {
            EXPECT_EQ(stored["status"], "failed");
            EXPECT_EQ(stored["last_error"], "upgrade_required");
            EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + 999999);
        } else {
            EXPECT_EQ(stored["status"], "pending");
            EXPECT_EQ(stored["last_error"], c.outcome);
            EXPECT_DOUBLE_EQ(stored["next_attempt_at"].get<double>(), m_now + 15);
        }
        const std::vector<Notice> upgrade = {
            {"Atualização obrigatória", "Atualize o app para concluir pós-processamento."}};
        EXPECT_EQ(notices, c.outcome == "failed" ? upgrade : std::vector<Notice>{});
        const auto events = m_seen.copy(m_seen.events);
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].type, "postprocess_failed");
            EXPECT_EQ(events[0].severity, "warning");
            EXPECT_EQ(events[0].message, c.event);
            json details = {{"transcription_id", transcription}};
            if (!c.code.is_discarded()) details["code"] = c.code;
            EXPECT_EQ(events[0].details, details);
        }
        empty_queue();
    }
}

TEST_F(OutboxWorkerTest, TheThreadWakesForNewWorkAndStopsPromptly) {
    auto o = options();
    o.poll_seconds = 1;  // raised to the least allowed
    test::LogCapture log("outbox.worker");
    auto worker = std::make_unique<OutboxWorker>(o);
    worker->start();
    // The second start must have no effect. The log is checked below for exactly one line about
    // starting.
    worker->start();
    EXPECT_TRUE(worker->running());

    const auto delivered_within = [](std::size_t rows, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (standin().backend_rows("client_events").size() >= rows) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    m_repo->add_client_event(event_payload(1));
    worker->wake();
    EXPECT_TRUE(delivered_within(1, 10s));
    // Idle now, in a five-second wait that a wake-up cuts short.
    std::this_thread::sleep_for(200ms);
    m_repo->add_client_event(event_payload(2));
    worker->wake();
    // Three seconds is shorter than what remains of the five-second wait, so the delivery can only
    // come from the wake-up and not from the next regular poll.
    EXPECT_TRUE(delivered_within(2, 3s));

    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    // The thread is again in its wait of five seconds, so ending within two shows that stop()
    // interrupts the wait. The destructor then runs on a worker already stopped, which must also
    // be harmless.
    worker->stop();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(log.matching("INFO OutboxWorker started (poll=5s)").size(), 1u);
    EXPECT_TRUE(log.contains("INFO OutboxWorker stopped"));
}

TEST_F(OutboxWorkerTest, StoppingEndsARoundBeforeTheNextItem) {
    for (int n = 0; n < 3; ++n) m_repo->add_client_event(event_payload(n));
    auto o = options();
    // With 30 seconds between items, the round can end within the 10 seconds allowed only if
    // stop() cuts the pause short. The two remaining events stay queued for a later run.
    o.item_pause_seconds = 30;
    OutboxWorker worker(o);
    std::thread stopper([&] {
        while (standin().backend_rows("client_events").empty()) std::this_thread::sleep_for(10ms);
        // stop() is called from another thread while run_once() runs in the test's own. No worker
        // thread was ever started, so stopping must work on a round driven by hand too.
        worker.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.run_once(), 1);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(queue().size(), 2u);
    EXPECT_FALSE(worker.running());
}

// Thirty to fifty dictations made offline, each leaving its recording and
// two telemetry events: every recording survives the flood and, once the
// backend answers again, reaches the history once, in the order spoken.
TEST_F(OutboxWorkerTest, OfflineFloodsKeepEveryRecordingAndDeliverThemInOrder) {
    const struct {
        int dictations;
        int max_items;
    } cases[] = {{30, 20}, {50, 20}, {8, 3}};
    // The limit counts the small items and not the recordings. 30 dictations queue 60 events; 20
    // stay and 40 are dropped. One extra record tells how many: 2 * 30 - 20 = 40. The last case
    // ends with 16 - 3 = 13.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dictations) + " dictations, " + std::to_string(c.max_items) + " small items");
        OutboxOptions small;
        small.queue_file = m_dir / ("flood-" + std::to_string(c.dictations)) / "outbox.enc";
        small.audio_dir = small.queue_file.parent_path() / "outbox_audio";
        small.crypto = m_crypto;
        small.limits.max_items = c.max_items;
        // The new repository has to be in place before options() is called further down, because
        // the worker keeps the plain pointer it finds there.
        m_repo = std::make_unique<OutboxRepo>(small);
        m_seen.clear();
        standin().clear_requests();

        std::vector<std::string> recordings;
        for (int i = 0; i < c.dictations; ++i) {
            // Each a recording of its own, as the server tells them apart.
            recordings.push_back(m_repo->add_edge_transcribe(wav_of(0.5 + 0.01 * i),
                                                             Json{{"queued_reason", "network"}}, test::kUserId));
            m_repo->add_client_event(event_payload(2 * i));
            m_repo->add_client_event(event_payload(2 * i + 1));
        }
        std::size_t events = 0;
        std::size_t drop_records = 0;
        for (const json& entry : queue()) {
            if (entry["type"] != "client_event") continue;
            if (entry["payload"]["event_type"] == "outbox_dropped_oldest") {
                ++drop_records;
                EXPECT_EQ(entry["payload"]["details"]["dropped_count"], 2 * c.dictations - c.max_items);
            } else {
                ++events;
            }
        }
        EXPECT_EQ(items_of("edge_transcribe").size(), recordings.size());
        EXPECT_EQ(events, static_cast<std::size_t>(c.max_items));
        EXPECT_EQ(drop_records, 1u);

        auto o = options();
        o.current_account = [] { return std::string(test::kUserId); };
        OutboxWorker worker(o);
        // The bound of 100 rounds ends the test if the queue never drains. With 50 recordings, 20
        // events and one record of the drop there are 71 items, which need 15 rounds of five.
        for (int rounds = 0; rounds < 100 && worker.run_once() > 0; ++rounds) {
        }
        EXPECT_TRUE(queue().empty());
        const auto history = m_seen.copy(m_seen.history);
        std::vector<std::string> delivered;
        for (const auto& entry : history) delivered.push_back(entry.outbox_id);
        EXPECT_EQ(delivered, recordings);
        EXPECT_EQ(requests_to("transcribe").size(), recordings.size()) << "each sent once";
    }
}

// A recording that waits out its backoff holds back the younger ones, and
// each goes on the same request key on every attempt.
TEST_F(OutboxWorkerTest, ARecordingThatWaitsHoldsBackTheYoungerOnes) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(m_repo->add_edge_transcribe(wav_of(0.5 + 0.1 * i), {}));
    const std::string event = m_repo->add_client_event(event_payload(1));
    standin().add_backend_fault({{"endpoint", "transcribe"}, {"status", 503}, {"count", 1}});
    OutboxWorker worker(options());
    // After the 503 the first recording is not yet due, and the two younger ones are passed over
    // so that the history keeps the order spoken. Events do not depend on that order and go out in
    // the same round.
    EXPECT_EQ(worker.run_once(), 2) << "the first recording and the event; the others wait";
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
    EXPECT_EQ(item(ids[0])["last_error"], "supabase_503");
    EXPECT_EQ(item(ids[1])["attempts"], 0);
    EXPECT_TRUE(item(event).is_null());

    // One second more than the first wait of 15. The first recording is due again and goes first,
    // and the other two follow within the same round.
    m_now = m_now + 16;
    EXPECT_EQ(worker.run_once(), 3);
    std::vector<std::string> delivered;
    for (const auto& entry : m_seen.copy(m_seen.history)) delivered.push_back(entry.outbox_id);
    EXPECT_EQ(delivered, ids);
    const auto sent = requests_to("transcribe");
    // One failed attempt and three deliveries. The first two requests belong to the same
    // recording, so they carry the same key.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["headers"]["idempotency-key"], sent[1]["headers"]["idempotency-key"]);
}

// After a switch of account the items of the first user wait for that user;
// an event the row rules refuse is not retried for a week.
TEST_F(OutboxWorkerTest, ItemsWaitForTheirOwnAccount) {
    const std::string others = m_repo->add_edge_transcribe(m_wav, {}, "7d2c3f52-0000-4000-8000-00000000aaaa");
    // Younger than the other user's recording but still delivered: the rule that a waiting
    // recording holds back the younger ones does not reach across accounts.
    const std::string own = m_repo->add_edge_transcribe(wav_of(0.7), {}, test::kUserId);
    Json foreign_event = event_payload(1);
    // For an event, the account is the user id in its payload; a recording gets its account as a
    // separate argument when it is queued.
    foreign_event["user_id"] = "7d2c3f52-0000-4000-8000-00000000aaaa";
    const std::string foreign = m_repo->add_client_event(foreign_event);
    const std::string refused = m_repo->add_client_event(event_payload(2));
    // The fault is meant for the event of the signed-in user. The foreign one is not sent at all,
    // so it cannot use up the single refusal.
    standin().add_backend_fault({{"endpoint", "client_events"}, {"status", 403}, {"count", 1}});

    auto o = options();
    o.current_account = [] { return std::string(test::kUserId); };
    EXPECT_EQ(OutboxWorker(o).run_once(), 2);
    EXPECT_TRUE(item(own).is_null());
    EXPECT_TRUE(item(refused).is_null()) << "a 403 is dropped, not retried";
    EXPECT_EQ(item(others)["attempts"], 0) << "untouched: it waits for its user";
    EXPECT_EQ(item(foreign)["attempts"], 0);
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
}

// While the user records or waits for a dictation, the worker starts no
// item: the live request does not share the line with a queued upload.
TEST_F(OutboxWorkerTest, ALiveDictationGoesFirst) {
    m_repo->add_edge_transcribe(m_wav, {});
    std::atomic<bool> live{true};
    auto o = options();
    // The worker asks this before an item and waits inside run_once() while it is true. It does
    // not return early with 0, so the recording is delivered in the same call once the dictation
    // ends.
    o.live_dictation_active = [&] { return live.load(); };
    OutboxWorker worker(o);
    std::thread dictation([&] {
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(requests_to("transcribe").empty()) << "nothing sent during the dictation";
        live = false;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.run_once(), 1);
    dictation.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
}

// Destroying a worker whose thread waits out a dictation is enough: the
// thread ends at once and is joined before the destructor returns, the
// recording untouched.
TEST_F(OutboxWorkerTest, DestroyingTheWorkerEndsAndJoinsItsThreadMidRound) {
    m_repo->add_edge_transcribe(m_wav, {});
    std::atomic<bool> asked{false};
    auto o = options();
    // The answer is always true, so the round could not end by itself. The flag tells the test
    // that the thread has reached this wait, which is the moment the destructor is to be tried.
    o.live_dictation_active = [&] {
        asked = true;
        return true;
    };
    test::LogCapture log("outbox.worker");
    auto worker = std::make_unique<OutboxWorker>(o);
    worker->start();
    // Up to five seconds for the thread to start and to ask. Destroying the worker earlier would
    // test only an idle thread.
    for (int i = 0; i < 500 && !asked.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(asked.load());
    const auto asked_at = std::chrono::steady_clock::now();
    // No stop() comes first, so the destructor alone has to interrupt the wait and join. The
    // callback refers to `asked` and the log capture of this test, both of which outlive the
    // worker.
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 2s);
    EXPECT_TRUE(log.contains("INFO OutboxWorker stopped"));
    EXPECT_TRUE(requests_to("transcribe").empty());
    EXPECT_EQ(queue().size(), 1u);
}

// A small file system of its own, filled up: the worker's writes fail as on
// a full disk. Mounting needs root; elsewhere the test is skipped.
class SmallDisk {
public:
    explicit SmallDisk(fs::path where) : m_path(std::move(where)) {
        fs::create_directories(m_path);
        // A failed mount is remembered and not thrown, so the test can skip itself. The limit of
        // two megabytes holds the queue and a one-second recording and is quickly filled.
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk() {
        // Detaching works even if a file below is still open; the fixture's repository still
        // points here when this object is destroyed. The mount point is then an ordinary folder
        // again, which can be removed with the rest.
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const fs::path& path() const { return m_path; }
    // Takes every byte left.
    void fill() {
        std::ofstream filler(m_path / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes until the stream reports an error, which here is the file system running out of
        // room. The file stays in place after the stream closes, so the space remains taken until
        // free() removes it.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    void free() { fs::remove(m_path / "filler"); }

private:
    fs::path m_path;
    bool m_mounted = false;
};

// A full disk while the worker finishes a recording: one upload, one notice,
// no loop; once there is room again the recording is finished from what the
// server already answered, without sending it again.
TEST_F(OutboxWorkerTest, AFullDiskNeitherSpinsNorLosesTheRecording) {
    SmallDisk disk(m_dir / "small-disk");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    OutboxOptions on_disk;
    on_disk.queue_file = disk.path() / "outbox.enc";
    on_disk.audio_dir = disk.path() / "outbox_audio";
    // The data key stays in the folder named in these options, outside the small disk. Filling the
    // disk therefore hits the queue and its audio but not the key.
    on_disk.crypto = m_crypto;
    m_repo = std::make_unique<OutboxRepo>(on_disk);
    const std::string id = m_repo->add_edge_transcribe(m_wav, Json{{"queued_reason", "network"}});
    disk.fill();

    auto o = options();
    // As the real history does: a second entry for the same item is refused.
    o.history_add = [this](const DeliveredTranscription& entry) {
        for (const auto& known : m_seen.copy(m_seen.history)) {
            if (known.outbox_id == entry.outbox_id) return true;
        }
        m_seen.add(entry);
        return true;
    };
    // The thread runs in real time here, so the test's standing clock is taken away. With it, a
    // wait counted by that clock would never pass.
    o.clock = {};
    test::LogCapture log("outbox.worker");
    OutboxWorker worker(o);
    worker.start();
    const auto wait_for = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return done();
    };
    const auto write_notices = [this] {
        std::size_t n = 0;
        for (const Notice& notice : m_seen.copy(m_seen.notices)) n += notice.title == "Fila offline" ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return write_notices() > 0; }, 10s));
    // Time for a worker without a pause to show itself: a loop that tried again at once would by
    // now have added uploads or notices.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(requests_to("transcribe").size(), 1u) << "no second upload while the disk is full";
    EXPECT_EQ(write_notices(), 1u) << "the user is told once";
    EXPECT_FALSE(item(id).is_null()) << "the recording is still queued";

    disk.free();
    worker.wake();
    EXPECT_TRUE(wait_for([&] { return queue().empty(); }, 10s));
    worker.stop();
    // Still one upload after the recovery, so the item was completed from the answer received
    // earlier. The one history entry and the one notice show that the earlier steps were not
    // repeated either.
    EXPECT_EQ(requests_to("transcribe").size(), 1u);
    EXPECT_EQ(m_seen.copy(m_seen.history).size(), 1u);
    EXPECT_EQ(write_notices(), 1u);
    EXPECT_FALSE(fs::exists(m_repo->audio_path(id)));
}

// The process killed (SIGKILL) around the history write of a delivered
// recording: before it, right after it, and after the removal from the
// queue. After a restart each recording is in the history exactly once, the
// queue is empty, and the server stored one transcription for it.
TEST_F(OutboxWorkerTest, AKillAroundTheHistoryWriteNeitherLosesNorDoublesAnEntry) {
    enum class Point { before_history, after_history, after_removal };
    const struct {
        const char* name;
        Point point;
    } cases[] = {{"before the history write", Point::before_history},
                 {"between the history write and the removal", Point::after_history},
                 {"after the removal", Point::after_removal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin().clear_requests();
        const std::size_t rows_before = standin().backend_rows("transcriptions").size();
        const fs::path folder = m_dir / ("kill-" + std::to_string(static_cast<int>(c.point)));
        OutboxOptions on_disk;
        on_disk.queue_file = folder / "outbox.enc";
        on_disk.audio_dir = folder / "outbox_audio";
        on_disk.crypto = m_crypto;
        m_repo = std::make_unique<OutboxRepo>(on_disk);
        storage::HistoryOptions history_options;
        history_options.file = folder / "history.enc";
        history_options.crypto = m_crypto;
        const std::string id = m_repo->add_edge_transcribe(wav_of(0.8), Json{{"queued_reason", "network"}});

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            storage::TranscriptionHistory history(history_options);
            auto o = options();
            const auto add = add_to_history(history);
            o.history_add = [&](const DeliveredTranscription& entry) {
                // SIGKILL cannot be handled, so no destructor runs and no buffer is flushed.
                // Whatever the worker had not yet written to disk is gone, as when the power fails
                // for the process alone.
                if (c.point == Point::before_history) ::raise(SIGKILL);
                const bool kept = add(entry);
                if (c.point == Point::after_history) ::raise(SIGKILL);
                return kept;
            };
            // Returns only in the last case, with the item removed. The signal that follows gives
            // all three cases the same ending and keeps the child from running on into the rest of
            // the test.
            OutboxWorker(o).run_once();
            ::raise(SIGKILL);  // after the removal
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Makes sure that the child died at a planned point. Had it ended in another way, the
        // checks below would say nothing about a kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // The next start.
        m_repo = std::make_unique<OutboxRepo>(on_disk);
        storage::TranscriptionHistory history(history_options);
        auto o = options();
        o.history_add = add_to_history(history);
        OutboxWorker worker(o);
        while (worker.run_once() > 0) {
        }
        EXPECT_TRUE(queue().empty());
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history.entries()[0].outbox_id, id);
        EXPECT_EQ(standin().backend_rows("transcriptions").size(), rows_before + 1)
            << "a resend is answered, not transcribed again";
        const auto sent = requests_to("transcribe");
        // Killed before the removal, the item is still queued and is sent a second time. The
        // server recognises the key, and the history must not take a second entry for the same
        // item. Killed after the removal, nothing is left to send, so one request remains.
        EXPECT_EQ(sent.size(), c.point == Point::before_history || c.point == Point::after_history ? 2u : 1u);
        for (const auto& request : sent) EXPECT_EQ(request["headers"]["idempotency-key"], id);
    }
}

} // namespace
} // namespace murmo::outbox
