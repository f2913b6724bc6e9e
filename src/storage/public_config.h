#pragma once

#include <string>

namespace murmo::storage {

// The backend values baked into the build. Blank when the build supplied none.
struct PublicConfig {
    std::string supabase_url;
    std::string supabase_anon_key;

    bool complete() const;  // both values non-blank
};

PublicConfig build_public_config();

} // namespace murmo::storage
