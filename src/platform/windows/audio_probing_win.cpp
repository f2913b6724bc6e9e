#include "platform/audio_probing.h"

namespace murmo::platform {

// PortAudio's Windows host APIs need nothing before they are probed.
void prepare_audio_probing() {}

} // namespace murmo::platform
