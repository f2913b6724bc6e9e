#include "outbox/outbox_repo.h"

#include "storage/crypto_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace murmo::outbox {
namespace {

namespace fs = std::filesystem;
using storage::LocalCryptoError;

constexpr double kDay = 86400.0;
constexpr double kNow = 1773144000.0;  // 2026-03-10T12:00:00Z
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A WAV header and some samples, with a word in it to look for on disk.
std::string wav(std::size_t size = 2000) {
    using namespace std::string_literals;
    std::string bytes = "RIFF\x24\x08\x00\x00WAVEfmt segredo "s;
    bytes.resize(std::max(size, bytes.size()), '\x11');
    return bytes;
}

std::string fresh_uuid() {
    static std::mt19937_64 rng(7);
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng()),
                  static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xfff),
                  static_cast<unsigned>(rng() & 0xfff), static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return text;
}

void set_age(const fs::path& file, double days) {
    fs::last_write_time(file, fs::file_time_type::clock::now() -
                                  std::chrono::duration_cast<fs::file_time_type::duration>(
                                      std::chrono::duration<double>(days * kDay)));
}

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& name : file_names(folder)) {
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

std::vector<std::string> ids_of(const std::vector<OutboxItem>& items) {
    std::vector<std::string> ids;
    for (const OutboxItem& item : items) ids.push_back(item.id);
    return ids;
}

Json edge_payload() {
    return {{"language", "pt"},       {"model", "whisper-large-v3"}, {"correct", true},
            {"correction_style", "formal"}, {"format_mode", "auto"},  {"domain_profile", "geral"},
            {"corrector_model", "small"},   {"duration_seconds", 4.5}, {"queued_reason", "timeout"}};
}

bool is_drop_record(const Json& item) {
    return item.value("type", "") == "client_event" && item["payload"].value("event_type", "") == "outbox_dropped_oldest";
}

class OutboxRepoTest : public ::testing::Test {
protected:
    OutboxOptions options(const std::string& folder = "") {
        OutboxOptions o;
        const fs::path base = folder.empty() ? m_world.dir.path() : m_world.dir / folder;
        o.queue_file = base / "outbox.enc";
        o.audio_dir = base / "outbox_audio";
        o.limits = m_limits;
        o.crypto = m_world.options();
        o.clock = [this] { return m_now; };
        return o;
    }
    std::unique_ptr<OutboxRepo> open(const std::string& folder = "") {
        return std::make_unique<OutboxRepo>(options(folder));
    }
    fs::path queue_file() const { return m_world.dir / "outbox.enc"; }
    fs::path audio_dir() const { return m_world.dir / "outbox_audio"; }
    Json stored(const fs::path& file) { return m_world.crypto().read_json(file, nullptr); }
    Json stored() { return stored(queue_file()); }
    void store(const Json& list) { m_world.crypto().write_json(queue_file(), list); }
    void store_audio(const std::string& id, const std::string& bytes) {
        m_world.crypto().write_bytes(audio_dir() / (id + ".enc"), bytes);
    }

    test::CryptoWorld m_world;
    OutboxLimits m_limits;
    double m_now = kNow;
};

TEST_F(OutboxRepoTest, AddsItemsWithTheirMembersInOrderAndKeepsEverythingEncrypted) {
    auto repo = open();
    EXPECT_TRUE(fs::is_directory(audio_dir()));
    EXPECT_TRUE(repo->list_due().empty());
    EXPECT_FALSE(fs::exists(queue_file())) << "a missing queue stays missing until something is added";

    const std::string recording = wav();
    const std::string id = repo->add_edge_transcribe(recording, edge_payload());
    EXPECT_TRUE(std::regex_match(id, kUuid));
    EXPECT_EQ(file_names(audio_dir()), std::vector<std::string>{id + ".enc"});
    EXPECT_EQ(repo->audio_path(id), audio_dir() / (id + ".enc"));
    EXPECT_EQ(repo->get_audio_bytes(id), recording);

    const Json item = stored().at(0);
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "status", "created_at", "attempts", "next_attempt_at",
                                              "last_error", "payload"}));
    EXPECT_EQ(item["id"], id);
    EXPECT_EQ(item["type"], "edge_transcribe");
    EXPECT_EQ(item["status"], "pending");
    EXPECT_EQ(item["created_at"], "2026-03-10T12:00:00+00:00");
    EXPECT_EQ(item["attempts"], 0);
    EXPECT_EQ(item["next_attempt_at"], 0);
    EXPECT_EQ(item["last_error"], "");
    EXPECT_EQ(item["payload"], edge_payload());

    // The time stamp: UTC, six-digit microseconds unless exactly zero.
    const struct {
        double now;
        const char* created_at;
    } stamps[] = {
        {kNow + 0.25, "2026-03-10T12:00:00.250000+00:00"},
        {kNow + 0.000001, "2026-03-10T12:00:00.000001+00:00"},
        {kNow + 86399.999999, "2026-03-11T11:59:59.999999+00:00"},
        {951782400.0, "2000-02-29T00:00:00+00:00"},
    };
    for (const auto& stamp : stamps) {
        m_now = stamp.now;
        const std::string event = repo->add_client_event({{"event_type", "x"}});
        EXPECT_EQ(stored().back()["created_at"], stamp.created_at);
        EXPECT_EQ(stored().back()["type"], "client_event");
        repo->mark_synced(event);
    }
    const std::string post = repo->add_edge_postprocess({{"transcription_id", "tr-1"}, {"style", "formal"}});
    EXPECT_EQ(stored().back()["type"], "edge_postprocess");
    EXPECT_EQ(ids_of(repo->list_due()), (std::vector<std::string>{post, id})) << "the postprocess is older (year 2000)";

    // Nothing readable on disk: no WAV header, no JSON, no payload text.
    for (const fs::path& file : {queue_file(), audio_dir() / (id + ".enc")}) {
        const std::string bytes = test::read_file(file);
        EXPECT_EQ(bytes.rfind("MURMOv1", 0), 0u) << file;
        for (const char* plain : {"RIFF", "WAVE", "segredo", "edge_transcribe", "whisper", "\"id\"", "tr-1"}) {
            EXPECT_EQ(bytes.find(plain), std::string::npos) << plain << " in " << file;
        }
    }
}

