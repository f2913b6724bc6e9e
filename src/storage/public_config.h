#pragma once

#include <string>

namespace murmo::storage {

// The backend values baked into the build. Blank when the build supplied none.
struct PublicConfig {
    std::string supabase_url;
    std::string supabase_anon_key;
    // The web page a password-reset e-mail links to.
    std::string password_reset_url;
    // The repository of the releases to update from; blank: no release check.
    std::string releases_owner;
    std::string releases_repo;

    bool complete() const;  // both values non-blank
};

PublicConfig build_public_config();

} // namespace murmo::storage
