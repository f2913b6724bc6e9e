#pragma once

namespace murmo::platform {

// Readies the system's sound libraries for PortAudio's probe of the host
// APIs, once per process; later calls do nothing. On Linux the probe goes
// through ALSA, OSS and JACK: ALSA's error messages are dropped, and JACK is
// told not to start a server of its own (JACK_NO_START_SERVER, unless the
// environment already sets it). Nothing to do on Windows.
void prepare_audio_probing();

} // namespace murmo::platform
