#include "outbox/outbox_limiter.h"

#include "base/logging.h"
#include "outbox/outbox_item_json.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace murmo::outbox::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDropMessage = "Outbox cheia; descartamos o item mais antigo.";

constexpr auto log = &base::component_logger<"outbox">;

} // namespace

std::uint64_t audio_size(const fs::path& audio_dir, const std::string& id) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(audio_dir / (id + ".enc"), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The encrypted audio of every queued recording, failed ones too (they are
// still on the disk), each file counted once.
std::uint64_t queued_audio_bytes(const Json::array_t& items, const fs::path& audio_dir) {
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (const Json& item : items) {
        if (!is_recording(item)) continue;
        const std::string id = id_of(item);
        if (!is_uuid(id) || !seen.insert(id).second) continue;
        total += audio_size(audio_dir, id);
    }
    return total;
}

// Recordings are bounded by their bytes alone, and drop records take the
// place of what they report: neither counts toward max_items.
bool Limiter::counted(const Json& item) { return !is_drop_record(item) && !is_recording(item); }

// The pending counted item with the oldest stamp (ties: the earlier in
// the queue); events go before everything else.
std::optional<std::size_t> Limiter::oldest_droppable(const Json::array_t& items) {
    std::optional<std::size_t> best;
    bool best_is_event = false;
    long long best_created = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!is_pending(items[i]) || !counted(items[i])) continue;
        const bool event = has_type(items[i], OutboxItemType::client_event);
        const long long created = created_micros(items[i]);
        if (!best || (event && !best_is_event) || (event == best_is_event && created < best_created)) {
            best = i;
            best_is_event = event;
            best_created = created;
        }
    }
    return best;
}

// The drop record not yet tried, which takes in further drops, so that a
// long time offline leaves one record and not one per lost event.
Json* Limiter::open_drop_record(Json::array_t& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (is_drop_record(*it) && is_pending(*it) && attempts_of(*it) == 0) return &*it;
    }
    return nullptr;
}

// Removes every item with the id of items[index] and reports it in a
// drop record.
void Limiter::drop(Json::array_t& items, std::size_t index) const {
    const std::string id = id_of(items[index]);
    const std::string type = text_member(items[index], "type");
    std::erase_if(items, [&](const Json& item) { return id_of(item) == id; });
    log()->warn("Outbox full; dropped the oldest item {} ({})", id, type);
    try {
        if (Json* record = open_drop_record(items)) {
            Json& details = (*record)["payload"]["details"];
            const Json count = details.value("dropped_count", Json(1));
            const std::int64_t before = count.is_number_integer() ? std::max<std::int64_t>(1, count.get<std::int64_t>()) : 1;
            details["dropped_id"] = id;
            details["dropped_type"] = type;
            details["dropped_count"] = before + 1;
            return;
        }
        Json details = Json::object();
        details["dropped_id"] = id;
        details["dropped_type"] = type;
        Json payload = Json::object();
        payload["event_type"] = kDropEventType;
        payload["severity"] = "warning";
        payload["message"] = kDropMessage;
        payload["details"] = std::move(details);
        items.push_back(make_record(OutboxItemType::client_event, payload, now));
    } catch (const std::exception& e) {
        log()->warn("Could not record the dropped outbox item\n{}", e.what());
    }
}

void Limiter::enforce(Json::array_t& items) const {
    const auto max_items = static_cast<std::size_t>(std::max(limits.max_items, 0));
    while (static_cast<std::size_t>(std::count_if(items.begin(), items.end(), counted)) > max_items) {
        const auto victim = oldest_droppable(items);
        if (!victim) break;
        drop(items, *victim);
    }
}

} // namespace murmo::outbox::detail
