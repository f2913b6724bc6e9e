#pragma once

#include "storage/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace murmo::core {

// What the interface reads of the self-update's offer of the cached release,
// beside the update_* keys of storage/settings_keys.h: the self-update
// (services/self_update.h) writes it, the settings page shows it.
struct StoredOffer {
    // The cached release publishes an installer signature.
    bool has_signature = false;
    // A refusal of this very offer: why (kRefusedForSignature or another
    // reason) and what the user was told.
    struct Refusal {
        std::string reason;
        std::string message;
    };
    std::optional<Refusal> refusal;
};

StoredOffer read_stored_offer(const storage::Settings& settings);

// Whether the version text `latest` names a newer version than `current`.
bool is_newer_version(std::string_view latest, std::string_view current);

// The reason of a refusal for want of a valid signature.
extern const std::string_view kRefusedForSignature;
// What the user reads of an offer that is not installed for want of a valid
// signature.
extern const std::string_view kUnsignedText;

} // namespace murmo::core
