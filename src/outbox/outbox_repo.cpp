/*
 * Keeps a list of work items in one encrypted file, and each recording in an encrypted file of its
 * own named after the item's id. Operations on the list take m_lock, read the whole of it and,
 * where something changes, write it back. The state the read ended in travels to the write and
 * decides whether it goes ahead, first moves the old file away, or is refused. Audio is written
 * before the entry that names it and deleted after that entry is gone, so a crash between the two
 * leaves an unnamed recording, which prune_expired() clears once it is old enough.
 */
#include "outbox/outbox_repo.h"

#include "base/logging.h"
#include "base/text.h"
#include "outbox/outbox_item_json.h"
#include "outbox/outbox_limiter.h"
#include "platform/atomic_file.h"
#include "storage/file_io.h"
#include "storage/paths.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <set>
#include <system_error>

namespace murmo::outbox {
namespace {

namespace fs = std::filesystem;
using storage::LocalCrypto;
using storage::LocalCryptoError;
using namespace detail;

constexpr double kSecondsPerDay = 86400.0;
constexpr std::size_t kMaxErrorChars = 500;
constexpr const char* kMigrationFailed = "Outbox secure migration failed.";

constexpr auto log = &base::component_logger<"outbox">;

double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void remove_files(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        std::error_code ec;
        fs::remove(file, ec);  // failures leave an orphan, cleared by prune_expired()
    }
}

} // namespace

// The initializers depend on the order of the members: options.queue_file has been moved from by
// the time the legacy path is worked out, so that path is derived from m_queue_file, which must be
// declared first. With "outbox.enc" and no legacy path given, it becomes "outbox.json".
OutboxRepo::OutboxRepo(OutboxOptions options)
    : m_queue_file(std::move(options.queue_file)),
      m_legacy_queue_file(options.legacy_queue_file ? std::move(*options.legacy_queue_file)
                                                     : fs::path(m_queue_file).replace_extension(".json")),
      m_audio_dir(std::move(options.audio_dir)),
      m_limits(options.limits),
      m_crypto(std::move(options.crypto)),
      m_clock(options.clock ? std::move(options.clock) : std::function<double()>(system_now)) {
    std::error_code ec;
    fs::create_directories(m_audio_dir, ec);
    // A folder that cannot be created or restricted is only logged, and construction goes on; a
    // failed migration, by contrast, throws out of the constructor.
    if (ec) {
        log()->warn("Could not create the outbox audio folder {}\n{}", storage::path_to_utf8(m_audio_dir),
                    ec.message());
    } else if (!platform::restrict_to_owner(m_audio_dir)) {
        log()->warn("Could not restrict the outbox audio folder to its owner");
    }
    migrate_legacy();
    // Migration backups of recordings hold plain audio; they go after a day
    // even when no recording was migrated at this start.
    LocalCrypto::cleanup_backups(m_audio_dir);
}

