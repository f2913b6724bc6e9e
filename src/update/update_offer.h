#pragma once

#include "update/release_check.h"

#include <optional>
#include <string>
#include <string_view>

// What the self-update keeps of the offer of the cached release, in the
// settings update_available_signature_url, update_available_offer and
// update_refused of storage/settings_keys.h: written by the controller's
// self-update, read by the settings page; no default in the file.
namespace murmo::update {

inline constexpr std::string_view kRefusedForSignature = "signature";
inline constexpr std::string_view kRefusedForVersion = "version";

// What the user reads of an offer that is not installed for want of a
// valid signature (none published, or one that does not verify).
inline constexpr std::string_view kUnsignedText =
    "Esta versão não tem assinatura válida. Abra a página da versão para baixá-la manualmente.";

// The tag and the installer's and signature's assets as one text.
inline std::string offer_text(const UpdateInfo& info) {
    return info.latest_version + "\n" + info.asset_id + "\n" + info.download_url + "\n" + info.signature_asset_id +
           "\n" + info.signature_url;
}

struct Refusal {
    std::string reason;   // kRefusedForSignature or kRefusedForVersion
    std::string message;  // what the user was told
};

// The stored refusal (update_refused) when it is of `offer`; nothing for
// another offer or a value of any other shape.
inline std::optional<Refusal> refusal_of(const nlohmann::json& stored, const std::string& offer) {
    const auto text = [&stored](const char* name) {
        const auto it = stored.find(name);
        return it != stored.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!stored.is_object() || text("offer") != offer || text("reason").empty()) return std::nullopt;
    return Refusal{text("reason"), text("message")};
}

} // namespace murmo::update
