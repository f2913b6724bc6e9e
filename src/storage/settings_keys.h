#pragma once

#include <string_view>

// The names of the settings in "config.json". Each constant is named as the
// key it holds, so a reader sees the same word in the code and in the file.
// NOLINTBEGIN(readability-identifier-naming)
namespace murmo::storage::key {

// Every setting with a default, in the order the defaults are written to
// "config.json" (see default_settings()).
inline constexpr std::string_view language = "language";
inline constexpr std::string_view auto_paste = "auto_paste";
inline constexpr std::string_view activation_mode = "activation_mode";
inline constexpr std::string_view hotkey = "hotkey";
inline constexpr std::string_view theme = "theme";
inline constexpr std::string_view gpt_correction = "gpt_correction";
inline constexpr std::string_view correction_style = "correction_style";
inline constexpr std::string_view message_format_mode = "message_format_mode";
inline constexpr std::string_view domain_lexicon_profile = "domain_lexicon_profile";
inline constexpr std::string_view transcription_provider = "transcription_provider";
inline constexpr std::string_view corrector_provider = "corrector_provider";
inline constexpr std::string_view groq_stt_model = "groq_stt_model";
inline constexpr std::string_view groq_corrector_model = "groq_corrector_model";
inline constexpr std::string_view launch_login = "launch_login";
inline constexpr std::string_view show_dock = "show_dock";
inline constexpr std::string_view show_floating = "show_floating";
inline constexpr std::string_view dictation_fx = "dictation_fx";
inline constexpr std::string_view mute_music = "mute_music";
inline constexpr std::string_view onboarding_completed = "onboarding_completed";
inline constexpr std::string_view onboarding_version = "onboarding_version";
inline constexpr std::string_view auth_token = "auth_token";
inline constexpr std::string_view user_email = "user_email";
inline constexpr std::string_view remember_me = "remember_me";
inline constexpr std::string_view migration_version = "migration_version";
inline constexpr std::string_view storage_security_version = "storage_security_version";
inline constexpr std::string_view security_migration_failed = "security_migration_failed";
inline constexpr std::string_view security_migration_error = "security_migration_error";
inline constexpr std::string_view device_id = "device_id";
inline constexpr std::string_view offline_queue_enabled = "offline_queue_enabled";
inline constexpr std::string_view updates_enabled = "updates_enabled";
inline constexpr std::string_view update_last_checked_at = "update_last_checked_at";
inline constexpr std::string_view update_available_version = "update_available_version";
inline constexpr std::string_view update_available_url = "update_available_url";
inline constexpr std::string_view update_release_url = "update_release_url";
inline constexpr std::string_view update_notified_version = "update_notified_version";
inline constexpr std::string_view update_last_error = "update_last_error";
inline constexpr std::string_view update_downloaded_version = "update_downloaded_version";
inline constexpr std::string_view update_downloaded_path = "update_downloaded_path";
inline constexpr std::string_view update_downloaded_at = "update_downloaded_at";

// Written and read by the main window without a default in the file.
inline constexpr std::string_view sidebar_collapsed = "sidebar_collapsed";

// Written and read by the self-update without a default in the file.
inline constexpr std::string_view update_check_interval_seconds = "update_check_interval_seconds";
inline constexpr std::string_view update_available_asset_id = "update_available_asset_id";
inline constexpr std::string_view update_available_asset_size = "update_available_asset_size";
inline constexpr std::string_view update_available_asset_sha256 = "update_available_asset_sha256";
inline constexpr std::string_view update_downloaded_asset_id = "update_downloaded_asset_id";
inline constexpr std::string_view update_downloaded_valid = "update_downloaded_valid";
inline constexpr std::string_view update_remind_at = "update_remind_at";
inline constexpr std::string_view update_remind_version = "update_remind_version";

// Where older versions kept the session tokens. Without a default: they are
// only read, by the storage security migration that moves them into the
// credential store, and never written back to the file.
inline constexpr std::string_view access_token = "access_token";
inline constexpr std::string_view refresh_token = "refresh_token";

// Not a stored setting: the name the user interface puts in the list of
// changed keys it announces after a save when the user signed in or out, so
// that the transcription and correction services are set up again for the
// new session.
inline constexpr std::string_view auth_session = "auth_session";

} // namespace murmo::storage::key
// NOLINTEND(readability-identifier-naming)
