#include "crypto_fixture.h"
#include "base/iso_time.h"
#include "storage/history.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <random>
#include <regex>
#include <thread>
#include <tuple>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

} // namespace

void PrintTo(const HistoryEntry& e, std::ostream* out) {
    *out << "{" << e.id << ", \"" << e.timestamp.text() << "\", \"" << e.original << "\", "
         << (e.corrected ? "\"" + *e.corrected + "\"" : "null") << ", " << e.duration_seconds << ", "
         << (e.transcription_id ? "\"" + *e.transcription_id + "\"" : "none") << ", "
         << (e.outbox_id ? "\"" + *e.outbox_id + "\"" : "none") << "}";
}

namespace {

class HistoryTest : public ::testing::Test {
protected:
    // `store`: another store than the world's, as a later start has.
    std::unique_ptr<TranscriptionHistory> open(SecureStore* store = nullptr) {
        HistoryOptions options;
        options.file = m_world.dir / "history.enc";
        options.crypto = m_world.options();
        if (store != nullptr) options.crypto.secure_store = store;
        options.app_dir = m_world.dir / "app";
        return std::make_unique<TranscriptionHistory>(std::move(options));
    }
    Json stored() { return m_world.crypto().read_json(m_world.dir / "history.enc", nullptr); }
    // The exact bytes inside the envelope: the whole list dumped with two-space indentation.
    void expect_file_is_dump_of(const TranscriptionHistory& history) {
        Json list = Json::array();
        for (const HistoryEntry& entry : history.entries()) list.push_back(as_stored(entry));
        EXPECT_EQ(m_world.crypto().read_bytes(m_world.dir / "history.enc"), LocalCrypto::dump_json(list));
    }
    // An entry as the file holds it: its fields in order, "corrected" null
    // when there is none, "transcription_id" and "outbox_id" left out when
    // there is none.
    static Json as_stored(const HistoryEntry& e) {
        Json json = {{"id", e.id},
                     {"timestamp", e.timestamp.text()},
                     {"original", e.original},
                     {"corrected", e.corrected ? Json(*e.corrected) : Json(nullptr)},
                     {"duration_seconds", e.duration_seconds}};
        if (e.transcription_id) json["transcription_id"] = *e.transcription_id;
        if (e.outbox_id) json["outbox_id"] = *e.outbox_id;
        return json;
    }

