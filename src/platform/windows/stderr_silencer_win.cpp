#include "platform/stderr_silencer.h"

namespace murmo::platform {

// PortAudio's Windows host APIs do not write to standard error.
StderrSilencer::StderrSilencer() = default;
StderrSilencer::~StderrSilencer() = default;

} // namespace murmo::platform
