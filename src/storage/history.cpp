#include "storage/history.h"

#include "platform/process.h"
#include "storage/file_io.h"
#include "base/iso_time.h"
#include "base/json_parse.h"
#include "base/logging.h"
#include "storage/paths.h"
#include "base/text.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Counted in entries, on top of those loaded; beyond it the vectors grow in the usual way.
constexpr std::size_t kRoomForNewEntries = 256;

constexpr auto log = &base::component_logger<"storage.history">;

// An entry as the file holds it: the fields in the order of HistoryEntry,
// "corrected" always present, "transcription_id" and "outbox_id" only when
// there is one.
Json to_json(const HistoryEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    json["timestamp"] = entry.timestamp.text();
    json["original"] = entry.original;
    json["corrected"] = entry.corrected ? Json(*entry.corrected) : Json(nullptr);
    json["duration_seconds"] = entry.duration_seconds;
    if (entry.transcription_id) json["transcription_id"] = *entry.transcription_id;
    if (entry.outbox_id) json["outbox_id"] = *entry.outbox_id;
    return json;
}

// An integer that HistoryEntry::id holds as it is.
bool is_id(const Json& value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max());
}
// Whether a stored entry has an id to be found by: one read without an
// integer id holds 0 in memory, but has none.
bool has_id(const Json& entry) {
    if (!entry.is_object()) return false;
    for (const auto& [name, value] : entry.get_ref<const Json::object_t&>()) {
        if (name == "id") return is_id(value);
    }
    return false;
}
// The entry of a parsed element in the form to_json() writes, read straight
// from the parse: the same keys in the same order, each of its type, so that
// it is written back as the same text. Nothing for an element in any other
// form.
std::optional<HistoryEntry> read_written_form(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    simdjson::dom::object fields;
    if (element.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
    HistoryEntry entry;
    std::size_t position = 0;
    for (const simdjson::dom::key_value_pair field : fields) {
        const element_type type = field.value.type();
        const auto text = [&] { return std::string(field.value.get_string().value_unsafe()); };
        switch (position++) {
        case 0:
            if (field.key != "id" || type != element_type::INT64) return std::nullopt;
            entry.id = field.value.get_int64().value_unsafe();
            break;
        case 1:
            if (field.key != "timestamp" || type != element_type::STRING) return std::nullopt;
            entry.timestamp = HistoryTime::from_text(field.value.get_string().value_unsafe());
            break;
        case 2:
            if (field.key != "original" || type != element_type::STRING) return std::nullopt;
            entry.original = text();
            break;
        case 3:
            if (field.key != "corrected") return std::nullopt;
            if (type == element_type::STRING) {
                entry.corrected = text();
            } else if (type != element_type::NULL_VALUE) {
                return std::nullopt;
            }
            break;
        case 4:
            if (field.key != "duration_seconds" || type != element_type::DOUBLE) return std::nullopt;
            entry.duration_seconds = field.value.get_double().value_unsafe();
            break;
        case 5:  // either optional field, or the first of them
            if (type != element_type::STRING) return std::nullopt;
            if (field.key == "transcription_id") {
                entry.transcription_id = text();
            } else if (field.key == "outbox_id") {
                entry.outbox_id = text();
            } else {
                return std::nullopt;
            }
            break;
        case 6:
            if (field.key != "outbox_id" || type != element_type::STRING || entry.outbox_id) return std::nullopt;
            entry.outbox_id = text();
            break;
        default:
            return std::nullopt;
        }
    }
    if (position < 5) return std::nullopt;
    return entry;
}

// A missing key, a null and a value of another type all give nothing, so callers need not tell
// them apart.
std::optional<std::string> text_field(const Json& json, const char* key) {
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The entry of a JSON in any other form: each field that is missing or of
// another type reads as empty (an id that is not an integer as 0).
HistoryEntry read_other_form(const Json& json) {
    HistoryEntry entry;
    if (!json.is_object()) return entry;
    if (has_id(json)) entry.id = json.at("id").get<std::int64_t>();
    entry.timestamp = HistoryTime::from_text(text_field(json, "timestamp").value_or(""));
    entry.original = text_field(json, "original").value_or("");
    entry.corrected = text_field(json, "corrected");
    if (const auto it = json.find("duration_seconds"); it != json.end() && it->is_number()) {
        entry.duration_seconds = it->get<double>();
    }
    entry.transcription_id = text_field(json, "transcription_id");
    entry.outbox_id = text_field(json, "outbox_id");
    return entry;
}

std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::string trimmed = base::trim(*id);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// JSON has no NaN or infinity and the dump would write null for them, which read_written_form()
// does not accept as a duration; they become 0. Otherwise 3.14159 goes through 314.159 and 314 to
// 3.14.
double round2(double value) {
    if (!std::isfinite(value)) return 0.0;
    return std::round(value * 100.0) / 100.0;
}

} // namespace

// Delegates with only the path set, so the key folder and the program folder take their defaults.
TranscriptionHistory::TranscriptionHistory(std::optional<fs::path> file)
    : TranscriptionHistory([&] {
          HistoryOptions options;
          options.file = std::move(file);
          return options;
      }()) {}

TranscriptionHistory::TranscriptionHistory(HistoryOptions options)
    : m_path(options.file ? *options.file : get_history_path()),
      m_app_dir(options.app_dir ? options.app_dir : get_app_root_dir()),
      m_crypto(options.crypto) {
    const bool legacy_unread = migrate_legacy();
    std::lock_guard lock(m_mutex);
    load_locked();
    // The entries of an older plain file are still to come: nothing may be
    // written over the place they will be moved to until they are read.
    if (legacy_unread && !fs::exists(m_path)) m_retry_load = true;
}

bool TranscriptionHistory::migrate_legacy() {
    std::error_code ec;
    if (fs::exists(m_path, ec)) return false;
    try {
        std::vector<fs::path> candidates;
        fs::path same_name = m_path;
        same_name.replace_extension(".json");
        candidates.push_back(same_name);
        candidates.push_back(fs::current_path() / "data" / "history.json");
        if (m_app_dir) candidates.push_back(*m_app_dir / "data" / "history.json");
        for (const auto& candidate : candidates) {
            if (!fs::exists(candidate, ec)) continue;
            if (m_crypto.migrate_json_file(candidate, m_path, Json::array())) {
                log()->info("History migrated to encrypted storage: {}", path_to_utf8(m_path));
            }
            break;
        }
    } catch (const LocalCryptoError& e) {
        log()->warn("Could not migrate legacy history to encrypted storage\n{}", e.what());
        return e.key_unavailable();
    } catch (const std::exception& e) {
        log()->warn("Could not migrate legacy history to encrypted storage\n{}", e.what());
    }
    return false;
}

void TranscriptionHistory::reset_locked() {
    m_items.clear();
    m_folded.clear();
    m_pieces.clear();
    m_as_read.clear();
    m_highest_id = 0;
}

void TranscriptionHistory::push_locked(HistoryEntry entry, std::optional<Json> as_read) {
    m_highest_id = std::max(m_highest_id, entry.id);
    m_folded.push_back(fold(entry));
    m_pieces.emplace_back();
    m_as_read.push_back(std::move(as_read));
    m_items.push_back(std::move(entry));
}

void TranscriptionHistory::insert_locked(std::size_t index, HistoryEntry entry) {
    if (index >= m_items.size()) {
        push_locked(std::move(entry));
        return;
    }
    const auto at = static_cast<std::ptrdiff_t>(index);
    m_highest_id = std::max(m_highest_id, entry.id);
    m_folded.insert(m_folded.begin() + at, fold(entry));
    m_pieces.emplace(m_pieces.begin() + at);
    m_as_read.emplace(m_as_read.begin() + at);
    m_items.insert(m_items.begin() + at, std::move(entry));
}

std::size_t TranscriptionHistory::place_for_locked(const HistoryTime& timestamp) const {
    std::size_t index = m_items.size();
    if (!timestamp.local) return index;
    // From the end: entries recorded earlier are usually all there is.
    for (; index > 0; --index) {
        const auto& other = m_items[index - 1].timestamp.local;
        if (!other || !(*timestamp.local < *other)) break;
    }
    return index;
}

const HistoryEntry* TranscriptionHistory::same_dictation_locked(const std::optional<std::string>& transcription_id,
                                                                const std::optional<std::string>& outbox_id) const {
    if (!transcription_id && !outbox_id) return nullptr;
    // Newest first, as a correction finds its entry.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((transcription_id && trimmed_id(it->transcription_id) == transcription_id) ||
            (outbox_id && trimmed_id(it->outbox_id) == outbox_id)) {
            return &*it;
        }
    }
    return nullptr;
}