    test::CryptoWorld m_world;
};

// The time of a stored text.
HistoryTime stamp(std::string_view text) { return HistoryTime::from_text(text); }

// The process's local time zone for the scope; `tz` in the form of TZ.
class LocalZone {
public:
    explicit LocalZone(const std::string& tz) : m_env(std::in_place, "TZ", tz) { ::tzset(); }
    ~LocalZone() {
        m_env.reset();
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<test::ScopedEnv> m_env;
};

// Keeps the order of the entries, so comparing its result checks sorting as well as membership.
std::vector<std::int64_t> ids_of(const std::vector<HistoryEntry>& entries) {
    std::vector<std::int64_t> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

// Ids and texts, in list order.
std::vector<std::pair<std::int64_t, std::string>> listed(const std::vector<HistoryEntry>& entries) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.id, e.original);
    return out;
}

// That local time on 1 May 2020, far from any change of summer time.
std::chrono::system_clock::time_point may_first_2020(int hour, int minute, int millis = 0) {
    std::tm local{};
    local.tm_year = 120;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

HistoryAddition dictation(std::string original, std::optional<std::string> transcription_id = std::nullopt,
                          std::optional<std::string> outbox_id = std::nullopt,
                          std::optional<std::chrono::system_clock::time_point> recorded_at = std::nullopt) {
    return HistoryAddition{std::move(original), std::nullopt, 1.0, std::move(transcription_id), std::move(outbox_id),
                           recorded_at};
}

TEST_F(HistoryTest, EntriesHaveTheirKeysInOrderAndAreSavedEncrypted) {
    auto history = open();
    const HistoryEntry first = history->add("ola mundo", std::nullopt, 3.14159);
    const HistoryEntry second = history->add("bom dia", std::string("Bom dia."), 2.005, std::string("  tr-9 "));
    const HistoryEntry third = history->add("sem id", std::string("Sem id."), 1.0, std::string("   "));
    const HistoryEntry fourth =
        history->add(HistoryAddition{"da fila", std::nullopt, 1.0, std::string("tr-10"), std::string(" ob-4 "), {}})
            .entry;

    const Json saved = stored();
    const auto keys_of = [](const Json& entry) {
        std::vector<std::string> keys;
        for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    EXPECT_EQ(keys_of(saved[1]), (std::vector<std::string>{"id", "timestamp", "original", "corrected",
                                                           "duration_seconds", "transcription_id"}));
    EXPECT_EQ(keys_of(saved[3]), (std::vector<std::string>{"id", "timestamp", "original", "corrected",
                                                           "duration_seconds", "transcription_id", "outbox_id"}));
    EXPECT_EQ(fourth.outbox_id, "ob-4");
    EXPECT_FALSE(saved[1].contains("outbox_id"));
    EXPECT_EQ(first.id, 1);
    EXPECT_FALSE(first.corrected.has_value());
    EXPECT_TRUE(saved[0]["corrected"].is_null());
    EXPECT_EQ(first.duration_seconds, 3.14);
    EXPECT_EQ(saved[0]["duration_seconds"].dump(), "3.14");
    EXPECT_FALSE(first.transcription_id.has_value());
    EXPECT_FALSE(saved[0].contains("transcription_id"));
    EXPECT_FALSE(third.transcription_id.has_value());
    EXPECT_FALSE(saved[2].contains("transcription_id"));
    EXPECT_EQ(second.transcription_id, "tr-9");
    EXPECT_TRUE(std::regex_match(first.timestamp.text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));

    expect_file_is_dump_of(*history);
    EXPECT_EQ(test::read_file(m_world.dir / "history.enc").find("ola mundo"), std::string::npos);
    EXPECT_EQ(TranscriptionHistory::get_text(first), "ola mundo");
    EXPECT_EQ(TranscriptionHistory::get_text(second), "Bom dia.");
    EXPECT_EQ(TranscriptionHistory::get_text(HistoryEntry{}), "");

    // A new instance reads what was saved.
    EXPECT_EQ(open()->entries(), history->entries());

    history->clear();
    EXPECT_EQ(stored(), Json::array());
    expect_file_is_dump_of(*history);
    EXPECT_EQ(history->add("de novo").id, 1);
}

TEST_F(HistoryTest, QueriesAndCorrections) {
    auto history = open();
    for (int i = 1; i <= 60; ++i) history->add("item " + std::to_string(i));
    const auto newest = history->get_all();
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest.front().id, 60);
    EXPECT_EQ(newest.back().id, 11);
    EXPECT_EQ(history->get_all(4).size(), 4u);
    EXPECT_EQ(history->get_by_id(7)->original, "item 7");
    EXPECT_FALSE(history->get_by_id(61).has_value());

    history->add("primeiro", std::string("olá, tudo bem?"), 1, std::string("t-61"));
    history->add("segundo", std::string("Ação"), 1, std::string("t-62"));
    EXPECT_EQ(ids_of(history->search("OLÁ")), std::vector<std::int64_t>{61});
    EXPECT_EQ(ids_of(history->search("AÇÃO")), std::vector<std::int64_t>{62});
    EXPECT_EQ(ids_of(history->search("SEGUNDO")), std::vector<std::int64_t>{62});
    EXPECT_EQ(history->search("").size(), 62u);
    EXPECT_EQ(history->search("item 6").front().id, 60);

    EXPECT_TRUE(history->update_corrected_by_transcription_id(" t-62 ", "  Ação refinada. "));
    EXPECT_EQ(history->get_by_id(62)->corrected, "Ação refinada.");
    EXPECT_EQ(history->get_by_id(61)->corrected, "olá, tudo bem?");
    EXPECT_EQ(ids_of(history->search("REFINADA")), std::vector<std::int64_t>{62});
    EXPECT_EQ(stored()[61]["corrected"], "Ação refinada.");
    expect_file_is_dump_of(*history);

    EXPECT_TRUE(history->update_corrected_by_transcription_id("t-62", "   "));
    EXPECT_EQ(history->get_by_id(62)->corrected, "Ação refinada.");
    EXPECT_FALSE(history->update_corrected_by_transcription_id("unknown", "x"));
    EXPECT_FALSE(history->update_corrected_by_transcription_id("  ", "x"));

    // A later start reuses the stored text of what it loaded, and the file stays exact.
    auto again = open();
    again->add("depois do reinício", std::string("Depois do reinício."), 0.5, std::string("t-2"));
    again->update_corrected_by_transcription_id("t-62", "Outra vez.");
    expect_file_is_dump_of(*again);
    EXPECT_EQ(again->size(), 63u);
}

// The page's query: text as search() matches it, corrected entries only,
// a date range with both days whole, and a window of the matches.
TEST_F(HistoryTest, FindFiltersAndPagesTheMatches) {
    // Oldest first, as the file holds them; ids 1..8.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> rows = {
        {"2026-03-09T23:59:59.999999", "véspera", std::nullopt},
        {"2026-03-10T00:00:00", "Começo do dia", std::string("Começo do dia.")},
        {"2026-03-10T12:30:00.5", "meio-dia AÇÃO", std::string("")},
        {"2026-03-10T23:59:59", "fim do dia", std::string("Fim do dia 😀")},
        {"2026-03-11T00:00:00", "dia seguinte", std::nullopt},
        {"ontem à tarde", "sem data legível", std::string("Sem data legível.")},
        {"", "sem data alguma", std::nullopt},
        {"2026-02-30T10:00:00", "data impossível", std::nullopt},
    };
    Json list = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [timestamp, original, corrected] = rows[i];
        list.push_back(as_stored(HistoryEntry{static_cast<std::int64_t>(i + 1), stamp(timestamp), original, corrected,
                                              1.0, std::nullopt, std::nullopt}));
    }
    m_world.crypto().write_json(m_world.dir / "history.enc", list);
    auto history = open();
    ASSERT_EQ(history->size(), rows.size());

