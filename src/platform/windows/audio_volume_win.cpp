// Volumes through Windows Core Audio: the audio sessions of the default
// speaker endpoint (each with its owning process and an ISimpleAudioVolume),
// the endpoint's master volume (IAudioEndpointVolume), and the legacy
// waveform volume of device 0 when the endpoint cannot be used.
#include "platform/audio_volume.h"

// The Core Audio headers pull in mmreg.h, which needs the GDI bitmap types
// that the project-wide NOGDI leaves out.
#ifdef NOGDI
#undef NOGDI
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <audiopolicy.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace murmo::platform {
namespace {

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
constexpr CLSID kMMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Owns one reference to a COM interface.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // The source is nulled, so its destructor does not release the reference a second time.
    Com(Com&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    Com& operator=(Com&& other) noexcept {
        // Without this test a self-move would release the interface and leave the object empty.
        if (this != &other) {
            reset();
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out parameters: a COM call overwrites the pointer without releasing it, so the reference
    // held until now is dropped first.
    T** put() {
        reset();
        return &m_ptr;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (m_ptr != nullptr) {
            m_ptr->Release();
            m_ptr = nullptr;
        }
    }

private:
    T* m_ptr = nullptr;
};

// E_FAIL from GetCount, for example, ends in "failed (0x80004005)", the form in which HRESULTs are
// usually looked up.
std::string hresult_text(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " failed (" + code + ")";
}

// FAILED tests only the sign bit, so success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(hresult_text(what, hr));
}

// With a length of -1 the API counts the terminator too: L"abc" gives size 4, the buffer gets 4
// bytes, and the last one is cut off again to leave "abc". Null, empty or unconvertible text gives
// an empty string.
std::string narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// Brings a level into the range 0 to 1 that Core Audio accepts: -0.2 becomes 0, 1.7 becomes 1.
float clamp_unit(double value) {
    // Written as a negated comparison because every comparison with NaN is false; a plain value <
    // 0.0 would let NaN through.
    if (!(value >= 0.0)) return 0.0f;  // also NaN
    return static_cast<float>(std::min(value, 1.0));
}

// Keeps the plain description of a session together with the interface that changes its volume, so
// set_session_volume can act on the very session whose key it compared.
struct LiveSession {
    AudioSession session;
    Com<ISimpleAudioVolume> volume;
};

// Works in one of three states fixed by the constructor: with device and endpoint everything goes
// through Core Audio; with a device only, sessions still work and the master volume uses waveOut;
// with neither, session calls throw and the master volume still uses waveOut.
class WinAudioVolumeApi final : public AudioVolumeApi {
public:
    WinAudioVolumeApi() {
        // The caller's thread may have COM already (Qt's main thread does, as
        // a single-threaded apartment); that is fine as long as COM is there.
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE, meaning COM was already set up on this thread in the same mode, is a success
        // too and needs its own CoUninitialize. RPC_E_CHANGED_MODE is a failure that took no
        // reference, so nothing may be undone for it.
        m_com_initialised = SUCCEEDED(init);
        Com<IMMDeviceEnumerator> enumerator;
        if (FAILED(::CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      enumerator.put_void()))) {
            // Failures here do not throw; they leave m_device and m_endpoint empty, which the
            // methods check later.
            return;
        }
        // The default speaker is looked up once. The object stays with this device even if the
        // user picks another default afterwards.
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, m_device.put()))) return;
        if (FAILED(m_device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, m_endpoint.put_void()))) {
            m_endpoint.reset();
        }
    }

    ~WinAudioVolumeApi() override {
        // Members are destroyed only after this body has run, so both interfaces are released by
        // hand here, before CoUninitialize may shut COM down. COM counts initialisation per
        // thread, so the object has to be destroyed on the thread that made it.
        m_endpoint.reset();
        m_device.reset();
        if (m_com_initialised) ::CoUninitialize();
    }

    WinAudioVolumeApi(const WinAudioVolumeApi&) = delete;
    WinAudioVolumeApi& operator=(const WinAudioVolumeApi&) = delete;

    // An endpoint is obtained only from a device, so true also means that live_sessions has its
    // m_device.
    bool session_api_ready() const override { return static_cast<bool>(m_endpoint); }
    std::uint32_t own_process_id() const override { return ::GetCurrentProcessId(); }

    std::vector<AudioSession> list_sessions() override {
        std::vector<AudioSession> out;
        // Only the plain data leaves this method; the COM interfaces are released with the
        // temporary list.
        for (auto& live : live_sessions()) out.push_back(std::move(live.session));
        return out;
    }

    // Sessions are enumerated afresh and matched by key, because an AudioSession holds no
    // interface. A session has one level here, so only the first entry of volume is used.
    void set_session_volume(const AudioSession& session, const ChannelVolumes& volume) override {
        if (volume.empty()) throw std::runtime_error("no volume given");
        for (auto& live : live_sessions()) {
            if (live.session.key == session.key) {
                check(live.volume->SetMasterVolume(clamp_unit(volume.front()), nullptr),
                      "ISimpleAudioVolume::SetMasterVolume");
                return;
            }
        }
        throw std::runtime_error("the audio session has ended");
    }

    // Tries the endpoint first and waveOut second. The endpoint's error is kept in reasons, so
    // when both fail the exception names both causes; when waveOut succeeds, it is dropped.
    MasterVolume get_master_volume() override {
        std::string reasons;
        if (m_endpoint) {
            float level = 0.0f;
            const HRESULT hr = m_endpoint->GetMasterVolumeLevelScalar(&level);
            if (SUCCEEDED(hr)) return MasterVolume{"", {static_cast<double>(level)}};
            reasons = hresult_text("GetMasterVolumeLevelScalar", hr) + "; ";
        }
        DWORD word = 0;
        const MMRESULT result = ::waveOutGetVolume(static_cast<HWAVEOUT>(nullptr), &word);
        if (result == MMSYSERR_NOERROR) return MasterVolume{"", {unpack_wave_out_volume(word)}};
        throw std::runtime_error(reasons + "waveOutGetVolume failed (" + std::to_string(result) + ")");
    }

    void set_master_volume(const MasterVolume& master) override {
        if (master.volume.empty()) throw std::runtime_error("no volume given");
        // Clamped once, before the paths part, so the endpoint and pack_wave_out_volume get the
        // same value between 0 and 1.
        const float value = clamp_unit(master.volume.front());
        std::string reasons;
        if (m_endpoint) {
            const HRESULT hr = m_endpoint->SetMasterVolumeLevelScalar(value, nullptr);
            if (SUCCEEDED(hr)) return;
            reasons = hresult_text("SetMasterVolumeLevelScalar", hr) + "; ";
        }
        const MMRESULT result =
            ::waveOutSetVolume(static_cast<HWAVEOUT>(nullptr), static_cast<DWORD>(pack_wave_out_volume(value)));
        if (result != MMSYSERR_NOERROR) {
            throw std::runtime_error(reasons + "waveOutSetVolume failed (" + std::to_string(result) + ")");
        }
    }