// The limits, as a sequence of additions per case. Steps are numbered from
// 0; `kept` lists the steps whose items remain (queue order), `dropped` the
// steps named by drop records (in the order they were dropped).
// Telemetry never pushes out what the user said: small items have a count
// of their own and go oldest first (events before corrections), each drop
// reported; a recording is only refused, never removed, when the audio limit
// is reached.
TEST_F(OutboxRepoTest, LimitsDropSmallItemsAndNeverARecording) {
    enum class Kind { event, correction, recording };
    struct Step {
        Kind kind = Kind::event;
        std::size_t wav_bytes = 0;
        bool failed = false;  // marked failed right after it is added
    };
    const Step event{};
    const Step failed_event{Kind::event, 0, true};
    const Step correction{Kind::correction};
    const auto rec = [](std::size_t bytes, bool failed = false) { return Step{Kind::recording, bytes, failed}; };
    constexpr std::uint64_t kOverhead = storage::kEnvelopeOverhead;
    const struct {
        const char* name;
        int max_items;
        std::uint64_t max_total_bytes;
        std::vector<Step> steps;
        std::vector<int> kept;
        std::vector<int> dropped;  // reported, in the order they went
        std::vector<int> refused;  // recordings the store would not take
    } cases[] = {
        {"count", 3, 1 << 20, {event, event, event, event, event}, {2, 3, 4}, {0, 1}, {}},
        {"recordings do not count", 2, 1 << 20, {rec(100), event, rec(100), event, rec(100), event},
         {0, 2, 3, 4, 5}, {1}, {}},
        {"events go before corrections", 2, 1 << 20, {correction, event, correction, event}, {0, 2}, {1, 3}, {}},
        {"count skips failed", 3, 1 << 20, {failed_event, rec(100), event, event, event}, {0, 1, 3, 4}, {2}, {}},
        {"count with only failed left keeps them", 2, 1 << 20, {failed_event, failed_event, event}, {0, 1}, {2}, {}},
        {"a recording past the audio limit is refused", 20, 2 * (1000 + kOverhead),
         {event, rec(1000), rec(1000), rec(1000), event}, {0, 1, 2, 4}, {}, {3}},
        {"failed recordings still take room", 20, 1000 + kOverhead, {rec(600, true), rec(600), event}, {0, 2}, {},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_limits.max_items = c.max_items;
        m_limits.max_total_bytes = c.max_total_bytes;
        auto repo = open(c.name);
        std::vector<std::string> ids;
        std::vector<int> refused;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            m_now += 1;
            std::string id;
            try {
                switch (step.kind) {
                case Kind::event: id = repo->add_client_event({{"event_type", "e"}}); break;
                case Kind::correction: id = repo->add_edge_postprocess({{"transcription_id", "t"}}); break;
                case Kind::recording: id = repo->add_edge_transcribe(wav(step.wav_bytes), edge_payload()); break;
                }
            } catch (const OutboxFullError&) {
                refused.push_back(static_cast<int>(i));
            }
            if (!id.empty()) {
                ASSERT_TRUE(std::regex_match(id, kUuid)) << "every addition returns its id";
                if (step.failed) repo->mark_attempt(id, "fatal", 0, false);
            }
            ids.push_back(id);
        }
        EXPECT_EQ(refused, c.refused);

        const Json list = stored(m_world.dir / c.name / "outbox.enc");
        std::vector<std::string> kept;
        std::size_t drop_records = 0;
        for (const Json& item : list) {
            if (!is_drop_record(item)) {
                kept.push_back(item["id"].get<std::string>());
                continue;
            }
            // However many went, one record reports them: a long time
            // offline does not fill the queue with reports.
            ++drop_records;
            EXPECT_EQ(item["status"], "pending");
            const Json& payload = item["payload"];
            EXPECT_EQ(payload["event_type"], "outbox_dropped_oldest");
            EXPECT_EQ(payload["severity"], "warning");
            EXPECT_EQ(payload["message"], "Outbox cheia; descartamos o item mais antigo.");
            const Json& details = payload["details"];
            ASSERT_FALSE(c.dropped.empty());
            const auto last = static_cast<std::size_t>(c.dropped.back());
            EXPECT_EQ(details["dropped_id"], ids[last]);
            EXPECT_EQ(details["dropped_type"], c.steps[last].kind == Kind::event ? "client_event" : "edge_postprocess");
            EXPECT_EQ(details.value("dropped_count", 1), c.dropped.size());
        }
        EXPECT_EQ(drop_records, c.dropped.empty() ? 0u : 1u);
        std::vector<std::string> expected_kept;
        for (const int i : c.kept) expected_kept.push_back(ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(kept, expected_kept);
        // On the disk: the recordings kept, nothing of a refused one.
        std::size_t recordings = 0;
        for (const Step& step : c.steps) recordings += step.kind == Kind::recording ? 1 : 0;
        EXPECT_EQ(file_names(m_world.dir / c.name / "outbox_audio").size(), recordings - c.refused.size());
    }
}

TEST_F(OutboxRepoTest, PruneRemovesItemsOlderThanTheTimeToLiveWithTheirRecordings) {
    const struct {
        Json created_at;
        bool removed;
    } cases[] = {
        {"2026-03-03T11:59:59+00:00", true},  // 7 days and 1 second
        {"2026-03-03T12:00:00+00:00", false}, // exactly 7 days
        {"2026-03-04T12:00:00+00:00", false}, // 6 days
        {"2026-03-03T11:59:59Z", true},
        {"2026-03-03T11:59:59", true},  // no offset: UTC
        {"2026-03-03 11:59:59.5", true},
        {"2026-03-03T13:59:59+02:00", true},
        {"2026-03-03T07:00:00-0500", false},
        {"2026-03-03T11:59:59.999999999", true},
        {"2026-03-03", true},
        {"1970-01-01T00:00:00+00:00", false},  // epoch 0 is no time at all
        {"2026-02-30T00:00:00Z", false},
        {"2026-03-03T11:59:59+00:00 ", false},
        {"yesterday", false},
        {"", false},
        {12345, false},
    };
    Json list = Json::array();
    std::vector<std::string> expected_kept;
    int expected_removed = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = fresh_uuid();
        // Alternately failed recordings and pending events: age removes both.
        const bool recording = i % 2 == 0;
        list.push_back({{"id", id},
                        {"type", recording ? "edge_transcribe" : "client_event"},
                        {"status", recording ? "failed" : "pending"},
                        {"created_at", cases[i].created_at},
                        {"payload", Json::object()}});
        if (recording) store_audio(id, wav());
        if (cases[i].removed) {
            ++expected_removed;
        } else {
            expected_kept.push_back(id);
        }
    }
    store(list);
    auto repo = open();
    EXPECT_EQ(repo->prune_expired(), expected_removed);

    std::vector<std::string> kept;
    for (const Json& item : stored()) kept.push_back(item["id"].get<std::string>());
    EXPECT_EQ(kept, expected_kept);
    for (std::size_t i = 0; i < std::size(cases); i += 2) {
        EXPECT_EQ(fs::exists(repo->audio_path(list[i]["id"].get<std::string>())), !cases[i].removed)
            << cases[i].created_at;
    }

    // Nothing more to remove: the file is not written again.
    const std::string before = test::read_file(queue_file());
    EXPECT_EQ(repo->prune_expired(), 0);
    EXPECT_EQ(test::read_file(queue_file()), before);
}