    const auto filter = [](std::string text, bool corrected_only = false, std::optional<std::string> from = {},
                           std::optional<std::string> to = {}) {
        return HistoryFilter{std::move(text), corrected_only, std::move(from), std::move(to)};
    };
    const struct {
        const char* what;
        HistoryFilter filter;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"everything, newest first", filter(""), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"capitals find small accented letters", filter("COMEÇO"), {2}},
        {"small letters find capitals", filter("ação"), {3}},
        {"in the original or the corrected text", filter("dia."), {2}},
        {"emoji", filter("😀"), {4}},
        {"the text as typed, blanks included", filter(" dia "), {4}},
        {"no match", filter("inexistente"), {}},
        {"corrected only skips empty corrections", filter("", true), {6, 4, 2}},
        {"one whole day", filter("", false, "2026-03-10", "2026-03-10"), {4, 3, 2}},
        {"from a day on", filter("", false, "2026-03-10"), {5, 4, 3, 2}},
        {"up to a day", filter("", false, std::nullopt, "2026-03-09"), {1}},
        {"all of it together", filter("DIA", true, "2026-03-10", "2026-03-11"), {4, 2}},
        {"a range ending before it begins", filter("", false, "2026-03-11", "2026-03-10"), {}},
    };
    for (const auto& c : cases) {
        const HistorySlice slice = history->find(c.filter, 0, 100);
        EXPECT_EQ(ids_of(slice.entries), c.ids) << c.what;
        EXPECT_EQ(slice.total, c.ids.size()) << c.what;
    }

    // A window: the total counts every match, the entries only the window's.
    const struct {
        std::size_t offset, limit;
        std::vector<std::int64_t> ids;
    } windows[] = {{0, 3, {8, 7, 6}}, {3, 3, {5, 4, 3}}, {6, 3, {2, 1}}, {8, 3, {}}, {20, 3, {}}, {2, 0, {}}};
    for (const auto& w : windows) {
        const HistorySlice slice = history->find(filter(""), w.offset, w.limit);
        EXPECT_EQ(ids_of(slice.entries), w.ids) << w.offset << "+" << w.limit;
        EXPECT_EQ(slice.total, 8u) << w.offset << "+" << w.limit;
    }
    EXPECT_EQ(history->find(filter(""), 1, 1).entries.front(), history->get_all(2).back());
}