// Above every id there is (a list loaded from a file need not count up
// from 1 without gaps), and never below the old rule of one more than the
// number of entries.
std::int64_t TranscriptionHistory::next_id_locked() const {
    return std::max(m_highest_id, static_cast<std::int64_t>(m_items.size())) + 1;
}

// Replaces the list with what the file holds; the caller holds m_mutex. A missing file means an
// empty list and sets no flag. Loading is all or nothing: a failure halfway drops the entries
// already pushed, so a later save cannot mistake a partial list for the whole.
void TranscriptionHistory::load_locked() {
    reset_locked();
    m_retry_load = false;
    std::error_code ec;
    if (!fs::exists(m_path, ec)) return;
    try {
        const std::string text = m_crypto.read_bytes(m_path);
        // Parsed straight into the entries: the history can hold megabytes.
        simdjson::dom::parser parser;
        // simdjson reads slightly past the end of its input and needs the padding. The parsed
        // elements point into the parser, which is why read_written_form() copies its strings.
        const simdjson::padded_string padded(text);
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            throw LocalCryptoError("Invalid JSON in encrypted file: " + path_to_utf8(m_path));
        }
        simdjson::dom::array list;
        if (root.get_array().get(list) != simdjson::SUCCESS) {
            throw LocalCryptoError("History file does not hold a list: " + path_to_utf8(m_path));
        }
        // With room for a session's dictations, so that the first of them
        // does not move every entry.
        const std::size_t capacity = list.size() + kRoomForNewEntries;
        m_items.reserve(capacity);
        m_folded.reserve(capacity);
        m_pieces.reserve(capacity);
        m_as_read.reserve(capacity);
        for (const simdjson::dom::element element : list) {
            if (auto entry = read_written_form(element)) {
                push_locked(std::move(*entry));
            } else {
                // Another form: its JSON is kept, to be written back as it was.
                Json json = base::parse_json(simdjson::minify(element)).value();
                HistoryEntry read = read_other_form(json);
                push_locked(std::move(read), std::move(json));
            }
        }
        // The file was written as the pieces are, so its text is reused as
        // they are and the next save need not serialise what was loaded.
        if (const auto elements = base::split_array_elements(text); elements && elements->size() == m_items.size()) {
            for (std::size_t i = 0; i < m_items.size(); ++i) {
                // The two extra bytes are the indent in front of the element, as snapshot_locked()
                // puts it. When the split does not match the list, the pieces stay empty and are
                // built at the next save.
                m_pieces[i].reserve((*elements)[i].size() + 2);
                m_pieces[i].append("  ").append((*elements)[i]);
            }
        }
        log()->info("Loaded {} history items", m_items.size());
    } catch (const LocalCryptoError& e) {
        log()->error("Could not load history\n{}", e.what());
        reset_locked();
        // A missing key says nothing about the file itself, so it must not be renamed as damaged;
        // loading is tried again instead.
        if (e.key_unavailable()) {
            m_retry_load = true;
        } else {
            m_set_aside = true;
        }
    } catch (const std::exception& e) {
        log()->error("Could not load history\n{}", e.what());
        reset_locked();
        m_set_aside = true;
    }
}

