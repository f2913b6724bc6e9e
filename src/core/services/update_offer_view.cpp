/*
 * Reads what the settings hold about the self-update's offer and passes on the version comparison
 * and two texts from the update code, so users of this header need not include that code.
 */
#include "core/services/update_offer_view.h"

#include "update/release_check.h"
#include "update/update_offer.h"

namespace murmo::core {

const std::string_view kRefusedForSignature = update::kRefusedForSignature;
const std::string_view kUnsignedText = update::kUnsignedText;

StoredOffer read_stored_offer(const storage::Settings& settings) {
    StoredOffer offer;
    offer.has_signature = !settings.get(storage::key::update_available_signature_url).empty();
    // The refusal is looked up against the offer cached now; when refusal_of returns nothing,
    // offer.refusal stays empty.
    if (const auto refusal = update::refusal_of(settings.get(storage::key::update_refused),
                                                settings.get(storage::key::update_available_offer))) {
        offer.refusal = StoredOffer::Refusal{refusal->reason, refusal->message};
    }
    return offer;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    return update::is_newer_version(latest, current);
}

} // namespace murmo::core