// The day of an entry's time, as the page's date range compares it: the
// forms add() writes and older ones; none for a text that names no real date
// and time. One with a zone falls on the local day of the moment it names.
TEST(HistoryTime, ReadsTheDatesOfTimestamps) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2026-11-02T14:03:27.123456", "2026-11-02"},
        {"2026-11-02T14:03:27", "2026-11-02"},
        {"2026-11-02T14:03", "2026-11-02"},
        {"2026-11-02 14:03:27.5", "2026-11-02"},
        {"2024-02-29T00:00:00", "2024-02-29"},
        {"2026-11-02", "2026-11-02"},
        {"", std::nullopt},
        {"02/11/2026 14:03", std::nullopt},
        {"2026-11-02T", std::nullopt},
        {"2026-11-02T14:03:27.", std::nullopt},
        {"2026-11-02T24:00:00", std::nullopt},
        {"2026-13-01T10:00:00", std::nullopt},
        {"2025-02-29T10:00:00", std::nullopt},
        {"2026-11-02x14:03:27", std::nullopt},
    };
    const auto date_of = [](std::string_view text) -> std::optional<std::string> {
        const auto day = stamp(text).date();
        if (!day) return std::nullopt;
        return base::format_iso_date(*day);
    };
    for (const auto& [timestamp, date] : cases) EXPECT_EQ(date_of(timestamp), date) << "\"" << timestamp << "\"";
    using namespace std::chrono;
    const sys_seconds moment = sys_days{2026y / November / 2} + 14h + 3min + 27s;
    EXPECT_EQ(date_of("2026-11-02T14:03:27Z"), base::format_iso_date(*HistoryTime::at(moment).date()));
}

// A time with a zone names a moment, taken to local time; one without is
// the local time it reads.
TEST(HistoryTime, AZoneIsTakenToLocalTime) {
    using namespace std::chrono;
    const sys_seconds noon_utc = sys_days{2020y / May / 1} + 12h;
    EXPECT_EQ(stamp("2020-05-01T12:00:00Z").local, HistoryTime::at(noon_utc).local);
    EXPECT_EQ(stamp("2020-05-01T09:00:00.25-03:00").local, HistoryTime::at(noon_utc + 250ms).local);
    EXPECT_EQ(stamp("2020-05-01T12:00:00").local, local_days{2020y / May / 1} + 12h);
    // The moment's text comes back from its local time.
    const HistoryTime now = HistoryTime::at(system_clock::now());
    EXPECT_EQ(stamp(now.text()), now);

    // Three hours behind UTC (a zone that needs no zone files).
    {
        const LocalZone zone("<-03>3");
        EXPECT_EQ(HistoryTime::at(noon_utc).text(), "2020-05-01T09:00:00");
        const HistoryTime zoned = stamp("2020-05-01T12:00:00.5Z");
        EXPECT_EQ(zoned.local, local_days{2020y / May / 1} + 9h + 500ms);
        EXPECT_EQ(zoned.text(), "2020-05-01T12:00:00.5Z") << "written back as it was";
        EXPECT_EQ(base::format_iso_date(*stamp("2020-05-01T01:00:00+00:00").date()), "2020-04-30");
        EXPECT_EQ(stamp("2020-05-01T01:00:00").date(), 2020y / May / 1);
    }
}

// Every stored text is written back as it was read, whatever its form, also
// when a change makes the entry be written anew; a time in the form add()
// writes keeps no copy of its text.
TEST_F(HistoryTest, StoredTimesAreWrittenBackAsTheyWereRead) {
    const std::pair<const char*, bool> texts[] = {  // the text, and whether it is kept as it is
        {"2026-11-02T14:03:27", false},
        {"2026-11-02T14:03:27.123456", false},
        {"", false},
        {"2026-11-02 14:03:27", true},
        {"2026-11-02T14:03", true},
        {"2026-11-02T14:03:27.5", true},
        {"2026-11-02T14:03:27.000000", true},
        {"2026-11-02T14:03:27.1234567", true},
        {"2026-11-02", true},
        {"2026-11-02T14:03:27Z", true},
        {"2026-11-02T14:03:27-03:00", true},
        {"ontem à tarde", true},
        {"2026-02-30T10:00:00", true},
    };
    Json list = Json::array();
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        list.push_back(as_stored(HistoryEntry{static_cast<std::int64_t>(i + 1), stamp(texts[i].first), "texto",
                                              std::nullopt, 1.0, "tr-" + std::to_string(i), std::nullopt}));
        ASSERT_EQ(list.back()["timestamp"], texts[i].first);
    }
    m_world.crypto().write_json(m_world.dir / "history.enc", list);
    auto history = open();
    const std::vector<HistoryEntry> entries = history->entries();
    ASSERT_EQ(entries.size(), std::size(texts));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].timestamp.stored_text.has_value(), texts[i].second) << texts[i].first;
        ASSERT_TRUE(history->update_corrected_by_transcription_id("tr-" + std::to_string(i), "Texto."));
        list[i]["corrected"] = "Texto.";
    }
    EXPECT_EQ(stored(), list);
    expect_file_is_dump_of(*history);
}