// Moves plaintext storage over to encrypted files, the queue first and then the recordings. It
// runs from the constructor, before another thread can hold the object, and so takes no lock.
void OutboxRepo::migrate_legacy() {
    try {
        if (m_crypto.migrate_json_file(m_legacy_queue_file, m_queue_file, Json::array())) {
            log()->info("Outbox queue migrated to encrypted storage");
        }
        // The paths are collected before any file is migrated, because migrating adds ".enc" files
        // to the folder, and a directory iterator gives no guarantee about entries that change
        // while it runs.
        std::vector<fs::path> recordings;
        std::error_code ec;
        for (fs::directory_iterator it(m_audio_dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (it->is_regular_file(entry_ec) && audio_file_id(it->path(), ".wav")) recordings.push_back(it->path());
        }
        int migrated = 0;
        for (const fs::path& legacy : recordings) {
            if (m_crypto.migrate_binary_file(legacy, fs::path(legacy).replace_extension(".enc"))) ++migrated;
        }
        if (migrated > 0) log()->info("Migrated {} outbox recordings to encrypted storage", migrated);
    } catch (const std::exception& e) {
        log()->error("Outbox secure migration failed\n{}", e.what());
        // Whatever went wrong leaves as one exception type, but the key_unavailable flag is
        // carried over, so the caller can still tell a key that cannot be fetched from other
        // failures.
        const auto* crypto_error = dynamic_cast<const LocalCryptoError*>(&e);
        throw LocalCryptoError(kMigrationFailed, crypto_error != nullptr && crypto_error->key_unavailable());
    }
}

fs::path OutboxRepo::audio_path(const std::string& id) const { return m_audio_dir / (id + ".enc"); }

fs::path OutboxRepo::legacy_audio_path(const std::string& id) const { return m_audio_dir / (id + ".wav"); }

// Reports a LocalCryptoError through the returned state instead of throwing it, so each caller
// chooses what an unreadable queue means to it; other exceptions pass through. The exception
// itself is kept in `error` for append_locked() to rethrow.
OutboxRepo::Queue OutboxRepo::read_queue_locked() {
    Queue queue;
    try {
        // A missing file is an empty queue.
        Json value = m_crypto.read_json(m_queue_file, Json::array());
        // This throw lands in the catch below, so a file that decrypts to something other than a
        // list is handled like one that cannot be read.
        if (!value.is_array()) {
            throw LocalCryptoError("Outbox queue file does not hold a list: " + storage::path_to_utf8(m_queue_file));
        }
        auto& entries = value.get_ref<Json::array_t&>();
        queue.items.reserve(entries.size() + 1);
        for (Json& entry : entries) {
            // Entries that are not objects are left out here, and so vanish from the file at the
            // next write.
            if (entry.is_object()) queue.items.push_back(std::move(entry));
        }
        // A good read arms the warning again, so a later failure is reported at warning level once
        // more.
        m_read_problem_reported = false;
        return queue;
    } catch (const LocalCryptoError& e) {
        // The failure may come after some entries were moved in; a partial list must not pass for
        // the queue.
        queue.items.clear();
        queue.state = e.key_unavailable() ? QueueState::key_unavailable : QueueState::unreadable;
        queue.error = std::current_exception();
        const char* what = e.key_unavailable() ? "Outbox data key unavailable; the queue is left as it is"
                                               : "Outbox queue file is unreadable; it reads as empty";
        if (!m_read_problem_reported) {
            log()->warn("{}\n{}", what, e.what());
            m_read_problem_reported = true;
        } else {
            log()->debug("{}", what);
        }
    }
    return queue;
}

void OutboxRepo::set_aside_locked() {
    fs::path first = m_queue_file;
    first += ".corrupt-" + std::to_string(storage::unix_time_seconds());
    fs::path aside = first;
    std::error_code ec;
    // The name carries whole seconds, so two copies in the same second would clash. The first is
    // "<queue>.corrupt-1000", the next "<queue>.corrupt-1000-1", then "-2"; each try starts again
    // from `first`, so the suffixes do not pile up.
    for (int n = 1; fs::exists(aside, ec); ++n) {  // never over an earlier copy
        aside = first;
        aside += "-";
        aside += std::to_string(n);
    }
    fs::rename(m_queue_file, aside);  // throws: then nothing is overwritten
    log()->warn("Unreadable outbox queue kept as {}", storage::path_to_utf8(aside));
}

// state_when_read must come from the read that produced `items`, under the same hold of m_lock. It
// is what keeps a list that started out empty because of a failed read from replacing a file that
// may still be recoverable.
void OutboxRepo::write_queue_locked(Json::array_t items, QueueState state_when_read) {
    if (state_when_read == QueueState::key_unavailable) {
        throw LocalCryptoError("The outbox queue cannot be read now; it is not overwritten", true);
    }
    Json list = Json::array();
    list.get_ref<Json::array_t&>() = std::move(items);
    // Encrypted first: a key that fails now leaves the old file where it is.
    const std::string payload = m_crypto.encrypt_bytes(LocalCrypto::dump_json(list));
    std::error_code ec;
    // The old file is moved away only if it still exists, since renaming a missing file would
    // throw and stop the write.
    if (state_when_read == QueueState::unreadable && fs::exists(m_queue_file, ec)) set_aside_locked();
    LocalCrypto::write_payload(m_queue_file, payload);
}

void OutboxRepo::append_locked(Json item, std::optional<std::uint64_t> audio_bytes) {
    Queue queue = read_queue_locked();
    // The original exception goes to the caller, so an add fails with the real cause before any
    // limit is checked or anything is written.
    if (queue.state == QueueState::key_unavailable) std::rethrow_exception(queue.error);
    if (audio_bytes) {
        // The new recording is already on disk but not yet in the list, so it is not part of
        // `queued` and is added once. With a limit of 52428800, 50000000 queued and 3000000 new
        // are refused; a sum equal to the limit still fits.
        const std::uint64_t queued = queued_audio_bytes(queue.items, m_audio_dir);
        if (queued + *audio_bytes > m_limits.max_total_bytes) {
            log()->warn("Outbox audio limit reached ({} bytes queued); recording {} not kept", queued, id_of(item));
            throw OutboxFullError("The offline queue holds as much audio as it may");
        }
    }
    const Limiter limiter{m_limits, m_clock()};
    // The new item joins the list before the limits are enforced, so it counts toward max_items as
    // well and the list is trimmed to the limit including it.
    queue.items.push_back(std::move(item));
    limiter.enforce(queue.items);
    // Only small items are ever dropped: none has a recording to delete.
    write_queue_locked(std::move(queue.items), queue.state);
}

std::string OutboxRepo::add_edge_transcribe(std::string_view wav_bytes, const Json& payload,
                                            const std::string& account) {
    Json item = make_record(OutboxItemType::server_transcription, payload, m_clock(), account);
    const std::string id = id_of(item);
    // The recording is on disk before any queue entry names it.
    const fs::path audio = audio_path(id);
    // Encrypting and writing the audio happens outside the lock, so a long recording does not hold
    // up other threads that use the queue.
    m_crypto.write_bytes(audio, wav_bytes);
    try {
        std::lock_guard lock(m_lock);
        append_locked(std::move(item), audio_size(m_audio_dir, id));
    } catch (...) {
        std::error_code ec;
        fs::remove(audio, ec);
        throw;
    }
    return id;
}

std::string OutboxRepo::add_edge_postprocess(const Json& payload, const std::string& account) {
    return add_without_audio(OutboxItemType::server_correction, payload, account);
}

std::string OutboxRepo::add_client_event(const Json& payload) {
    const std::string account = payload.is_object() ? text_member(payload, "user_id") : std::string();
    return add_without_audio(OutboxItemType::client_event, payload, account);
}

std::string OutboxRepo::add_without_audio(OutboxItemType type, const Json& payload, const std::string& account) {
    Json item = make_record(type, payload, m_clock(), account);
    const std::string id = id_of(item);
    std::lock_guard lock(m_lock);
    append_locked(std::move(item), std::nullopt);
    return id;
}

std::vector<OutboxItem> OutboxRepo::list_due(std::optional<double> now_epoch, int limit,
                                             const std::optional<std::string>& account) {
    try {
        std::lock_guard lock(m_lock);
        Queue queue = read_queue_locked();
        // Unlike the marking operations, which go on with an empty list when the file is
        // unreadable, this one returns nothing in both failed states.
        if (queue.state != QueueState::readable) return {};
        const double now = now_epoch ? *now_epoch : m_clock();
        struct Candidate {
            long long created;
            std::size_t index;
        };
        std::vector<Candidate> pending;
        for (std::size_t i = 0; i < queue.items.size(); ++i) {
            const Json& item = queue.items[i];
            if (!is_pending(item)) continue;
            if (account) {
                const std::string owner = account_of(item);
                // Items of other users are left out before the ordering rule below is applied, so
                // another user's waiting recording does not hold back this user's.
                if (!owner.empty() && owner != *account) continue;
            }
            pending.push_back({created_micros(item), i});
        }
        // A stable sort keeps items with equal stamps in their queue order. Only stamps and
        // indexes are sorted, and the JSON items stay where they are.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Candidate& a, const Candidate& b) { return a.created < b.created; });
        std::vector<OutboxItem> out;
        // A limit of zero or below still asks for one item.
        const auto wanted = static_cast<std::size_t>(std::max(1, limit));
        // A recording that waits holds back the younger ones, so that they
        // reach the history in the order they were spoken.
        bool recording_waits = false;
        for (const Candidate& c : pending) {
            const Json& item = queue.items[c.index];
            const bool due = next_attempt_of(item) <= now;
            if (is_recording(item)) {
                // Say recording A of 10:00 waits for a retry and B of 10:01 is due: A sets the
                // flag and B is passed over, while events and corrections that are due still go
                // out. Failed recordings are not pending, so they never block the others.
                if (recording_waits) continue;
                if (!due) {
                    recording_waits = true;
                    continue;
                }
            } else if (!due) {
                continue;
            }
            out.push_back(to_outbox_item(queue.items[c.index]));
            if (out.size() == wanted) break;
        }
        return out;
    } catch (const std::exception& e) {
        log()->error("Could not list the due outbox items\n{}", e.what());
        return {};
    }
}

std::optional<std::string> OutboxRepo::get_audio_bytes(const std::string& id) {
    // The id becomes part of a file name, so anything that is not a UUID is turned away before a
    // path is built from it.
    if (!is_uuid(id)) return std::nullopt;
    try {
        const fs::path secure = audio_path(id);
        std::error_code ec;
        if (fs::exists(secure, ec)) return m_crypto.read_bytes(secure);
        const fs::path legacy = legacy_audio_path(id);
        if (!fs::exists(legacy, ec)) return std::nullopt;
        // A plain recording met here is encrypted first and then read back from the encrypted
        // file, so both kinds end in the same read.
        m_crypto.migrate_binary_file(legacy, secure);
        return m_crypto.read_bytes(secure);
    } catch (const std::exception& e) {
        log()->warn("Could not read the recording of outbox item {}\n{}", id, e.what());
        return std::nullopt;
    }
}

bool OutboxRepo::mark_attempt(const std::string& id, const std::string& error, double next_attempt_at,
                              bool keep_pending) {
    try {
        std::lock_guard lock(m_lock);
        Queue queue = read_queue_locked();
        if (queue.state == QueueState::key_unavailable) return false;
        for (Json& item : queue.items) {
            if (id_of(item) != id) continue;
            const int attempts = attempts_of(item);
            // The count stops at INT_MAX, because adding one there would be signed overflow.
            item["attempts"] = attempts < INT_MAX ? attempts + 1 : attempts;
            // Cut to kMaxErrorChars so that a long message cannot swell the queue file.
            // retry_now() compares against this stored text, so a code must fit within the cut to
            // be found again.
            item["last_error"] = base::utf8_prefix(error, kMaxErrorChars);
            item["next_attempt_at"] = next_attempt_at;
            // A failed item stays in the file but is no longer pending, so list_due() and
            // retry_now() pass it over until prune_expired() removes it.
            if (!keep_pending) item["status"] = "failed";
            break;
        }
        // The list is written back even when no item had this id, and the result is then true as
        // well.
        write_queue_locked(std::move(queue.items), queue.state);
        return true;
    } catch (const std::exception& e) {
        log()->error("Could not record a delivery attempt of outbox item {}\n{}", id, e.what());
        return false;
    }
}

bool OutboxRepo::mark_synced(const std::string& id) {
    try {
        {
            std::lock_guard lock(m_lock);
            Queue queue = read_queue_locked();
            if (queue.state == QueueState::key_unavailable) return false;
            // Removes every entry with this id, so a duplicate cannot be delivered later without
            // its audio.
            std::erase_if(queue.items, [&](const Json& item) { return id_of(item) == id; });
            write_queue_locked(std::move(queue.items), queue.state);
        }
        // Only once no entry names them any more.
        if (is_uuid(id)) remove_files({audio_path(id), legacy_audio_path(id)});
        return true;
    } catch (const std::exception& e) {
        log()->error("Could not remove the delivered outbox item {}\n{}", id, e.what());
        return false;
    }
}

int OutboxRepo::retry_now(const std::vector<std::string>& error_codes) {
    try {
        std::lock_guard lock(m_lock);
        Queue queue = read_queue_locked();
        if (queue.state != QueueState::readable) return 0;
        int changed = 0;
        for (Json& item : queue.items) {
            // Items with no wait set are due already; passing them over keeps them out of the
            // count and avoids a needless write.
            if (!is_pending(item) || next_attempt_of(item) <= 0.0) continue;
            const std::string error = text_member(item, "last_error");
            // The whole stored text must equal one of the codes; a code that is merely part of a
            // longer message does not match.
            if (std::find(error_codes.begin(), error_codes.end(), error) == error_codes.end()) continue;
            item["next_attempt_at"] = 0;
            ++changed;
        }
        if (changed > 0) write_queue_locked(std::move(queue.items), queue.state);
        return changed;
    } catch (const std::exception& e) {
        log()->warn("Could not make the waiting outbox items due\n{}", e.what());
        return 0;
    }
}

int OutboxRepo::prune_expired() {
    try {
        int removed = 0;
        std::vector<fs::path> doomed;
        {
            std::lock_guard lock(m_lock);
            Queue queue = read_queue_locked();
            // An unreadable queue names nothing for sure: its recordings stay.
            if (queue.state != QueueState::readable) return 0;
            const double ttl_seconds = m_limits.ttl_days * kSecondsPerDay;
            const double now = m_clock();
            std::erase_if(queue.items, [&](const Json& item) {
                const long long created = created_micros(item);
                // An item whose stamp reads as 0 has no known age and is kept. With ttl_days at 7
                // the limit is 604800 seconds, and an item of exactly that age still stays.
                if (created == 0 || now - static_cast<double>(created) / 1e6 <= ttl_seconds) return false;
                const std::string id = id_of(item);
                if (has_type(item, OutboxItemType::server_transcription) && is_uuid(id)) {
                    doomed.push_back(audio_path(id));
                    doomed.push_back(legacy_audio_path(id));
                }
                ++removed;
                return true;
            });

            // Recordings no item names (left by a crash between the two
            // writes, or by a queue set aside) go once they are as old as
            // any item may get. Their age is that of the file.
            std::set<std::string> named;
            // Built after the expired items were erased, so it holds the survivors only. Ids are
            // lowered on both sides, so a file name that differs just in case still counts as
            // named.
            for (const Json& item : queue.items) named.insert(base::to_lower_ascii(id_of(item)));
            const auto file_now = fs::file_time_type::clock::now();
            const std::chrono::duration<double> max_age(ttl_seconds);
            std::error_code ec;
            for (fs::directory_iterator it(m_audio_dir, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code entry_ec;
                if (!it->is_regular_file(entry_ec)) continue;
                auto file_id = audio_file_id(it->path(), ".enc");
                if (!file_id) file_id = audio_file_id(it->path(), ".wav");
                if (!file_id || named.count(base::to_lower_ascii(*file_id)) != 0) continue;
                const auto modified = it->last_write_time(entry_ec);
                // The age test also protects a recording that add_edge_transcribe() has just
                // written but not yet queued: it is unnamed too, but its file is new. A file whose
                // time cannot be read is kept.
                if (entry_ec || file_now - modified <= max_age) continue;
                doomed.push_back(it->path());
            }

            if (removed > 0) write_queue_locked(std::move(queue.items), queue.state);
        }
        // Files go only after the shorter list is on disk: if that write throws, the old queue
        // still names recordings that exist. A path may be listed twice, as expired and as
        // unnamed, which does no harm because removing a missing file is not an error.
        remove_files(doomed);
        if (removed > 0) log()->info("Pruned {} expired outbox items", removed);
        return removed;
    } catch (const std::exception& e) {
        log()->error("Could not prune the outbox\n{}", e.what());
        return 0;
    }
}

} // namespace murmo::outbox