TEST_F(OutboxRepoTest, ListDueGivesPendingDueItemsOldestFirst) {
    const std::string a = fresh_uuid(), b = fresh_uuid(), c = fresh_uuid(), d = fresh_uuid(), e = fresh_uuid(),
                      f = fresh_uuid(), g = fresh_uuid(), h = fresh_uuid();
    store(Json::array({
        {{"id", a}, {"type", "client_event"}, {"status", "pending"}, {"created_at", "2026-03-09T10:00:00+00:00"},
         {"attempts", 2}, {"next_attempt_at", 0}, {"last_error", "timeout"}, {"payload", {{"n", "a"}}}},
        {{"id", b}, {"type", "client_event"}, {"created_at", "sometime"}},
        {{"id", c}, {"type", "client_event"}, {"status", "failed"}, {"created_at", "2026-03-01T10:00:00Z"}},
        {{"id", d}, {"type", "client_event"}, {"created_at", "2026-03-08T09:00:00Z"}, {"next_attempt_at", kNow + 60}},
        // Same time as a, later in the queue.
        {{"id", e}, {"type", "future_kind"}, {"created_at", "2026-03-09T10:00:00Z"}, {"next_attempt_at", "soon"},
         {"attempts", "3"}, {"extra", true}},
        {{"id", f}, {"type", "edge_postprocess"}, {"created_at", "2026-03-09T08:00:00-03:00"}},
        {{"id", g}, {"type", "client_event"}, {"created_at", "2026-03-08T23:00:00"}, {"next_attempt_at", kNow}},
        {{"id", h}, {"type", "client_event"}, {"status", "weird"}, {"created_at", "2026-03-01T10:00:00Z"}},
        "not an item",
    }));
    auto repo = open();
    const auto due = repo->list_due(kNow, 10);
    EXPECT_EQ(ids_of(due), (std::vector<std::string>{b, g, a, e, f}));
    EXPECT_EQ(ids_of(repo->list_due()), ids_of(due)) << "now is the clock's";
    EXPECT_EQ(ids_of(repo->list_due(kNow, 0)), std::vector<std::string>{b});
    EXPECT_EQ(ids_of(repo->list_due(kNow, -3)), std::vector<std::string>{b});
    EXPECT_EQ(ids_of(repo->list_due(kNow, 2)), (std::vector<std::string>{b, g}));
    EXPECT_EQ(ids_of(repo->list_due(kNow + 60, 10)), (std::vector<std::string>{b, d, g, a, e, f}));

    const OutboxItem& first = due[2];
    EXPECT_EQ(first.type, OutboxItemType::client_event);
    EXPECT_EQ(first.type_text, "client_event");
    EXPECT_EQ(first.status, OutboxItemStatus::pending);
    using namespace std::chrono;
    EXPECT_EQ(first.created_at, base::UtcMicros{sys_days{2026y / March / 9} + 10h});
    EXPECT_EQ(due[0].created_at, std::nullopt) << "\"sometime\" names no time";
    EXPECT_EQ(due[4].created_at, base::UtcMicros{sys_days{2026y / March / 9} + 11h}) << "-03:00";
    EXPECT_EQ(first.attempts, 2);
    EXPECT_EQ(first.next_attempt_at, 0.0);
    EXPECT_EQ(first.last_error, "timeout");
    EXPECT_EQ(first.payload, (Json{{"n", "a"}}));
    const OutboxItem& unknown = due[3];
    EXPECT_FALSE(unknown.type.has_value());
    EXPECT_EQ(unknown.type_text, "future_kind");
    EXPECT_EQ(unknown.attempts, 0);
    EXPECT_EQ(unknown.next_attempt_at, 0.0);
    EXPECT_EQ(unknown.payload, Json::object());
    EXPECT_EQ(due[4].type, OutboxItemType::server_correction);
}

