#pragma once

#include "storage/setting.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

// The settings in "config.json", each declared once: its key, type and
// fallback. Each constant is named as the key it holds, so a reader sees the
// same word in the code and in the file.
// NOLINTBEGIN(readability-identifier-naming)
namespace murmo::storage::key {

// Every setting with a default, in the order the defaults are written to
// "config.json" (kWrittenWithDefault below, from which default_settings()
// is built).
inline constexpr Setting<std::string> language{"language", "pt"};
inline constexpr Setting<bool> auto_paste{"auto_paste", true};
inline constexpr Setting<ActivationMode> activation_mode{"activation_mode", ActivationMode::push_to_talk};
inline constexpr Setting<std::string> hotkey{"hotkey", "ctrl+shift"};
inline constexpr Setting<Theme> theme{"theme", Theme::beige};
inline constexpr Setting<bool> gpt_correction{"gpt_correction", true};
inline constexpr Setting<CorrectionStyle> correction_style{"correction_style", CorrectionStyle::neutro};
inline constexpr Setting<MessageFormatMode> message_format_mode{"message_format_mode", MessageFormatMode::balanced};
inline constexpr Setting<std::string> domain_lexicon_profile{"domain_lexicon_profile", "none"};
inline constexpr Setting<std::string> transcription_provider{"transcription_provider", "groq"};
inline constexpr Setting<std::string> corrector_provider{"corrector_provider", "groq"};
inline constexpr Setting<std::string> groq_stt_model{"groq_stt_model", "whisper-large-v3-turbo"};
inline constexpr Setting<std::string> groq_corrector_model{"groq_corrector_model", "llama-3.3-70b-versatile"};
inline constexpr Setting<bool> launch_login{"launch_login", false};
inline constexpr Setting<bool> show_dock{"show_dock", true};
inline constexpr Setting<bool> show_floating{"show_floating", true};
inline constexpr Setting<bool> dictation_fx{"dictation_fx", true};
inline constexpr Setting<bool> mute_music{"mute_music", false};
inline constexpr Setting<bool> onboarding_completed{"onboarding_completed", false};
// Counts only as a whole number: the onboarding shows again for anything else.
inline constexpr Setting<int> onboarding_version{"onboarding_version", 2, DefaultEntry::written, &read_whole_number};
inline constexpr Setting<std::string> auth_token{"auth_token", ""};
inline constexpr Setting<std::string> user_email{"user_email", ""};
inline constexpr Setting<bool> remember_me{"remember_me", false};
inline constexpr Setting<int> migration_version{"migration_version", 0};
inline constexpr Setting<int> storage_security_version{"storage_security_version", 0};
inline constexpr Setting<bool> security_migration_failed{"security_migration_failed", false};
inline constexpr Setting<std::string> security_migration_error{"security_migration_error", "", DefaultEntry::written,
                                                               &read_text_or_json};
inline constexpr Setting<std::string> device_id{"device_id", ""};
inline constexpr Setting<bool> offline_queue_enabled{"offline_queue_enabled", true};
inline constexpr Setting<bool> updates_enabled{"updates_enabled", true};
inline constexpr Setting<double> update_last_checked_at{"update_last_checked_at", 0.0};
inline constexpr Setting<std::string> update_available_version{"update_available_version", ""};
inline constexpr Setting<std::string> update_available_url{"update_available_url", ""};
inline constexpr Setting<std::string> update_release_url{"update_release_url", ""};
inline constexpr Setting<std::string> update_notified_version{"update_notified_version", ""};
inline constexpr Setting<std::string> update_last_error{"update_last_error", ""};
inline constexpr Setting<std::string> update_downloaded_version{"update_downloaded_version", ""};
inline constexpr Setting<std::string> update_downloaded_path{"update_downloaded_path", ""};
inline constexpr Setting<double> update_downloaded_at{"update_downloaded_at", 0.0};

// Written and read by the main window without a default in the file.
inline constexpr Setting<bool> sidebar_collapsed{"sidebar_collapsed", false, DefaultEntry::not_written};

// Read by the transcription router without a default in the file: whether
// a recording streams to the server while it is made.
inline constexpr Setting<bool> streaming_enabled{"streaming_enabled", false, DefaultEntry::not_written};

// The user's own speech-to-text service (an OpenAI-compatible API), written
// once the user sets one up. Its key lives in the secret store, never here.
inline constexpr Setting<bool> speech_service_enabled{"speech_service_enabled", false, DefaultEntry::not_written};
inline constexpr Setting<std::string> speech_service_url{"speech_service_url", "https://api.groq.com/openai/v1",
                                                         DefaultEntry::not_written};
inline constexpr Setting<std::string> speech_service_stt_model{"speech_service_stt_model", "whisper-large-v3-turbo",
                                                               DefaultEntry::not_written};
// Empty: the service's text is not corrected.
inline constexpr Setting<std::string> speech_service_corrector_model{
    "speech_service_corrector_model", "llama-3.3-70b-versatile", DefaultEntry::not_written};

// The user's own words and names, which the speech service is told to expect
// and the correction to keep as written.
inline constexpr Setting<std::vector<std::string>> vocabulary{"vocabulary", nullptr, DefaultEntry::not_written};

// Written and read by the self-update without a default in the file.
inline constexpr Setting<double> update_check_interval_seconds{"update_check_interval_seconds", 7200,
                                                               DefaultEntry::not_written};
inline constexpr Setting<std::string> update_available_asset_id{"update_available_asset_id", "",
                                                                DefaultEntry::not_written, &read_text_or_number};
inline constexpr Setting<std::uint64_t> update_available_asset_size{"update_available_asset_size", 0,
                                                                    DefaultEntry::not_written};
inline constexpr Setting<std::string> update_available_asset_sha256{"update_available_asset_sha256", "",
                                                                    DefaultEntry::not_written};
inline constexpr Setting<std::string> update_downloaded_asset_id{"update_downloaded_asset_id", "",
                                                                 DefaultEntry::not_written};
// Whether the downloaded installer checked out; a value that is not a flag
// does not count against it.
inline constexpr Setting<bool> update_downloaded_valid{"update_downloaded_valid", true, DefaultEntry::not_written,
                                                       &read_strict_flag};
inline constexpr Setting<double> update_remind_at{"update_remind_at", 0.0, DefaultEntry::not_written};
inline constexpr Setting<std::string> update_remind_version{"update_remind_version", "", DefaultEntry::not_written};
// The address of the cached release's installer signature ("" for none).
inline constexpr Setting<std::string> update_available_signature_url{"update_available_signature_url", "",
                                                                     DefaultEntry::not_written};
// What the cached release offers, as one text (update::offer_text): a
// refusal counts only while the offer is the same.
inline constexpr Setting<std::string> update_available_offer{"update_available_offer", "", DefaultEntry::not_written};
// The last refused installer: {"offer", "reason", "message"}, the reason one
// of update::kRefusedForSignature and update::kRefusedForVersion.
inline constexpr Setting<Json> update_refused{"update_refused", nullptr, DefaultEntry::not_written};

// Where older versions kept the session tokens. Without a default: they are
// only read, by the storage security migration that moves them into the
// credential store, and never written back to the file.
inline constexpr Setting<std::string> access_token{"access_token", "", DefaultEntry::not_written};
inline constexpr Setting<std::string> refresh_token{"refresh_token", "", DefaultEntry::not_written};

// The settings written with their default, in the file's order.
inline constexpr std::tuple kWrittenWithDefault{
    &language,
    &auto_paste,
    &activation_mode,
    &hotkey,
    &theme,
    &gpt_correction,
    &correction_style,
    &message_format_mode,
    &domain_lexicon_profile,
    &transcription_provider,
    &corrector_provider,
    &groq_stt_model,
    &groq_corrector_model,
    &launch_login,
    &show_dock,
    &show_floating,
    &dictation_fx,
    &mute_music,
    &onboarding_completed,
    &onboarding_version,
    &auth_token,
    &user_email,
    &remember_me,
    &migration_version,
    &storage_security_version,
    &security_migration_failed,
    &security_migration_error,
    &device_id,
    &offline_queue_enabled,
    &updates_enabled,
    &update_last_checked_at,
    &update_available_version,
    &update_available_url,
    &update_release_url,
    &update_notified_version,
    &update_last_error,
    &update_downloaded_version,
    &update_downloaded_path,
    &update_downloaded_at,
};

static_assert(std::apply(
                  [](const auto*... setting) { return ((setting->default_entry == DefaultEntry::written) && ...); },
                  kWrittenWithDefault),
              "a setting listed with the defaults is written with its default");

} // namespace murmo::storage::key
// NOLINTEND(readability-identifier-naming)