// The key was unavailable when the file was loaded: load it now, keeping
// whatever was added in the meantime, in time order among the stored
// entries, with new ids in the order of the adds. An entry the file already
// holds (the same transcription or queue item) is not kept twice.
void TranscriptionHistory::retry_load_locked() {
    if (!m_retry_load) return;
    // An older plain file the key was missing for is moved first (by this
    // or by the start-up migration, which may have done so meanwhile).
    if (migrate_legacy() && !fs::exists(m_path)) return;
    std::vector<HistoryEntry> added = std::move(m_items);
    load_locked();
    if (m_retry_load) {  // still unavailable
        for (auto& entry : added) push_locked(std::move(entry));
        return;
    }
    std::stable_sort(added.begin(), added.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.id < b.id; });
    for (auto& entry : added) {
        if (same_dictation_locked(entry.transcription_id, entry.outbox_id) != nullptr) {
            log()->warn("Entry added while the history could not be read is stored already; kept once");
            continue;
        }
        entry.id = next_id_locked();
        const std::size_t index = place_for_locked(entry.timestamp);
        insert_locked(index, std::move(entry));
    }
}

// A missing correction folds to an empty string, in which no non-empty search text is found. The
// texts stay separate, so a match cannot run from one into the other.
TranscriptionHistory::Folded TranscriptionHistory::fold(const HistoryEntry& entry) {
    return Folded{base::utf8_to_lower(entry.original),
                  entry.corrected ? base::utf8_to_lower(*entry.corrected) : std::string{}};
}

