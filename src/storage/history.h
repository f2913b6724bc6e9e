#pragma once

#include "storage/history_time.h"
#include "storage/local_crypto.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::storage {

// One finished dictation. The fields have the names, and the order, they
// have in "history.enc".
struct HistoryEntry {
    std::int64_t id = 0;    // 1 for the first entry added, counting up in the order of the adds
    HistoryTime timestamp;  // local time; in the file ISO 8601 without a zone: "2026-11-02T14:03:27.123456"
    std::string original;   // the text as transcribed
    std::optional<std::string> corrected;  // the corrected text; null in the file when there is none
    double duration_seconds = 0.0;         // of the recording, rounded to hundredths
    // The backend's id of the transcription (add() keeps it trimmed, and
    // none rather than empty); left out of the file when there is none.
    std::optional<std::string> transcription_id;
    // The item of the offline queue the dictation was delivered from; kept
    // and left out like transcription_id.
    std::optional<std::string> outbox_id;

    bool operator==(const HistoryEntry&) const = default;
};

// A dictation to record.
struct HistoryAddition {
    std::string original;
    std::optional<std::string> corrected;
    double duration_seconds = 0.0;
    std::optional<std::string> transcription_id;
    std::optional<std::string> outbox_id;  // the offline queue item it came from
    // When it was recorded (a queued recording delivered later); now when absent.
    std::optional<std::chrono::system_clock::time_point> recorded_at;
};

struct HistoryAddResult {
    HistoryEntry entry;  // the new entry, or the one already there when refused
    bool added = false;
};

// What the history page asks for: entries matching all of its parts.
struct HistoryFilter {
    // As typed; kept when the original or corrected text contains it,
    // ignoring letter case (accented letters included), as search() does.
    // Empty keeps every entry.
    std::string text;
    bool corrected_only = false;  // keeps entries with a non-empty corrected text
    // "YYYY-MM-DD", both ends included. With either set, an entry whose
    // timestamp holds no readable date and time is dropped.
    std::optional<std::string> from_date;
    std::optional<std::string> to_date;
};

// One window onto the matches of a filter.
struct HistorySlice {
    std::size_t total = 0;              // every match, not only those in `entries`
    std::vector<HistoryEntry> entries;  // the window, newest first
};

struct HistoryOptions {
    std::optional<std::filesystem::path> file;     // "history.enc" in the data folder when absent
    LocalCryptoOptions crypto;                     // key folder defaults to the data folder
    std::optional<std::filesystem::path> app_dir;  // for a legacy "data/history.json"; the program's folder when absent
};

// Every finished dictation, oldest first by the time it was recorded, in
// memory and in the encrypted "history.enc" (written whole after every
// change). Safe to use from any thread: one lock orders changes and reads,
// saves never overlap and a newer list is never overwritten by an older one.
class TranscriptionHistory {
public:
    explicit TranscriptionHistory(std::optional<std::filesystem::path> file = std::nullopt);
    explicit TranscriptionHistory(HistoryOptions options);

    TranscriptionHistory(const TranscriptionHistory&) = delete;
    TranscriptionHistory& operator=(const TranscriptionHistory&) = delete;

    // Records a dictation once: refused (nothing changes, nothing is
    // written) when an entry with the same transcription_id, or the same
    // outbox_id, is there already (ids compared trimmed; blank ones are
    // none). The new entry gets the next id, so ids count up in the order
    // of the adds. Without recorded_at it is stamped now and goes last;
    // with it, it is stamped with that time and goes right after the last
    // entry whose time is not later (one without a readable time counts as
    // not later), so the list stays in time order.
    HistoryAddResult add(const HistoryAddition& addition);
    // add() of a dictation made now; the entry already there when refused.
    HistoryEntry add(const std::string& original, const std::optional<std::string>& corrected = std::nullopt,
                     double duration_seconds = 0.0,
                     const std::optional<std::string>& transcription_id = std::nullopt);
    bool update_corrected_by_transcription_id(const std::string& transcription_id, const std::string& corrected);