TEST_F(HistoryTest, MigratesALegacyPlaintextHistory) {
    for (const fs::path& legacy : {m_world.dir / "history.json", m_world.dir / "app" / "data" / "history.json"}) {
        // The first round leaves an encrypted file behind. It has to go, because migration leaves
        // an existing encrypted file as it is and the second legacy file would not be read in.
        fs::remove(m_world.dir / "history.enc");
        test::write_file(legacy, R"([{"id": 1, "original": "antigo", "corrected": null}])");
        auto history = open();
        ASSERT_EQ(history->size(), 1u) << legacy;
        EXPECT_EQ(history->entries()[0].original, "antigo");
        EXPECT_FALSE(fs::exists(legacy));
        bool backup = false;
        for (const auto& e : fs::directory_iterator(legacy.parent_path())) {
            // rfind() limited to position 0 can match only at the start, so this is a prefix test.
            // The backup is looked for beside the legacy file, in whichever directory that was.
            backup |= e.path().filename().string().rfind("history.json.bak.", 0) == 0;
        }
        EXPECT_TRUE(backup) << legacy;
    }
}

// Entries an older version (or a hand) wrote in another form read with
// empty fields where theirs are missing or of another type, and a change
// rewrites only what it changes.
TEST_F(HistoryTest, EntriesOfAnotherFormKeepItWhenRewritten) {
    const Json legacy = Json::parse(R"([
        {"original": "antigo", "id": 1, "corrected": 5, "transcription_id": "t-1", "extra": [1, 2],
         "duration_seconds": 2},
        7,
        {"id": "3", "original": "sem id inteiro", "duration_seconds": "1.5"},
        {"id": 4, "timestamp": "2025-01-01T10:00:00", "original": "quase", "corrected": null,
         "duration_seconds": 1}
    ])");
    test::write_file(m_world.dir / "history.json", legacy.dump());
    auto history = open();
    ASSERT_EQ(history->size(), 4u);
    const std::vector<HistoryEntry> expected = {
        {1, {}, "antigo", std::nullopt, 2.0, "t-1", std::nullopt},
        {},
        {0, {}, "sem id inteiro", std::nullopt, 0.0, std::nullopt, std::nullopt},
        {4, stamp("2025-01-01T10:00:00"), "quase", std::nullopt, 1.0, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(history->entries(), expected);
    EXPECT_FALSE(history->get_by_id(0).has_value()) << "an id that is not an integer is none";
    EXPECT_EQ(history->get_by_id(4), expected[3]);
    EXPECT_EQ(ids_of(history->search("ANTIGO")), std::vector<std::int64_t>{1});

    ASSERT_TRUE(history->update_corrected_by_transcription_id("t-1", "Antigo."));
    EXPECT_EQ(history->get_by_id(1)->corrected, "Antigo.");
    Json changed = legacy;
    changed[0]["corrected"] = "Antigo.";
    EXPECT_EQ(stored(), changed);
    EXPECT_EQ(stored()[0]["duration_seconds"].dump(), "2") << "its number is written as it was read";

    const HistoryEntry added = history->add("novo");
    EXPECT_EQ(added.id, 5);
    changed.push_back(as_stored(added));
    EXPECT_EQ(stored(), changed);
    EXPECT_EQ(open()->entries(), history->entries());
}

// Queued recordings delivered later go where they were recorded, among the
// entries recorded before and after them, ties after the older entry; ids
// still count up in the order of the adds. An entry whose time cannot be
// read is never passed.
TEST_F(HistoryTest, EntriesGoInTheOrderTheyWereRecorded) {
    const auto stored_entry = [](std::int64_t id, std::string timestamp, std::string original) {
        return as_stored(
            HistoryEntry{id, stamp(timestamp), std::move(original), std::nullopt, 1.0, std::nullopt, std::nullopt});
    };
    m_world.crypto().write_json(m_world.dir / "history.enc",
                                Json::array({stored_entry(1, "2020-05-01T09:00:00", "nove"),
                                             stored_entry(2, "ontem à tarde", "ilegível"),
                                             stored_entry(3, "2020-05-01 12:00", "meio-dia")}));
    auto history = open();
    const auto add = [&](std::string original, std::optional<std::chrono::system_clock::time_point> at) {
        const HistoryAddResult result = history->add(dictation(original, std::nullopt, std::nullopt, at));
        EXPECT_TRUE(result.added) << original;
        return result.entry;
    };
    EXPECT_EQ(add("dez e meia", may_first_2020(10, 30)).timestamp.text(), "2020-05-01T10:30:00");
    add("agora", std::nullopt);
    add("onze", may_first_2020(11, 0));
    EXPECT_EQ(add("dez", may_first_2020(10, 0, 250)).timestamp.text(), "2020-05-01T10:00:00.250000");
    add("onze de novo", may_first_2020(11, 0));
    add("uma", may_first_2020(13, 0));

    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {1, "nove"}, {2, "ilegível"},     {7, "dez"},      {4, "dez e meia"}, {6, "onze"},
        {8, "onze de novo"}, {3, "meio-dia"}, {9, "uma"}, {5, "agora"}};
    EXPECT_EQ(listed(history->entries()), expected);
    EXPECT_EQ(ids_of(history->get_all(3)), (std::vector<std::int64_t>{5, 9, 3}));
    expect_file_is_dump_of(*history);
    EXPECT_EQ(listed(open()->entries()), expected);
}