// The file is the list written with two-space indentation. Each entry's part
// of it is kept between saves, so a save after one change serialises one
// entry rather than the whole history; the result is byte for byte what
// dumping the whole list gives.
TranscriptionHistory::SaveJob TranscriptionHistory::snapshot_locked() {
    // An empty array is dumped as "[]" on one line, unlike the form built below. It still takes a
    // new generation, so that a cleared list replaces older snapshots.
    if (m_items.empty()) return SaveJob{++m_generation, "[]", m_retry_load};
    // Starts with the four bytes of the opening and closing lines. Counting a separator for every
    // piece gives two bytes too many: pieces of 100 and 50 bytes reserve 158 and use 156.
    std::size_t total = 4;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        std::string& piece = m_pieces[i];
        if (piece.empty()) {
            // The JSON as read goes before the struct, because it may hold keys and types
            // HistoryEntry has no place for.
            const std::string dumped = LocalCrypto::dump_json(m_as_read[i] ? *m_as_read[i] : to_json(m_items[i]));
            piece.reserve(dumped.size() + 16);
            piece.append("  ");
            for (const char c : dumped) {  // strings never hold a raw newline: every one is structure
                piece.push_back(c);
                // Every line moves one level deeper, as inside the list: a key indented by two
                // spaces in the single dump gets four.
                if (c == '\n') piece.append("  ");
            }
        }
        total += piece.size() + 2;
    }
    std::string json;
    json.reserve(total);
    json.append("[\n");
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        if (i > 0) json.append(",\n");
        json.append(m_pieces[i]);
    }
    json.append("\n]");
    // Numbered under m_mutex, so a higher generation always holds the later state of the list.
    return SaveJob{++m_generation, std::move(json), m_retry_load};
}

void TranscriptionHistory::write(SaveJob job) {
    std::lock_guard lock(m_save_mutex);
    if (job.generation <= m_written_generation) return;  // a newer list is already on disk
    try {
        if (job.stored_unread) {
            throw LocalCryptoError("the stored history cannot be read yet; it is not overwritten", true);
        }
        const std::string payload = m_crypto.encrypt_bytes(job.json);
        bool set_aside = false;
        {
            std::lock_guard state(m_mutex);
            set_aside = m_set_aside;
        }
        std::error_code ec;
        if (set_aside && fs::exists(m_path, ec)) {
            fs::path aside = m_path;
            aside += ".corrupt-" + std::to_string(unix_time_seconds());
            fs::rename(m_path, aside);  // throws: then nothing is overwritten
            log()->warn("Unreadable history file kept as {}", path_to_utf8(aside));
        }
        {
            std::lock_guard state(m_mutex);
            m_set_aside = false;
        }
        LocalCrypto::write_payload(m_path, payload);
        m_written_generation = job.generation;
        m_unsaved = false;
    } catch (const std::exception& e) {
        log()->error("Could not save history\n{}", e.what());
        m_unsaved = true;
        if (m_on_save_failure) {
            try {
                m_on_save_failure(e.what());
            } catch (...) {
                // Telling someone is best effort.
                log()->warn("The save failure could not be reported: {}", base::current_exception_text());
            }
        }
    }
}

