#pragma once

namespace murmo::core {

// What the interface asks of the system it runs on; the platform layer
// answers.

// Whether this build runs on Windows, whose conventions differ for the
// interface: the icon format it takes first, line endings of exported text,
// where the user adjusts the microphone.
bool runs_on_windows();

// MURMO_ALLOW_LOCAL_AUTH, read as every switch of the environment
// (base::parse_env_flag); off when unset. Development builds use it to keep
// a local sign-in ("local:" tokens).
bool local_sign_in_allowed();

} // namespace murmo::core
