#pragma once

#include "storage/local_crypto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::outbox {

using Json = nlohmann::ordered_json;

// What a queued item asks the worker to do.
enum class OutboxItemType {
    edge_transcribe,   // a recording to transcribe through the backend
    edge_postprocess,  // a server-side correction to finish
    client_event,      // a telemetry row to insert
};
std::string_view to_text(OutboxItemType type);
std::optional<OutboxItemType> parse_outbox_item_type(std::string_view text);

enum class OutboxItemStatus {
    pending,  // due for delivery (also what an absent status means)
    failed,   // never delivered again; leaves at its time-to-live
};

struct OutboxLimits {
    int max_items = 20;
    std::uint64_t max_total_bytes = 52428800;  // of encrypted audio files
    int ttl_days = 7;
};

// One queued item as the worker sees it. The file keeps every member it had,
// also those this version does not know.
struct OutboxItem {
    std::string id;
    // Absent for a type this version does not know; `type_text` has the text.
    std::optional<OutboxItemType> type;
    std::string type_text;
    OutboxItemStatus status = OutboxItemStatus::pending;
    std::string created_at;  // ISO 8601, UTC
    int attempts = 0;
    double next_attempt_at = 0.0;  // epoch seconds
    std::string last_error;
    Json payload = Json::object();  // as the caller gave it
};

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
// one encrypted audio file per queued recording. Every operation reads the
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
    // stays behind.
    std::string add_edge_transcribe(std::string_view wav_bytes, const Json& payload);
    std::string add_edge_postprocess(const Json& payload);
    std::string add_client_event(const Json& payload);

    // The due items, oldest first, at most max(1, limit); none when the
    // queue cannot be read. Never throws.
    std::vector<OutboxItem> list_due(std::optional<double> now_epoch = std::nullopt, int limit = 10);
    // The recording of an edge_transcribe item; absent when missing or unreadable.
    std::optional<std::string> get_audio_bytes(const std::string& id);
    // These three never throw: a failure is logged and the queue stays as it
    // was on disk.
    void mark_attempt(const std::string& id, const std::string& error, double next_attempt_at,
                      bool keep_pending = true);
    // Removes the item and its recording.
    void mark_synced(const std::string& id);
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
    // Appends a new item with the limits enforced; returns the audio files
    // of the items the limits removed, to delete once the lock is released.
    std::vector<std::filesystem::path> append_locked(Json item);
    std::string add_without_audio(OutboxItemType type, const Json& payload);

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