private:
    // Builds the list anew on each call. A failed step throws and discards the whole list, except
    // for the process id and the identifier, which have substitutes.
    std::vector<LiveSession> live_sessions() {
        if (!m_device) throw std::runtime_error("no speaker endpoint");
        Com<IAudioSessionManager2> manager;
        check(m_device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()),
              "IMMDevice::Activate(IAudioSessionManager2)");
        Com<IAudioSessionEnumerator> sessions;
        check(manager->GetSessionEnumerator(sessions.put()), "GetSessionEnumerator");
        int count = 0;
        check(sessions->GetCount(&count), "IAudioSessionEnumerator::GetCount");
        std::vector<LiveSession> out;
        for (int i = 0; i < count; ++i) {
            Com<IAudioSessionControl> control;
            check(sessions->GetSession(i, control.put()), "IAudioSessionEnumerator::GetSession");
            Com<IAudioSessionControl2> control2;
            check(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void()),
                  "QueryInterface(IAudioSessionControl2)");
            LiveSession live;
            DWORD pid = 0;
            // A session shared by several processes has no single owner.
            const HRESULT pid_result = control2->GetProcessId(&pid);
            // The shared case is reported with a success code other than S_OK, so SUCCEEDED would
            // not do here. Process id 0 stands for no single owner.
            live.session.process_id = (pid_result == S_OK) ? pid : 0;
            LPWSTR instance = nullptr;
            // The instance identifier tells apart several sessions of one program. Its string is
            // allocated by COM and has to be freed by the caller.
            if (SUCCEEDED(control2->GetSessionInstanceIdentifier(&instance)) && instance != nullptr) {
                live.session.key = narrow(instance);
                ::CoTaskMemFree(instance);
            }
            // The substitute is the position in the enumeration, "session-2" for the third entry,
            // so it finds the same session again only while the order is unchanged.
            if (live.session.key.empty()) live.session.key = "session-" + std::to_string(i);
            check(control->QueryInterface(__uuidof(ISimpleAudioVolume), live.volume.put_void()),
                  "QueryInterface(ISimpleAudioVolume)");
            float level = 0.0f;
            check(live.volume->GetMasterVolume(&level), "ISimpleAudioVolume::GetMasterVolume");
            live.session.volume = {static_cast<double>(level)};
            // Has to be a move: Com cannot be copied, so neither can LiveSession.
            out.push_back(std::move(live));
        }
        return out;
    }

    bool m_com_initialised = false;
    Com<IMMDevice> m_device;
    Com<IAudioEndpointVolume> m_endpoint;
};

} // namespace

// The options are not used on Windows.
std::unique_ptr<AudioVolumeApi> make_audio_volume_api(const AudioVolumeOptions&) {
    return std::make_unique<WinAudioVolumeApi>();
}

} // namespace murmo::platform
