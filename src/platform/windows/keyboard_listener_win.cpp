#include "platform/keyboard_listener.h"

#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace murmo::platform {
namespace {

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
        std::lock_guard lock(_mutex);
        if (_thread.joinable()) {
            return true;
        }
        _error.clear();
        _on_press = std::move(on_press);
        _on_release = std::move(on_release);
        std::promise<std::string> started;
        std::future<std::string> result = started.get_future();
        _thread = std::thread([this, &started] { _run(started); });
        const std::string error = result.get();
        if (!error.empty()) {
            _thread.join();
            _error = error;
            _on_press = nullptr;
            _on_release = nullptr;
            return false;
        }
        return true;
    }

    void stop() override {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            return;
        }
        PostThreadMessageW(_thread_id.load(), WM_QUIT, 0, 0);
        _thread.join();
        _on_press = nullptr;
        _on_release = nullptr;
    }

    std::string last_error() const override {
        std::lock_guard lock(_mutex);
        return _error;
    }

    static LRESULT CALLBACK hook_proc(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HC_ACTION && t_listener != nullptr) {
            const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
            t_listener->_deliver(static_cast<UINT>(wparam), info->vkCode);
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

private:
    void _run(std::promise<std::string>& started) {
        // Creates the thread's message queue so that stop() can post to it.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        _thread_id.store(GetCurrentThreadId());
        t_listener = this;
        _folder.clear();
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

    void _deliver(UINT message, DWORD vk) {
        // The system removes a hook that keeps it waiting, and an exception
        // must not unwind through its frames.
        try {
            if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
                const Key key = _folder.press(vk, key_for_vk(vk));
                if (_on_press) _on_press(key);
            } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
                if (const auto key = _folder.release(vk); key && _on_release) {
                    _on_release(*key);
                }
            }
        } catch (...) {
        }
    }

    mutable std::mutex _mutex;  // start, stop and the error text
    std::string _error;
    std::atomic<DWORD> _thread_id{0};
    KeyStateFolder _folder;  // hook thread only
    KeyCallback _on_press;
    KeyCallback _on_release;
    std::thread _thread;
};

} // namespace

std::unique_ptr<KeyboardListener> make_keyboard_listener() {
    return std::make_unique<WinKeyboardListener>();
}

} // namespace murmo::platform
