#pragma once

#include <string>

namespace murmo::base {

// A random version-4 UUID from the operating system's random source, in its
// canonical 36-character lower-case form. Throws std::runtime_error when the
// random source fails.
std::string new_uuid4();

} // namespace murmo::base
