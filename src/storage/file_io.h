#pragma once

namespace murmo::storage {

// Seconds since the epoch, as used in backup and corrupt-copy names.
long long unix_time_seconds();

} // namespace murmo::storage