// Shares the lock with write(), so it waits for a running save and never swaps the handler during
// a call.
void TranscriptionHistory::set_save_failure_handler(std::function<void(const std::string& error)> handler) {
    std::lock_guard lock(m_save_mutex);
    m_on_save_failure = std::move(handler);
}

// Reads an atomic without a lock, so it does not wait for a save in progress.
bool TranscriptionHistory::has_unsaved_changes() const { return m_unsaved.load(); }

// Takes a fresh snapshot instead of repeating the failed one, as the list may have changed since.
// The load is retried first, so a key that has become available brings the stored entries back
// before anything is written.
bool TranscriptionHistory::flush() {
    if (!m_unsaved) return true;
    SaveJob job;
    {
        std::lock_guard lock(m_mutex);
        retry_load_locked();
        job = snapshot_locked();
    }
    write(std::move(job));
    return !m_unsaved;
}

HistoryAddResult TranscriptionHistory::add(const HistoryAddition& addition) {
    HistoryEntry entry;
    entry.original = addition.original;
    entry.corrected = addition.corrected;
    entry.duration_seconds = round2(addition.duration_seconds);
    entry.transcription_id = trimmed_id(addition.transcription_id);
    entry.outbox_id = trimmed_id(addition.outbox_id);
    SaveJob job;
    {
        std::lock_guard lock(m_mutex);
        // Stamped under the lock, so entries made now go last in the order
        // of their times.
        entry.timestamp = HistoryTime::at(addition.recorded_at.value_or(std::chrono::system_clock::now()));
        retry_load_locked();
        if (const HistoryEntry* same = same_dictation_locked(entry.transcription_id, entry.outbox_id)) {
            log()->info("History entry {} already holds this dictation; not added again", same->id);
            return HistoryAddResult{*same, false};
        }
        entry.id = next_id_locked();
        insert_locked(addition.recorded_at ? place_for_locked(entry.timestamp) : m_items.size(), entry);
        job = snapshot_locked();
    }
    write(std::move(job));
    return HistoryAddResult{std::move(entry), true};
}

HistoryEntry TranscriptionHistory::add(const std::string& original, const std::optional<std::string>& corrected,
                                       double duration_seconds,
                                       const std::optional<std::string>& transcription_id) {
    return add(HistoryAddition{original, corrected, duration_seconds, transcription_id, std::nullopt, std::nullopt})
        .entry;
}

// Searches from the newest entry back, so of several with the same transcription id the latest is
// changed. A blank id or no match gives false; true means the entry was found, not that the file
// was written.
bool TranscriptionHistory::update_corrected_by_transcription_id(const std::string& transcription_id,
                                                                const std::string& corrected) {
    const std::string id = base::trim(transcription_id);
    if (id.empty()) return false;
    SaveJob job;
    {
        std::lock_guard lock(m_mutex);
        retry_load_locked();
        auto found = m_items.end();
        for (auto it = m_items.end(); it != m_items.begin();) {
            --it;
            // Stored ids are trimmed for the comparison too, as one loaded from the file may carry
            // blanks.
            if (it->transcription_id && base::trim(*it->transcription_id) == id) {
                found = it;
                break;
            }
        }
        if (found == m_items.end()) return false;
        const std::string text = base::trim(corrected);
        // A blank correction leaves the entry as it is, though the list is still saved and true
        // returned.
        if (!text.empty()) {
            found->corrected = text;
            const auto index = static_cast<std::size_t>(found - m_items.begin());
            // Where the key already was, or at the end.
            if (m_as_read[index]) (*m_as_read[index])["corrected"] = text;
            m_folded[index] = fold(*found);
            // An empty piece makes the snapshot serialise this entry anew; with the old piece the
            // correction would be missing from the file.
            m_pieces[index].clear();
        }
        job = snapshot_locked();
    }
    write(std::move(job));
    return true;
}

