// Delivery and the global keyboard on Windows, as Wine provides them: a
// plain Win32 window with an edit control, activated through the window
// system, pasted into with the clipboard and a synthetic Ctrl+V, and the
// low-level keyboard hook seeing the keys SendInput injects.
#include "desktop/window_manager.h"
#include "platform/key_synthesizer.h"
#include "platform/keyboard_listener.h"
#include "platform/window_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo {
namespace {

using namespace std::chrono_literals;
using platform::Key;
using platform::KeyName;
using platform::KeyStroke;
using platform::SynthKey;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A top-level window holding one multi-line edit control, with its own
// thread and message loop, as another application would have.
class EditWindow {
public:
    explicit EditWindow(const wchar_t* title) {
        std::promise<void> ready;
        auto made = ready.get_future();
        m_thread = std::thread([this, title, &ready] {
            m_frame = ::CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420, 240,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
            m_edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 10, 10,
                                       380, 180, m_frame, nullptr, ::GetModuleHandleW(nullptr), nullptr);
            m_thread_id = ::GetCurrentThreadId();
            ready.set_value();
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            ::DestroyWindow(m_frame);
        });
        made.wait();
    }
    ~EditWindow() {
        ::PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    EditWindow(const EditWindow&) = delete;
    EditWindow& operator=(const EditWindow&) = delete;

    HWND frame() const { return m_frame; }
    platform::NativeWindow native() const {
        return static_cast<platform::NativeWindow>(reinterpret_cast<std::uintptr_t>(m_frame));
    }
    std::wstring text() const {
        wchar_t buffer[1024] = {};
        ::SendMessageW(m_edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    HWND edit() const { return m_edit; }

private:
    std::thread m_thread;
    HWND m_frame = nullptr;
    HWND m_edit = nullptr;
    DWORD m_thread_id = 0;
};

void set_clipboard(const std::wstring& text) {
    ASSERT_TRUE(eventually([] { return ::OpenClipboard(nullptr) != 0; }));
    ::EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
    ::GlobalUnlock(memory);
    ASSERT_NE(::SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    ::CloseClipboard();
}

// Focus within a window belongs to its thread; the edit control takes it on
// its own thread through a posted message.
void focus_edit_of(const EditWindow& window) {
    ::PostMessageW(window.edit(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::PostMessageW(window.edit(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

class WindowsDesktopTest : public ::testing::Test {
protected:
    // The window manager focuses a window it has just mapped, some time
    // after it was created; waits until the focus has stopped moving, so
    // that activation is not undone by that late focus.
    void wait_for_settled_focus() {
        auto last = m_windows->active_window();
        auto stable_since = std::chrono::steady_clock::now();
        const auto deadline = stable_since + 3000ms;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            const auto now_active = m_windows->active_window();
            if (now_active != last) {
                last = now_active;
                stable_since = std::chrono::steady_clock::now();
            } else if (last != 0 && std::chrono::steady_clock::now() - stable_since >= 300ms) {
                return;
            }
        }
    }

    std::unique_ptr<platform::WindowSystem> m_windows = platform::make_window_system();
    std::unique_ptr<platform::KeySynthesizer> m_keys = platform::make_key_synthesizer();
};

TEST_F(WindowsDesktopTest, ActivatesTheWindowThatHadTheFocusAgain) {
    EditWindow first(L"MURMO first");
    EditWindow second(L"MURMO second");
    desktop::WindowManager manager;
    wait_for_settled_focus();

    EXPECT_EQ(m_windows->activate_window(first.native()), platform::Activation::activated);
    ASSERT_TRUE(eventually([&] { return m_windows->active_window() == first.native(); }));
    EXPECT_EQ(manager.get_active_window(), first.native());

    EXPECT_TRUE(manager.set_foreground_window(second.native()));
    EXPECT_TRUE(eventually([&] { return m_windows->active_window() == second.native(); }));

    // (Restoring a minimised window is left out: under Wine the X11 driver
    // and the window manager sometimes minimise it again right away.)
    EXPECT_TRUE(manager.set_foreground_window(first.native()));
    EXPECT_TRUE(eventually([&] { return m_windows->active_window() == first.native(); }));

    EXPECT_EQ(m_windows->activate_window(0), platform::Activation::no_window);
    const platform::NativeWindow gone = [] {
        EditWindow brief(L"MURMO brief");
        return brief.native();
    }();
    EXPECT_EQ(m_windows->activate_window(gone), platform::Activation::no_window);
    EXPECT_FALSE(manager.set_foreground_window(gone));
}

TEST_F(WindowsDesktopTest, PastesTheClipboardIntoTheActiveEditWithCtrlV) {
    EditWindow window(L"MURMO paste target");
    wait_for_settled_focus();
    ASSERT_EQ(m_windows->activate_window(window.native()), platform::Activation::activated);
    ASSERT_TRUE(eventually([&] { return m_windows->active_window() == window.native(); }));
    focus_edit_of(window);
    std::this_thread::sleep_for(100ms);

    set_clipboard(L"Olá, ditado colado — ação 🎤");
    m_keys->send_keys({{SynthKey::control, true}, {SynthKey::v, true}, {SynthKey::v, false}, {SynthKey::control, false}});
    EXPECT_TRUE(eventually([&] { return window.text() == L"Olá, ditado colado — ação 🎤"; }))
        << "edit holds " << window.text().size() << " characters";

    // Characters typed one by one, outside the keyboard layout too.
    for (const char32_t c : std::u32string(U" çã\n€"))  m_keys->type_character(c);
    EXPECT_TRUE(eventually([&] { return window.text() == L"Olá, ditado colado — ação 🎤 çã\r\n€"; }));
}

TEST_F(WindowsDesktopTest, HeldModifiersFollowTheInjectedKeys) {
    EditWindow window(L"MURMO modifiers");
    wait_for_settled_focus();
    ASSERT_EQ(m_windows->activate_window(window.native()), platform::Activation::activated);
    m_keys->send_keys({{SynthKey::control, true}});
    EXPECT_TRUE(eventually([&] { return (m_keys->held_modifiers() & platform::modifier::control) != 0; }));
    m_keys->send_keys({{SynthKey::control, false}});
    EXPECT_TRUE(eventually([&] { return m_keys->held_modifiers() == platform::modifier::none; }));
}

TEST_F(WindowsDesktopTest, TheLowLevelHookSeesKeysInjectedWithSendInput) {
    EditWindow window(L"MURMO hook");
    wait_for_settled_focus();
    ASSERT_EQ(m_windows->activate_window(window.native()), platform::Activation::activated);
    ASSERT_TRUE(eventually([&] { return m_windows->active_window() == window.native(); }));
    focus_edit_of(window);
    std::this_thread::sleep_for(100ms);
    set_clipboard(L"passou pelo gancho");

    std::mutex mutex;
    std::vector<std::pair<bool, Key>> events;
    auto listener = platform::make_keyboard_listener();
    ASSERT_TRUE(listener->start(
        [&](const Key& key) {
            std::lock_guard lock(mutex);
            events.emplace_back(true, key);
        },
        [&](const Key& key) {
            std::lock_guard lock(mutex);
            events.emplace_back(false, key);
        }))
        << listener->last_error();

    m_keys->send_keys({{SynthKey::control, true}, {SynthKey::v, true}, {SynthKey::v, false}, {SynthKey::control, false}});
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return events.size() >= 4;
    };
    EXPECT_TRUE(eventually(seen));
    listener->stop();

    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 4u);
    const auto is_ctrl = [](const Key& key) {
        return key.name == KeyName::ctrl || key.name == KeyName::ctrl_l || key.name == KeyName::ctrl_r;
    };
    EXPECT_TRUE(events[0].first && is_ctrl(events[0].second)) << events[0].second.describe();
    EXPECT_TRUE(events[1].first && events[1].second == Key::of_char(U'v')) << events[1].second.describe();
    EXPECT_TRUE(!events[2].first && events[2].second == Key::of_char(U'v')) << events[2].second.describe();
    EXPECT_TRUE(!events[3].first && is_ctrl(events[3].second)) << events[3].second.describe();
    // The hook swallowed nothing: the window got the Ctrl+V and pasted.
    EXPECT_TRUE(eventually([&] { return window.text() == L"passou pelo gancho"; }));
    EXPECT_EQ(m_keys->held_modifiers(), platform::modifier::none);
}

} // namespace
} // namespace murmo
