#include "platform/keyboard_listener.h"

#include "base/logging.h"

#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace murmo::platform {
namespace {

constexpr auto log = &base::component_logger<"platform.keyboard">;

Key key_for_vk(DWORD vk) {
    switch (vk) {
    case VK_LCONTROL: return KeyName::ctrl_l;
    case VK_RCONTROL: return KeyName::ctrl_r;
    case VK_CONTROL: return KeyName::ctrl;
    case VK_LSHIFT: return KeyName::shift_l;
    case VK_RSHIFT: return KeyName::shift_r;
    case VK_SHIFT: return KeyName::shift;
    case VK_LMENU: return KeyName::alt_l;
    case VK_RMENU: return KeyName::alt_r;
    case VK_MENU: return KeyName::alt;
    case VK_LWIN: return KeyName::cmd_l;
    case VK_RWIN: return KeyName::cmd_r;
    case VK_SPACE: return KeyName::space;
    case VK_RETURN: return KeyName::enter;
    case VK_TAB: return KeyName::tab;
    case VK_ESCAPE: return KeyName::esc;
    default: break;
    }
    // The character the key types without modifiers; dead keys carry the top
    // bit, which is not part of the character.
    const UINT mapped = MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFFFFFFU;
    if (mapped != 0 && mapped < 0xD800) {
        return Key::of_char(static_cast<char32_t>(mapped));
    }
    return Key::of_code(static_cast<std::uint32_t>(vk));
}

class WinKeyboardListener;

// The low-level hook procedure gets no context pointer; it always runs on the
// thread that installed the hook, so that thread's listener is found here.
thread_local WinKeyboardListener* t_listener = nullptr;

// A WH_KEYBOARD_LL hook on a thread with its own message loop. The hook only
// observes: every event is passed on with CallNextHookEx.
class WinKeyboardListener final : public KeyboardListener {
public:
    ~WinKeyboardListener() override { stop(); }

    bool start(KeyCallback on_press, KeyCallback on_release) override {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable()) {
            return true;
        }
        m_error.clear();
        m_on_press = std::move(on_press);
        m_on_release = std::move(on_release);
        std::promise<std::string> started;
        std::future<std::string> result = started.get_future();
        m_thread = std::thread([this, &started] { run(started); });
        const std::string error = result.get();
        if (!error.empty()) {
            m_thread.join();
            m_error = error;
            m_on_press = nullptr;
            m_on_release = nullptr;
            return false;
        }
        return true;
    }

    void stop() override {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        PostThreadMessageW(m_thread_id.load(), WM_QUIT, 0, 0);
        m_thread.join();
        m_on_press = nullptr;
        m_on_release = nullptr;
    }

    std::string last_error() const override {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

    static LRESULT CALLBACK hook_proc(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HC_ACTION && t_listener != nullptr) {
            const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
            t_listener->deliver(static_cast<UINT>(wparam), info->vkCode);
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

private:
    void run(std::promise<std::string>& started) {
        // Creates the thread's message queue so that stop() can post to it.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        m_thread_id.store(GetCurrentThreadId());
        t_listener = this;
        m_folder.clear();
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &WinKeyboardListener::hook_proc, GetModuleHandleW(nullptr), 0);
        if (hook == nullptr) {
            t_listener = nullptr;
            started.set_value("SetWindowsHookExW(WH_KEYBOARD_LL) failed with error " +
                              std::to_string(GetLastError()));
            return;
        }
        started.set_value({});
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnhookWindowsHookEx(hook);
        t_listener = nullptr;
    }

    void deliver(UINT message, DWORD vk) {
        // The system removes a hook that keeps it waiting, and an exception
        // must not unwind through its frames.
        try {
            if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
                const Key key = m_folder.press(vk, key_for_vk(vk));
                if (m_on_press) m_on_press(key);
            } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
                if (const auto key = m_folder.release(vk); key && m_on_release) {
                    m_on_release(*key);
                }
            }
        } catch (...) {
            // The listener goes on with the next event.
            log()->error("A key event was not handled: {}", base::current_exception_text());
        }
    }

    mutable std::mutex m_mutex;  // start, stop and the error text
    std::string m_error;
    std::atomic<DWORD> m_thread_id{0};
    KeyStateFolder m_folder;  // hook thread only
    KeyCallback m_on_press;
    KeyCallback m_on_release;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<KeyboardListener> make_keyboard_listener() {
    return std::make_unique<WinKeyboardListener>();
}

} // namespace murmo::platform