// With five entries and a limit of 2 this copies indexes 4 and 3. A limit above the size gives the
// whole list.
std::vector<HistoryEntry> TranscriptionHistory::get_all(std::size_t limit) const {
    std::lock_guard lock(m_mutex);
    std::vector<HistoryEntry> out;
    const std::size_t n = std::min(limit, m_items.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(m_items[m_items.size() - 1 - i]);
    return out;
}

std::optional<HistoryEntry> TranscriptionHistory::get_by_id(std::int64_t entry_id) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // The second test keeps a lookup of 0 from hitting entries that hold 0 only because they
        // were read without an id. Among equal ids the oldest entry wins.
        if (m_items[i].id == entry_id && (!m_as_read[i] || has_id(*m_as_read[i]))) return m_items[i];
    }
    return std::nullopt;
}

std::vector<HistoryEntry> TranscriptionHistory::search(const std::string& query) const {
    const std::string needle = base::utf8_to_lower(query);
    std::lock_guard lock(m_mutex);
    std::vector<HistoryEntry> out;
    // Counts down to index 0 without an unsigned wrap, and an empty list skips the loop.
    for (std::size_t i = m_items.size(); i-- > 0;) {
        const Folded& f = m_folded[i];
        if (needle.empty() || f.original.find(needle) != std::string::npos ||
            f.corrected.find(needle) != std::string::npos) {
            out.push_back(m_items[i]);
        }
    }
    return out;
}

HistorySlice TranscriptionHistory::find(const HistoryFilter& filter, std::size_t offset, std::size_t limit) const {
    const std::string needle = base::utf8_to_lower(filter.text);
    const bool by_date = filter.from_date.has_value() || filter.to_date.has_value();
    HistorySlice slice;
    std::lock_guard lock(m_mutex);
    for (std::size_t i = m_items.size(); i-- > 0;) {
        const HistoryEntry& entry = m_items[i];
        if (filter.corrected_only && (!entry.corrected || entry.corrected->empty())) continue;
        if (!needle.empty()) {
            const Folded& f = m_folded[i];
            if (f.original.find(needle) == std::string::npos && f.corrected.find(needle) == std::string::npos) continue;
        }
        if (by_date) {
            const auto day = entry.timestamp.date();
            if (!day) continue;
            const std::string date = base::format_iso_date(*day);
            if (filter.from_date && date < *filter.from_date) continue;
            if (filter.to_date && date > *filter.to_date) continue;
        }
        if (slice.total >= offset && slice.entries.size() < limit) slice.entries.push_back(entry);
        ++slice.total;
    }
    return slice;
}

// The generation keeps rising instead of starting over, so an older snapshot still waiting to be
// written cannot bring the cleared entries back.
void TranscriptionHistory::clear() {
    SaveJob job;
    {
        std::lock_guard lock(m_mutex);
        m_retry_load = false;  // what was stored is being cleared anyway
        reset_locked();
        job = snapshot_locked();
    }
    write(std::move(job));
    log()->info("History cleared");
}

std::vector<HistoryEntry> TranscriptionHistory::entries() const {
    std::lock_guard lock(m_mutex);
    return m_items;
}

std::size_t TranscriptionHistory::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::uint64_t TranscriptionHistory::revision() const {
    std::lock_guard lock(m_mutex);
    // A flush after a failed save or a blank correction takes a number too, so a new revision does
    // not prove that the list differs.
    return m_generation;  // every change takes a new one for its save
}

std::string TranscriptionHistory::get_text(const HistoryEntry& entry) {
    if (entry.corrected && !entry.corrected->empty()) return *entry.corrected;
    return entry.original;
}

} // namespace murmo::storage
