#include "platform/audio_probing.h"

#include "platform/env.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define MURMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MURMO_ADDRESS_SANITIZER 1
#endif
#endif

namespace murmo::platform {
namespace {

// ALSA reports through this handler instead of writing to standard error.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void prepare_audio_probing() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(MURMO_ADDRESS_SANITIZER)
        // Probing loads ALSA's a52 plugin, which pulls in libavcodec; two of
        // its dependencies allocate in their constructors and ALSA unloads
        // them again, after which LeakSanitizer sees those blocks as leaks of
        // an unknown module. Sanitizer builds keep the two loaded.
        for (const char* name : {"libpixman-1.so.0", "libgomp.so.1"}) ::dlopen(name, RTLD_NOW | RTLD_NODELETE);
#endif
        snd_lib_error_set_handler(&quiet_alsa_errors);
        // PortAudio's JACK probe would otherwise try to start a JACK server.
        set_env("JACK_NO_START_SERVER", "1", false);
    });
}

} // namespace murmo::platform