// One dictation is recorded once: a second add for the same transcription or
// the same queue item is refused, gives back the entry there and changes
// nothing, in memory or on disk, also after a restart.
TEST_F(HistoryTest, RefusesASecondEntryForTheSameDictation) {
    auto history = open();
    ASSERT_TRUE(history->add(dictation("um", "tr-1", "ob-1")).added);
    ASSERT_TRUE(history->add(dictation("dois", "tr-2")).added);
    ASSERT_TRUE(history->add(dictation("três", std::nullopt, "ob-3")).added);
    // Without ids (or with blank ones) nothing tells two dictations apart.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(history->add(dictation("sem ids")).added);
        ASSERT_TRUE(history->add(dictation("ids em branco", " ", "  ")).added);
    }
    const struct {
        const char* what;
        HistoryAddition addition;
        std::int64_t there;
    } cases[] = {
        {"same transcription", dictation("de novo", " tr-1 "), 1},
        {"same queue item", dictation("de novo", std::nullopt, "ob-1"), 1},
        {"same transcription, other queue item", dictation("de novo", "tr-2", "ob-9"), 2},
        {"other transcription, same queue item", dictation("de novo", "tr-9", " ob-3", may_first_2020(9, 0)), 3},
    };
    const std::string file = test::read_file(m_world.dir / "history.enc");
    for (const bool restarted : {false, true}) {
        if (restarted) history = open();
        const std::uint64_t revision = history->revision();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (restarted ? ", after a restart" : ""));
            const HistoryAddResult result = history->add(c.addition);
            EXPECT_FALSE(result.added);
            EXPECT_EQ(result.entry, history->get_by_id(c.there));
        }
        EXPECT_EQ(history->size(), 7u);
        EXPECT_EQ(history->revision(), revision);
        EXPECT_EQ(test::read_file(m_world.dir / "history.enc"), file) << "written again";
    }
}

// Older versions could record one transcription twice: of such a pair the
// newer takes a correction that arrives later, and is the one given back
// when it is added again.
TEST_F(HistoryTest, OfTwoStoredEntriesForOneTranscriptionTheNewerCounts) {
    Json list = Json::array();
    for (const std::int64_t id : {1, 2}) {
        list.push_back(as_stored(HistoryEntry{id, stamp("2025-01-01T10:00:0" + std::to_string(id)), "duas vezes",
                                              std::nullopt, 1.0, std::string("shared"), std::nullopt}));
    }
    m_world.crypto().write_json(m_world.dir / "history.enc", list);
    auto history = open();
    EXPECT_TRUE(history->update_corrected_by_transcription_id(" shared ", "Corrigido."));
    EXPECT_EQ(history->get_by_id(2)->corrected, "Corrigido.");
    EXPECT_EQ(history->get_by_id(1)->corrected, std::nullopt);
    EXPECT_EQ(history->add("duas vezes", std::nullopt, 1.0, std::string("shared")), *history->get_by_id(2));
    EXPECT_EQ(history->size(), 2u);
}