    // The newest `limit` entries, newest first.
    std::vector<HistoryEntry> get_all(std::size_t limit = 50) const;
    std::optional<HistoryEntry> get_by_id(std::int64_t entry_id) const;
    // Entries whose original or corrected text contains the query, ignoring
    // letter case (accented letters included); newest first.
    std::vector<HistoryEntry> search(const std::string& query) const;
    // The matches of `filter`, newest first: the count of all of them and
    // copies of at most `limit` of them, starting after the first `offset`.
    HistorySlice find(const HistoryFilter& filter, std::size_t offset, std::size_t limit) const;
    void clear();

    // A copy of the whole list, oldest first.
    std::vector<HistoryEntry> entries() const;
    std::size_t size() const;
    // Grows with every change of the list (an entry added, a correction
    // arriving later, a clear), so a reader can tell that what it showed is
    // out of date even when the number of entries stayed the same.
    std::uint64_t revision() const;

    // Called, on the thread that saved, each time writing the file fails;
    // the list stays whole in memory and the next successful save writes it.
    void set_save_failure_handler(std::function<void(const std::string& error)> handler);
    // Whether the last write failed, so the file lacks what memory holds.
    bool has_unsaved_changes() const;
    // Writes the list again when the last write failed; returns whether the
    // file now holds everything.
    bool flush();

    // `corrected` when non-empty, else `original`, else "".
    static std::string get_text(const HistoryEntry& entry);

    const std::filesystem::path& file_path() const { return m_path; }

private:
    struct Folded {
        std::string original;
        std::string corrected;
    };
    // Moves an older plain history file into the encrypted one when there is
    // no encrypted one yet. True when such a file is there and could not be
    // moved for want of the key: its entries are still to be read.
    bool migrate_legacy();
    void load_locked();
    void retry_load_locked();
    // Serialises the list under the lock; the returned job writes it.
    struct SaveJob {
        std::uint64_t generation = 0;
        std::string json;
        // The stored entries have not been read yet (no key): writing now
        // would replace them with the new ones alone.
        bool stored_unread = false;
    };
    SaveJob snapshot_locked();
    void write(SaveJob job);
    static Folded fold(const HistoryEntry& entry);
    void push_locked(HistoryEntry entry, std::optional<nlohmann::ordered_json> as_read = std::nullopt);
    void insert_locked(std::size_t index, HistoryEntry entry);
    // Where an entry of that time goes to keep the list in time order.
    std::size_t place_for_locked(const HistoryTime& timestamp) const;
    // The newest entry with one of these (trimmed, non-empty) ids, if any.
    const HistoryEntry* same_dictation_locked(const std::optional<std::string>& transcription_id,
                                              const std::optional<std::string>& outbox_id) const;
    std::int64_t next_id_locked() const;
    void reset_locked();

    std::filesystem::path m_path;
    std::optional<std::filesystem::path> m_app_dir;
    LocalCrypto m_crypto;

    mutable std::mutex m_mutex;
    std::vector<HistoryEntry> m_items;
    std::vector<Folded> m_folded;      // lower-cased texts of m_items, for search
    std::vector<std::string> m_pieces;  // each entry as it appears in the file; empty until needed
    // For an entry loaded in another form than the one written here (an
    // older version's, or edited by hand: keys missing, added or in another
    // order, other types), its JSON as read, so that rewriting it changes
    // only what was changed; nothing for the others.
    std::vector<std::optional<nlohmann::ordered_json>> m_as_read;
    std::int64_t m_highest_id = 0;  // of the entries in m_items
    std::uint64_t m_generation = 0;
    // The file exists but could not be read: the key was unavailable (load
    // again before the next change) or the content is damaged (keep it aside
    // before the next save overwrites it).
    bool m_retry_load = false;
    bool m_set_aside = false;

    std::mutex m_save_mutex;
    std::uint64_t m_written_generation = 0;
    std::atomic<bool> m_unsaved{false};
    std::function<void(const std::string&)> m_on_save_failure;  // guarded by m_save_mutex
};

} // namespace murmo::storage
