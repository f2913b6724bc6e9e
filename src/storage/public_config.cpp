#include "storage/public_config.h"

#include "murmo/public_config_values.h"
#include "base/text.h"

namespace murmo::storage {

bool PublicConfig::complete() const {
    return !base::trim(supabase_url).empty() && !base::trim(supabase_anon_key).empty();
}

PublicConfig build_public_config() {
    return PublicConfig{build_config::SUPABASE_URL, build_config::SUPABASE_ANON_KEY, build_config::PASSWORD_RESET_URL,
                        build_config::RELEASES_OWNER, build_config::RELEASES_REPO};
}

} // namespace murmo::storage