// A file of the version before queue ids (no "outbox_id" anywhere) loads as
// it was and is written back byte for byte around a new entry; an entry with
// the new key in another place than ours keeps its form, and its ids count.
TEST_F(HistoryTest, AFileWithoutQueueIdsLoadsAndIsWrittenBackAsItWas) {
    const std::string before =
        "[\n"
        "  {\n"
        "    \"id\": 1,\n"
        "    \"timestamp\": \"2025-03-01T08:00:00\",\n"
        "    \"original\": \"antigo\",\n"
        "    \"corrected\": null,\n"
        "    \"duration_seconds\": 1.5\n"
        "  },\n"
        "  {\n"
        "    \"id\": 2,\n"
        "    \"timestamp\": \"2025-03-01T09:00:00\",\n"
        "    \"original\": \"com id\",\n"
        "    \"corrected\": \"Com id.\",\n"
        "    \"duration_seconds\": 2.25,\n"
        "    \"transcription_id\": \"tr-2\"\n"
        "  },\n"
        "  {\n"
        "    \"id\": 3,\n"
        "    \"timestamp\": \"2025-03-01T10:00:00\",\n"
        "    \"original\": \"outra ordem\",\n"
        "    \"corrected\": null,\n"
        "    \"duration_seconds\": 3.0,\n"
        "    \"outbox_id\": \"ob-3\",\n"
        "    \"transcription_id\": \"tr-3\"\n"
        "  }";
    m_world.crypto().write_bytes(m_world.dir / "history.enc", before + "\n]");
    auto history = open();
    const std::vector<HistoryEntry> loaded = {
        {1, stamp("2025-03-01T08:00:00"), "antigo", std::nullopt, 1.5, std::nullopt, std::nullopt},
        {2, stamp("2025-03-01T09:00:00"), "com id", std::string("Com id."), 2.25, std::string("tr-2"), std::nullopt},
        {3, stamp("2025-03-01T10:00:00"), "outra ordem", std::nullopt, 3.0, std::string("tr-3"), std::string("ob-3")},
    };
    EXPECT_EQ(history->entries(), loaded);
    EXPECT_FALSE(history->add(dictation("de novo", std::nullopt, "ob-3")).added);

    const HistoryEntry added = history->add(dictation("novo", "tr-4", "ob-4")).entry;
    const std::string after = m_world.crypto().read_bytes(m_world.dir / "history.enc");
    EXPECT_EQ(after.substr(0, before.size() + 2), before + ",\n");
    EXPECT_EQ(stored()[3], as_stored(added));
    EXPECT_EQ(open()->entries(), history->entries());
}

