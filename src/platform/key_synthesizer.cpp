#include "platform/key_synthesizer.h"

#include <stdexcept>

namespace murmo::platform {
namespace {
constexpr const char* kNoSynthesis = "No key synthesis is available on this system.";
}

void NullKeySynthesizer::send_keys(const std::vector<KeyStroke>&) { throw std::runtime_error(kNoSynthesis); }
void NullKeySynthesizer::type_character(char32_t) { throw std::runtime_error(kNoSynthesis); }

} // namespace murmo::platform