// Recordings reach the history in the order they were spoken: one that waits
// out a backoff holds back the younger ones (events do not wait for it). And
// the queue belongs to the account each item was queued for.
TEST_F(OutboxRepoTest, ListDueKeepsRecordingsInOrderAndItemsWithTheirAccount) {
    auto repo = open();
    const auto at = [&](double seconds) { m_now = kNow + seconds; };
    at(1);
    const std::string first = repo->add_edge_transcribe(wav(), edge_payload(), "user-a");
    at(2);
    const std::string second = repo->add_edge_transcribe(wav(), edge_payload(), "user-a");
    at(3);
    const std::string event = repo->add_client_event({{"event_type", "e"}, {"user_id", "user-a"}});
    at(4);
    const std::string other = repo->add_edge_transcribe(wav(), edge_payload(), "user-b");
    at(5);
    const std::string anyone = repo->add_client_event({{"event_type", "outbox_dropped_oldest"}});
    at(10);

    EXPECT_EQ(ids_of(repo->list_due(m_now, 10, "user-a")), (std::vector<std::string>{first, second, event, anyone}));
    EXPECT_EQ(ids_of(repo->list_due(m_now, 10, "user-b")), (std::vector<std::string>{other, anyone}));
    EXPECT_EQ(ids_of(repo->list_due(m_now, 10)).size(), 5u) << "without an account, every item";
    EXPECT_EQ(stored()[0]["account_id"], "user-a");
    EXPECT_FALSE(stored()[4].contains("account_id"));

    // The first recording failed and waits: the second waits behind it.
    ASSERT_TRUE(repo->mark_attempt(first, "offline", m_now + 60));
    EXPECT_EQ(ids_of(repo->list_due(m_now, 10, "user-a")), (std::vector<std::string>{event, anyone}));
    // A recording failed for good holds nothing back.
    ASSERT_TRUE(repo->mark_attempt(first, "upgrade_required", m_now + 999999, false));
    EXPECT_EQ(ids_of(repo->list_due(m_now, 10, "user-a")), (std::vector<std::string>{second, event, anyone}));

    // The connection is back: what failed for lack of it is due at once.
    ASSERT_TRUE(repo->mark_attempt(second, "offline", m_now + 900));
    ASSERT_TRUE(repo->mark_attempt(event, "supabase_400", m_now + 900));
    EXPECT_EQ(repo->retry_now({"offline", "timeout"}), 1);
    EXPECT_EQ(ids_of(repo->list_due(m_now, 10, "user-a")), (std::vector<std::string>{second, anyone}));
}