TEST_F(HistoryTest, UnreadableFileIsSetAsideBeforeTheNextSave) {
    // The text is 37 bytes long and starts with the magic, so it passes the size check (35 at
    // least) and the header check, and fails only at decryption.
    test::write_file(m_world.dir / "history.enc", "MURMOv1 damaged beyond repair, really");
    auto history = open();
    EXPECT_EQ(history->size(), 0u);
    history->add("novo");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(m_world.dir.path())) {
        if (e.path().filename().string().rfind("history.enc.corrupt-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside[0]), "MURMOv1 damaged beyond repair, really");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(HistoryTest, LoadsAgainOnceTheKeyIsAvailable) {
    {
        auto history = open();
        history->add("um");
        history->add("dois");
    }
    // A later start (a store of its own, which has read no key yet) while
    // the keyring does not answer.
    SecureStore later(std::make_unique<test::FakeCredentialStore>(m_world.records));
    m_world.records->unreachable = true;
    auto history = open(&later);
    EXPECT_EQ(history->size(), 0u);
    m_world.records->unreachable = false;
    const HistoryEntry added = history->add("tres");
    EXPECT_EQ(added.id, 3);  // the stored entries were loaded before it was added
    ASSERT_EQ(history->size(), 3u);
    EXPECT_EQ(ids_of(history->get_all()), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_EQ(stored()[2]["original"], "tres");
}

// What was added while the stored entries could not be read joins them in
// time order once they can, with ids after theirs; a dictation they hold
// already is not kept twice.
TEST_F(HistoryTest, EntriesAddedBeforeTheFileCouldBeReadJoinItOnce) {
    {
        auto history = open();
        history->add(dictation("um", "tr-1"));
        history->add(dictation("dois"));
    }
    SecureStore later(std::make_unique<test::FakeCredentialStore>(m_world.records));
    m_world.records->unreachable = true;
    auto history = open(&later);
    EXPECT_TRUE(history->add(dictation("um, entregue de novo", "tr-1")).added);  // cannot be told yet
    EXPECT_TRUE(history->add(dictation("gravado antes", "tr-0", "ob-0", may_first_2020(9, 0))).added);
    EXPECT_EQ(history->size(), 2u);

    m_world.records->unreachable = false;
    const HistoryEntry added = history->add("tres");
    EXPECT_EQ(listed(history->entries()),
              (std::vector<std::pair<std::int64_t, std::string>>{{3, "gravado antes"}, {1, "um"}, {2, "dois"},
                                                                 {4, "tres"}}));
    EXPECT_EQ(added.id, 4);
    expect_file_is_dump_of(*history);
}

// An older plain history that could not be moved for want of the key (the
// keyring silent at start) is not overwritten by what is added meanwhile:
// once the key comes, its entries and the new ones are all kept, whether the
// start-up migration or the history moves the file.
TEST_F(HistoryTest, AnUnmovedPlainHistoryIsKeptWithWhatWasAddedMeanwhile) {
    for (const bool moved_by_startup : {true, false}) {
        SCOPED_TRACE(moved_by_startup ? "moved by the start-up migration" : "moved by the history");
        test::CryptoWorld world;
        m_world.records->unreachable = false;
        const fs::path legacy = world.dir / "history.json";
        test::write_file(legacy, R"([{"id": 1, "timestamp": "2020-05-01T08:00:00", "original": "antigo", "corrected": null}])");
        HistoryOptions options;
        options.file = world.dir / "history.enc";
        options.crypto = world.options();
        options.app_dir = world.dir / "app";
        world.records->unreachable = true;
        TranscriptionHistory history(options);
        EXPECT_EQ(history.size(), 0u);
        history.add("novo");
        EXPECT_FALSE(fs::exists(world.dir / "history.enc"));  // nothing written over the entries to come

        world.records->unreachable = false;
        if (moved_by_startup) {
            ASSERT_TRUE(world.crypto().migrate_json_file(legacy, world.dir / "history.enc", Json::array()));
        }
        history.add("depois");
        EXPECT_EQ(listed(history.entries()),
                  (std::vector<std::pair<std::int64_t, std::string>>{{1, "antigo"}, {2, "novo"}, {3, "depois"}}));
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_EQ(world.crypto().read_json(world.dir / "history.enc", nullptr).size(), 3u);
    }
}

TEST_F(HistoryTest, ConcurrentAddsGetDistinctConsecutiveIds) {
    auto history = open();
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) history->add("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& t : threads) t.join();
    const Json file = stored();
    ASSERT_EQ(file.size(), static_cast<std::size_t>(kThreads * kEach));
    // An id equal to its position plus one, for all 200 entries, shows that taking the id and
    // appending the entry happen as one step: two threads can neither share an id nor append out
    // of order.
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(file[i]["id"], i + 1);
}

// A writer killed with SIGKILL at random moments never leaves a history that
// cannot be opened: each time the file holds a complete list.
TEST_F(HistoryTest, SurvivesBeingKilledInTheMiddleOfSaves) {
    // Each child gets a copy of the parent's memory, credential records included. A key first made
    // in a child would be unknown to the parent, which could not decrypt the file.
    m_world.crypto().encrypt_bytes("");  // the key exists before the children inherit the store
    std::mt19937 rng(12345);
    std::size_t previous = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto history = open();
            // Far more adds than the delay is likely to allow, so that the kill arrives while
            // saves are still going on.
            for (int i = 0; i < 5000; ++i) history->add(std::string(200, 'a' + (i % 26)));
            // A child that does finish must end here, or it would go on with the parent's loop.
            // exit() does not unwind the stack, so the fixture it shares with the parent is not
            // torn down.
            exit(0);
        }
        // Waits 20 to 79 ms. The fixed seed repeats the same delays on every run, though where in
        // a save the kill lands still varies.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the writer is gone before the file is read, and leaves no zombie
        // process.
        waitpid(child, &status, 0);

        const Json file = stored();  // throws if the file were damaged
        ASSERT_TRUE(file.is_array());
        // Each child carries on from the list the last one left, so the size may stay the same but
        // must not drop.
        EXPECT_GE(file.size(), previous);
        for (std::size_t i = 0; i < file.size(); ++i) ASSERT_EQ(file[i]["id"], i + 1);
        previous = file.size();
    }
    // Without this the test would also pass if no child had managed to save anything.
    EXPECT_GT(previous, 0u);
}

} // namespace
} // namespace murmo::storage
