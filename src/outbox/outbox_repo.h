#pragma once

#include "base/iso_time.h"
#include "storage/local_crypto.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::outbox {

using Json = nlohmann::ordered_json;

// What a queued item asks the worker to do.
enum class OutboxItemType {
    server_transcription,  // a recording to transcribe through the backend
    server_correction,     // a server-side correction to finish
    client_event,          // a telemetry row to insert
};
std::string_view to_text(OutboxItemType type);
std::optional<OutboxItemType> parse_outbox_item_type(std::string_view text);

enum class OutboxItemStatus {
    pending,  // due for delivery (also what an absent status means)
    failed,   // never delivered again; leaves at its time-to-live
};

// Recordings and the small items have limits of their own, so telemetry
// never pushes out what the user said.
struct OutboxLimits {
    // Events and corrections; the oldest go first (events before
    // corrections), each removal reported. Recordings do not count.
    int max_items = 20;
    // Encrypted audio of the queued recordings; a recording that does not
    // fit is refused (OutboxFullError), none already queued is removed.
    std::uint64_t max_total_bytes = 52428800;
    int ttl_days = 7;
};

// A new recording would take the queued recordings past the audio limit; it
// was not kept.
class OutboxFullError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One queued item as the worker sees it. The file keeps every member it had,
// also those this version does not know.
struct OutboxItem {
    std::string id;
    // Absent for a type this version does not know; `type_text` has the text.
    std::optional<OutboxItemType> type;
    std::string type_text;
    OutboxItemStatus status = OutboxItemStatus::pending;
    // When it was queued; the file holds ISO 8601 text, written in UTC.
    // Nothing when that text names no time.
    std::optional<base::UtcMicros> created_at;
    int attempts = 0;
    double next_attempt_at = 0.0;  // epoch seconds
    std::string last_error;
    Json payload = Json::object();  // as the caller gave it
    // The user the item belongs to; empty for items of older versions and
    // for drop records, which any signed-in user may deliver.
    std::string account;
};

// When the item was queued (its created_at); nothing when unreadable, and
// for the epoch itself, which names no time.
std::optional<std::chrono::system_clock::time_point> created_time(const OutboxItem& item);

struct OutboxOptions {
    std::filesystem::path queue_file;  // "outbox.enc"
    // The plaintext queue of older versions; `queue_file` with ".json" when absent.
    std::optional<std::filesystem::path> legacy_queue_file;
    std::filesystem::path audio_dir;  // "outbox_audio"
    OutboxLimits limits;
    storage::LocalCryptoOptions crypto;
    // Epoch seconds; the system clock when empty.
    std::function<double()> clock;
};

// The persistent queue of work for the backend: one encrypted queue file,
// one encrypted audio file per queued recording. A recording, once queued,
// leaves only when delivered, when it cannot be read, or at its
// time-to-live: the limits never push one out. Every operation reads the
// file, changes the list and writes it back under one lock; nothing is kept
// in memory between operations. Shared by every thread of the process.
//
// A queue file that cannot be decrypted or parsed reads as an empty queue and
// is renamed to "<queue file>.corrupt-<seconds>" before anything replaces it;
// its recordings stay where they are. While the data key cannot be fetched
// (LocalCryptoError::key_unavailable()) nothing is written at all.
class OutboxRepo {
public:
    // Creates the audio folder and migrates plaintext storage of older
    // versions; a failed migration throws storage::LocalCryptoError.
    explicit OutboxRepo(OutboxOptions options);

    // Each returns the new item's id. Errors of the encrypted writes reach
    // the caller, and so does an unavailable data key; nothing half-written
    // stays behind. `account` is the user the item is delivered for (an
    // event's is its payload's user_id).
    std::string add_edge_transcribe(std::string_view wav_bytes, const Json& payload, const std::string& account = {});
    std::string add_edge_postprocess(const Json& payload, const std::string& account = {});
    std::string add_client_event(const Json& payload);

    // The due items, oldest first, at most max(1, limit); none when the
    // queue cannot be read. Never throws. With `account`, only the items of
    // that user and those of no user. Recordings keep their order: one is
    // due only while every older pending recording of the same scope is due.
    std::vector<OutboxItem> list_due(std::optional<double> now_epoch = std::nullopt, int limit = 10,
                                     const std::optional<std::string>& account = std::nullopt);
    // The recording of an edge_transcribe item; absent when missing or unreadable.
    std::optional<std::string> get_audio_bytes(const std::string& id);
    // These two never throw; false (logged) when the queue could not be
    // written, and it stays as it was on disk.
    bool mark_attempt(const std::string& id, const std::string& error, double next_attempt_at,
                      bool keep_pending = true);
    // Removes the item and its recording.
    bool mark_synced(const std::string& id);
    // Makes the pending items whose last failure was one of `error_codes`
    // due at once (the connection is back); returns how many. Never throws.
    int retry_now(const std::vector<std::string>& error_codes);
    // Removes items older than the time-to-live, and recordings no item
    // names that are older than that too; returns how many items.
    int prune_expired();

    const std::filesystem::path& queue_file() const { return m_queue_file; }
    const std::filesystem::path& audio_dir() const { return m_audio_dir; }
    std::filesystem::path audio_path(const std::string& id) const;

private:
    enum class QueueState {
        readable,         // also a missing file
        unreadable,       // set aside before the next write
        key_unavailable,  // left alone; nothing is written
    };
    struct Queue {
        Json::array_t items;
        QueueState state = QueueState::readable;
        std::exception_ptr error;  // why it could not be read
    };

    void migrate_legacy();
    std::filesystem::path legacy_audio_path(const std::string& id) const;
    // Everything below runs under m_lock.
    Queue read_queue_locked();
    void write_queue_locked(Json::array_t items, QueueState state_when_read);
    void set_aside_locked();
    // Appends a new item with the limits enforced. A recording of
    // `audio_bytes` that does not fit throws OutboxFullError.
    void append_locked(Json item, std::optional<std::uint64_t> audio_bytes);
    std::string add_without_audio(OutboxItemType type, const Json& payload, const std::string& account);

    std::filesystem::path m_queue_file;
    std::filesystem::path m_legacy_queue_file;
    std::filesystem::path m_audio_dir;
    OutboxLimits m_limits;
    storage::LocalCrypto m_crypto;
    std::function<double()> m_clock;
    std::mutex m_lock;
    // So that a poll of a queue that stays unreadable warns once, not every time.
    bool m_read_problem_reported = false;
};

} // namespace murmo::outbox