TEST_F(OutboxRepoTest, MarkAttemptCountsAndCanFailAnItemForGood) {
    auto repo = open();
    const std::string other = repo->add_client_event({{"event_type", "other"}});
    m_now += 1;
    const std::string id = repo->add_client_event({{"event_type", "x"}});

    repo->mark_attempt(id, "timeout", kNow + 30);
    Json item = stored()[1];
    EXPECT_EQ(item["attempts"], 1);
    EXPECT_EQ(item["last_error"], "timeout");
    EXPECT_EQ(item["next_attempt_at"], kNow + 30);
    EXPECT_EQ(item["status"], "pending");
    EXPECT_EQ(ids_of(repo->list_due(kNow + 29)), std::vector<std::string>{other});
    EXPECT_EQ(ids_of(repo->list_due(kNow + 30)), (std::vector<std::string>{other, id}));

    std::string long_error;
    for (int i = 0; i < 600; ++i) long_error += "é";
    repo->mark_attempt(id, long_error, 0, false);
    item = stored()[1];
    EXPECT_EQ(item["attempts"], 2);
    EXPECT_EQ(item["status"], "failed");
    EXPECT_EQ(item["last_error"].get<std::string>(), long_error.substr(0, 1000)) << "500 characters, 2 bytes each";
    EXPECT_EQ(ids_of(repo->list_due(kNow + 1e6)), std::vector<std::string>{other}) << "never listed again";

    m_now = kNow + 1 + 7 * kDay;
    EXPECT_EQ(repo->prune_expired(), 1) << "the other item is a second older than 7 days, this one exactly 7 days";
    m_now += 1;
    EXPECT_EQ(repo->prune_expired(), 1) << "the failed item leaves at its time-to-live";
    EXPECT_EQ(stored(), Json::array());
}

TEST_F(OutboxRepoTest, MarkSyncedRemovesTheItemAndItsRecordings) {
    auto repo = open();
    const std::string recording = repo->add_edge_transcribe(wav(), edge_payload());
    const std::string event = repo->add_client_event({{"event_type", "x"}});
    const Json before = stored();
    const std::string bytes_before = test::read_file(queue_file());

    repo->mark_synced("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(stored(), before);
    EXPECT_NE(test::read_file(queue_file()), bytes_before) << "rewritten, under a fresh nonce";
    repo->mark_synced("../outbox");  // would name the queue file itself
    EXPECT_EQ(stored(), before);

    test::write_file(audio_dir() / (recording + ".wav"), wav());  // a legacy copy too
    repo->mark_synced(recording);
    EXPECT_EQ(ids_of(repo->list_due()), std::vector<std::string>{event});
    EXPECT_TRUE(file_names(audio_dir()).empty());
    EXPECT_FALSE(repo->get_audio_bytes(recording).has_value());
}

TEST_F(OutboxRepoTest, MigratesTheLegacyQueueAndRecordings) {
    const std::string id = fresh_uuid();
    const Json legacy = Json::array({
        {{"id", id}, {"type", "edge_transcribe"}, {"status", "pending"}, {"created_at", "2026-03-09T10:00:00"},
         {"attempts", 1}, {"next_attempt_at", 0}, {"last_error", "network"}, {"payload", edge_payload()},
         {"extra", {{"kept", true}}}},
        "junk",
    });
    test::write_file(m_world.dir / "outbox.json", legacy.dump(2));
    test::write_file(audio_dir() / (id + ".wav"), wav());
    test::write_file(audio_dir() / "notes.wav", "not a recording of ours");

    auto repo = open();
    EXPECT_FALSE(fs::exists(m_world.dir / "outbox.json"));
    EXPECT_EQ(names_starting(m_world.dir.path(), "outbox.json.bak.").size(), 1u);
    EXPECT_EQ(stored(), legacy);
    EXPECT_EQ(m_world.crypto().read_bytes(audio_dir() / (id + ".enc")), wav());
    EXPECT_FALSE(fs::exists(audio_dir() / (id + ".wav")));
    EXPECT_EQ(test::read_file(audio_dir() / "notes.wav"), "not a recording of ours");

    const auto due = repo->list_due();
    ASSERT_EQ(ids_of(due), std::vector<std::string>{id});
    EXPECT_EQ(due[0].payload, edge_payload());
    EXPECT_EQ(repo->get_audio_bytes(id), wav());

    // Unknown members survive a rewrite, in their place.
    repo->mark_attempt(id, "timeout", 0);
    Json expected = legacy[0];
    expected["attempts"] = 2;
    expected["last_error"] = "timeout";
    expected["next_attempt_at"] = 0.0;
    EXPECT_EQ(stored(), Json::array({expected}));
    EXPECT_EQ(stored()[0].dump(), expected.dump());

    // A legacy recording found later is migrated when it is asked for.
    const std::string late = fresh_uuid();
    test::write_file(audio_dir() / (late + ".wav"), wav(3000));
    EXPECT_EQ(repo->get_audio_bytes(late), wav(3000));
    EXPECT_FALSE(fs::exists(audio_dir() / (late + ".wav")));
    EXPECT_EQ(m_world.crypto().read_bytes(audio_dir() / (late + ".enc")), wav(3000));

    // A legacy queue that is not JSON fails construction.
    test::write_file(m_world.dir / "broken" / "outbox.json", "[{ not json");
    try {
        (void)open("broken");
        ADD_FAILURE() << "no error";
    } catch (const LocalCryptoError& e) {
        EXPECT_STREQ(e.what(), "Outbox secure migration failed.");
    }
    EXPECT_TRUE(fs::exists(m_world.dir / "broken" / "outbox.json"));
}

TEST_F(OutboxRepoTest, UnreadableQueueIsSetAsideBeforeTheNextWriteAndItsRecordingsKept) {
    const struct {
        const char* name;
        std::function<std::string(test::CryptoWorld&)> content;
        std::function<void(OutboxRepo&)> write;
        std::size_t items_after;
    } cases[] = {
        {"undecryptable, then an addition",
         [](test::CryptoWorld&) { return std::string("MURMOv1 this is no envelope of anything, at all"); },
         [](OutboxRepo& r) { r.add_client_event({{"event_type", "x"}}); }, 1},
        {"not a list, then an attempt",
         [](test::CryptoWorld& w) { return w.crypto().encrypt_bytes(R"({"id": "x"})"); },
         [](OutboxRepo& r) { r.mark_attempt("x", "timeout", 0); }, 0},
        {"not JSON, then a delivery", [](test::CryptoWorld& w) { return w.crypto().encrypt_bytes("[{,"); },
         [](OutboxRepo& r) { r.mark_synced("x"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_world.dir / c.name;
        const std::string damaged = c.content(m_world);
        test::write_file(folder / "outbox.enc", damaged);
        const std::string recording = fresh_uuid();
        m_world.crypto().write_bytes(folder / "outbox_audio" / (recording + ".enc"), wav());
        set_age(folder / "outbox_audio" / (recording + ".enc"), 30);

        auto repo = open(c.name);
        EXPECT_TRUE(repo->list_due().empty());
        EXPECT_EQ(repo->prune_expired(), 0);
        EXPECT_EQ(test::read_file(folder / "outbox.enc"), damaged) << "reading sets nothing aside";
        EXPECT_TRUE(names_starting(folder, "outbox.enc.corrupt-").empty());

        c.write(*repo);
        const auto aside = names_starting(folder, "outbox.enc.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(outbox\.enc\.corrupt-\d+)")));
        EXPECT_EQ(test::read_file(folder / aside[0]), damaged);
        EXPECT_EQ(stored(folder / "outbox.enc").size(), c.items_after);
        EXPECT_TRUE(fs::exists(folder / "outbox_audio" / (recording + ".enc"))) << "its recordings stay";
    }
}

// A start while the keyring does not answer (the key, once read, is kept in
// memory; before that nothing can be read or written).
TEST_F(OutboxRepoTest, NothingIsWrittenWhileTheKeyIsUnavailable) {
    auto first = open();
    const std::string recording = first->add_edge_transcribe(wav(), edge_payload());
    const std::string event = first->add_client_event({{"event_type", "x"}});
    first.reset();
    const std::string orphan = fresh_uuid();
    store_audio(orphan, wav());
    set_age(audio_dir() / (orphan + ".enc"), 30);
    const std::string queue_before = test::read_file(queue_file());
    const auto files_before = file_names(m_world.dir.path());
    const auto audio_before = file_names(audio_dir());

    test::LogCapture log("outbox");
    m_world.records->unreachable = true;
    // The next start's secret store, which has not read the key yet.
    storage::SecureStore restarted{std::make_unique<test::FakeCredentialStore>(m_world.records)};
    OutboxOptions next_start = options();
    next_start.crypto.secure_store = &restarted;
    auto repo = std::make_unique<OutboxRepo>(next_start);
    const auto expect_key_unavailable = [](const std::function<void()>& add) {
        try {
            add();
            ADD_FAILURE() << "no error";
        } catch (const LocalCryptoError& e) {
            EXPECT_TRUE(e.key_unavailable()) << e.what();
        }
    };
    expect_key_unavailable([&] { repo->add_client_event({{"event_type", "y"}}); });
    expect_key_unavailable([&] { repo->add_edge_postprocess({{"transcription_id", "t"}}); });
    expect_key_unavailable([&] { repo->add_edge_transcribe(wav(), edge_payload()); });
    EXPECT_TRUE(repo->list_due().empty());
    repo->mark_attempt(event, "timeout", kNow + 60, false);
    repo->mark_synced(recording);
    m_now = kNow + 30 * kDay;
    EXPECT_EQ(repo->prune_expired(), 0);
    EXPECT_TRUE(log.any_starts_with("WARNING Outbox data key unavailable"));

    EXPECT_EQ(test::read_file(queue_file()), queue_before);
    EXPECT_EQ(file_names(m_world.dir.path()), files_before) << "nothing set aside";
    EXPECT_EQ(file_names(audio_dir()), audio_before);

    m_world.records->unreachable = false;
    m_now = kNow;
    EXPECT_EQ(ids_of(repo->list_due()), (std::vector<std::string>{recording, event}));
    EXPECT_EQ(repo->get_audio_bytes(recording), wav());
}

TEST_F(OutboxRepoTest, OrphanRecordingsGoOnceOlderThanTheTimeToLive) {
    auto repo = open();
    const std::string queued = repo->add_edge_transcribe(wav(), edge_payload());
    set_age(repo->audio_path(queued), 30);
    const struct {
        std::string name;
        double age_days;
        bool removed;
    } files[] = {
        {fresh_uuid() + ".enc", 7.01, true},
        {fresh_uuid() + ".wav", 30, true},
        {fresh_uuid() + ".enc", 6, false},
        {fresh_uuid() + ".tmp", 30, false},
        {"notes.enc", 30, false},
        {fresh_uuid() + ".enc.bak.1", 0.5, false},
        {queued + ".wav", 30, false},  // a legacy copy of a queued recording
    };
    for (const auto& f : files) {
        test::write_file(audio_dir() / f.name, "x");
        set_age(audio_dir() / f.name, f.age_days);
    }
    const fs::path folder = audio_dir() / (fresh_uuid() + ".enc");
    fs::create_directory(folder);
    set_age(folder, 30);

    EXPECT_EQ(repo->prune_expired(), 0);
    for (const auto& f : files) EXPECT_EQ(fs::exists(audio_dir() / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::exists(repo->audio_path(queued)));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(OutboxRepoTest, AFailedQueueWriteTakesTheNewRecordingAlong) {
    auto repo = open();
    fs::create_directories(m_world.dir / "outbox.tmp" / "in-the-way");  // the queue's temporary file cannot be made
    EXPECT_ANY_THROW(repo->add_edge_transcribe(wav(), edge_payload()));
    EXPECT_ANY_THROW(repo->add_client_event({{"event_type", "x"}}));
    EXPECT_TRUE(file_names(audio_dir()).empty());
    EXPECT_FALSE(fs::exists(queue_file()));

    fs::remove_all(m_world.dir / "outbox.tmp");
    const std::string id = repo->add_edge_transcribe(wav(), edge_payload());
    EXPECT_EQ(file_names(audio_dir()), std::vector<std::string>{id + ".enc"});
}

TEST_F(OutboxRepoTest, ThreadsShareOneQueue) {
    m_limits.max_items = 100;
    auto repo = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                if (t == 0) {
                    repo->add_edge_transcribe(wav(), edge_payload());
                } else {
                    repo->add_client_event({{"event_type", "e"}});
                }
                repo->list_due();
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> ids;
    for (const Json& item : stored()) ids.insert(item["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_EQ(file_names(audio_dir()).size(), 8u);
}

// A process killed with SIGKILL at random moments, while it adds, marks,
// delivers and prunes, always leaves a queue that decrypts and whose every
// recording item has its recording.
TEST(OutboxCrashTest, SurvivesBeingKilledAtAnyMoment) {
    test::TempDir dir;
    test::FakeDataProtector protector;  // no threads, nothing to go wrong in a forked child
    OutboxOptions options;
    options.queue_file = dir / "outbox.enc";
    options.audio_dir = dir / "outbox_audio";
    options.limits.max_items = 6;
    options.crypto.key_dir = dir.path();
    options.crypto.custody = storage::KeyCustody::protected_file;
    options.crypto.protector = &protector;
    const storage::LocalCrypto crypto(options.crypto);
    crypto.encrypt_bytes("");  // the key exists before any child starts
    const std::string recording = wav(8000);

    std::mt19937 rng(4242);
    std::size_t seen = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            OutboxRepo repo(options);
            for (int i = 0;; ++i) {
                repo.add_edge_transcribe(recording, edge_payload());
                repo.add_client_event({{"event_type", "e"}});
                int n = 0;
                for (const OutboxItem& item : repo.list_due(std::nullopt, 5)) {
                    if (n++ % 2 == 0) {
                        repo.mark_synced(item.id);
                    } else {
                        repo.mark_attempt(item.id, "timeout", 0);
                    }
                }
                if (i % 5 == 0) repo.prune_expired();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

        const Json list = crypto.read_json(options.queue_file, Json::array());  // throws when damaged
        ASSERT_TRUE(list.is_array());
        for (const Json& item : list) {
            if (item["type"] != "edge_transcribe") continue;
            const fs::path audio = options.audio_dir / (item["id"].get<std::string>() + ".enc");
            ASSERT_TRUE(fs::exists(audio)) << "round " << round;
            ASSERT_EQ(crypto.read_bytes(audio), recording) << "round " << round;
        }
        seen += list.size();
    }
    EXPECT_TRUE(names_starting(dir.path(), "outbox.enc.corrupt-").empty());
    EXPECT_GT(seen, 0u);
    OutboxRepo repo(options);
    for (const OutboxItem& item : repo.list_due(std::nullopt, 100)) {
        if (item.type == OutboxItemType::server_transcription) {
            EXPECT_EQ(repo.get_audio_bytes(item.id), recording);
        }
    }
}

} // namespace
} // namespace murmo::outbox
