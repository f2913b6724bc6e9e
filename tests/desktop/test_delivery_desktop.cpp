// Delivery into a real second X client: the paste target, a window with one
// text field that reports what it receives. Runs inside the test desktop
// (Xvfb with openbox); without an X server the tests skip, unless
// MURMO_REQUIRE_DESKTOP=1 asks for them to fail.
#include "support/log_capture.h"
#include "desktop/paste_target_client.h"
#include "base/unicode.h"
#include "desktop/clipboard_manager.h"
#include "desktop/window_manager.h"
#include "fakes/fake_desktop.h"
#include "platform/env.h"
#include "support/test_support.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Last: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmo::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LogCapture;
using test::PasteTarget;
using test::pump_for;
using test::pump_until;

const QString kTarget = QStringLiteral(MURMO_PASTE_TARGET);

// Runs `work` on another thread, as the transcription thread would, while
// the main thread keeps serving events.
void run_off_main_thread(const std::function<void()>& work, std::chrono::milliseconds timeout = 10000ms) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished = true;
    });
    const bool ok = pump_until([&] { return finished.load(); }, timeout);
    worker.join();
    EXPECT_TRUE(ok) << "the delivery did not finish";
}

// The clipboard as another X client sees it.
std::string clipboard_seen_by_xclip() {
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        ADD_FAILURE() << "xclip is not installed";
        return {};
    }
    QProcess process;
    process.start(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    pump_until([&] { return process.state() == QProcess::NotRunning; });
    return process.readAllStandardOutput().toStdString();
}

// A key held down through XTest, on a connection of its own; released at
// the latest when the scope ends.
class HeldKey {
public:
    explicit HeldKey(KeySym keysym) : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) return;
        m_code = XKeysymToKeycode(m_display, keysym);
        XTestFakeKeyEvent(m_display, m_code, True, CurrentTime);
        XSync(m_display, False);
    }
    ~HeldKey() {
        release();
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

    void release() {
        std::lock_guard lock(m_mutex);
        if (m_display == nullptr || m_released) return;
        XTestFakeKeyEvent(m_display, m_code, False, CurrentTime);
        XSync(m_display, False);
        m_released = true;
    }

private:
    std::mutex m_mutex;
    Display* m_display;
    KeyCode m_code = 0;
    bool m_released = false;
};

class DeliveryDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            if (platform::get_env("MURMO_REQUIRE_DESKTOP")) FAIL() << "no X server to test against (DISPLAY)";
            GTEST_SKIP() << "needs an X server (run inside scripts/with-desktop)";
        }
    }
};

TEST_F(DeliveryDesktopTest, ActiveWindowIsTheFocusedTarget) {
    PasteTarget target(kTarget, QStringLiteral("active"));
    ASSERT_TRUE(target.ready());
    WindowManager windows;
    // The target hears of its focus before the window manager has published
    // it as the active window; both settle within moments.
    pump_until([&] { return windows.get_active_window() == target.window(); });
    EXPECT_EQ(windows.get_active_window(), target.window());
}

TEST_F(DeliveryDesktopTest, PastesUtf8IntoTheFocusedFieldAndLeavesItOnTheClipboard) {
    PasteTarget target(kTarget, QStringLiteral("utf-8"));
    ASSERT_TRUE(target.ready());
    const std::string text = "Olá, ação — café ü";
    LogCapture logs("desktop.clipboard");
    ClipboardManager clipboard;
    run_off_main_thread([&] { clipboard.paste_to_active_field(text); });

    EXPECT_TRUE(target.wait_for_text(text)) << "received: " << target.text();
    EXPECT_TRUE(logs.contains("INFO Pasted text to active field"));
    EXPECT_EQ(clipboard_seen_by_xclip(), text) << "the transcript stays pasteable";
}

// The window captured at the start of a recording is brought back before the
// paste: whether it is only behind another window or minimised.
TEST_F(DeliveryDesktopTest, RestoresTheCapturedWindowBeforePasting) {
    for (const bool minimise : {false, true}) {
        SCOPED_TRACE(minimise ? "minimised" : "behind another window");
        PasteTarget captured(kTarget, QStringLiteral("captured"));
        ASSERT_TRUE(captured.ready());
        PasteTarget other(kTarget, QStringLiteral("other"));
        ASSERT_TRUE(other.ready());
        ASSERT_TRUE(captured.wait_for([&] { return !captured.active(); }));
        if (minimise) {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("windowminimize"), QString::number(captured.window())});
            ASSERT_TRUE(captured.wait_for([&] { return captured.minimized(); }));
        }

        WindowManager windows;
        ClipboardManager clipboard;
        bool restored = false;
        const std::string text = minimise ? "de volta" : "à frente";
        run_off_main_thread([&] {
            restored = windows.set_foreground_window(captured.window());
            clipboard.paste_to_active_field(text);
        });
        EXPECT_TRUE(restored);
        EXPECT_TRUE(captured.wait_for_text(text)) << "received: " << captured.text();
        EXPECT_FALSE(captured.minimized());
        EXPECT_EQ(windows.get_active_window(), captured.window());
        EXPECT_EQ(other.text(), "");
    }
}

TEST_F(DeliveryDesktopTest, ClosedWindowGivesFalse) {
    PasteTarget target(kTarget, QStringLiteral("closed"));
    ASSERT_TRUE(target.ready());
    const WindowHandle window = target.window();
    target.close();
    WindowManager windows;
    pump_for(100ms);
    bool result = true;
    const auto started = Clock::now();
    run_off_main_thread([&] { result = windows.set_foreground_window(window); });
    EXPECT_FALSE(result);
    EXPECT_LT(Clock::now() - started, 2s);
}

// The transcription thread must never hang on a main thread that is busy:
// the clipboard work times out, no key is pressed, and the abandoned work does
// not overwrite the clipboard when the main thread gets to it.
TEST_F(DeliveryDesktopTest, BusyMainThreadFailsWithinTheBoundAndPressesNoKey) {
    QGuiApplication::clipboard()->setText(QStringLiteral("anterior"));
    auto keys = std::make_shared<test::FakeKeySynthesizer::Log>();
    LogCapture logs("desktop.clipboard");
    ClipboardManager clipboard(std::make_unique<test::FakeKeySynthesizer>(keys), std::make_unique<QtClipboard>(400ms));

    std::atomic<bool> finished{false};
    std::thread worker([&] {
        clipboard.paste_to_active_field("tarde demais");
        finished = true;
    });
    std::this_thread::sleep_for(1500ms);  // the main thread is busy
    EXPECT_TRUE(finished.load()) << "the delivery waited for the busy main thread";
    worker.join();
    pump_for(200ms);

    EXPECT_TRUE(keys->sent().empty());
    EXPECT_TRUE(logs.contains("ERROR Error pasting text: the main thread did not set the clipboard within 400 ms"))
        << testing::PrintToString(logs.lines());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "anterior");
}

TEST_F(DeliveryDesktopTest, OnTheMainThreadTheClipboardIsSetDirectly) {
    ClipboardManager clipboard(std::make_unique<test::FakeKeySynthesizer>(std::make_shared<test::FakeKeySynthesizer::Log>()));
    clipboard.copy_to_clipboard("direto");  // no event is served meanwhile
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "direto");
    EXPECT_EQ(clipboard_seen_by_xclip(), "direto");
}

// Shift of a "ctrl+shift" hotkey still down when the paste is due: waiting
// for its release makes the field get Ctrl+V; pasting at once gives it
// Ctrl+Shift+V, which is no paste.
TEST_F(DeliveryDesktopTest, WaitsForHeldShiftSoTheTargetGetsPlainCtrlV) {
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        PasteTarget target(kTarget, QStringLiteral("modifiers"));
        ASSERT_TRUE(target.ready());
        ClipboardManagerOptions options;
        options.modifier_release_timeout = wait ? 1000ms : 0ms;
        ClipboardManager clipboard(platform::make_key_synthesizer(), nullptr, options);
        const std::string text = "sem shift";

        HeldKey shift(XK_Shift_L);
        std::thread releaser([&] {
            std::this_thread::sleep_for(300ms);
            shift.release();
        });
        run_off_main_thread([&] { clipboard.paste_to_active_field(text); });
        releaser.join();
        if (wait) {
            EXPECT_TRUE(target.wait_for_text(text)) << "received: " << target.text();
        } else {
            EXPECT_FALSE(target.wait_for_text(text, 700ms)) << "Ctrl+Shift+V pasted after all";
        }
    }
}

TEST_F(DeliveryDesktopTest, TypesAccentedTextCharacterByCharacter) {
    PasteTarget target(kTarget, QStringLiteral("typing"));
    ASSERT_TRUE(target.ready());
    const std::string text = "Olá, ação — ü!";
    auto synthesizer = platform::make_key_synthesizer();
    run_off_main_thread([&] {
        for (const char32_t character : base::utf8_to_code_points(text)) synthesizer->type_character(character);
    });
    EXPECT_TRUE(target.wait_for_text(text)) << "received: " << target.text();
}

// A second X server of our own without any window manager: activation falls
// back to raising the window and setting the input focus.
class BareXServer {
public:
    BareXServer() {
        for (int n = 200; n < 260 && m_display.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
            const QString name = QStringLiteral(":%1").arg(n);
            m_server.start(QStringLiteral("Xvfb"), {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                                   QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                                   QStringLiteral("tcp")});
            if (!m_server.waitForStarted(3000)) return;
            const QByteArray bytes = name.toUtf8();
            for (int i = 0; i < 100; ++i) {
                if (Display* display = XOpenDisplay(bytes.constData()); display != nullptr) {
                    XCloseDisplay(display);
                    m_display = name;
                    break;
                }
                if (m_server.state() == QProcess::NotRunning) break;
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~BareXServer() {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    BareXServer(const BareXServer&) = delete;
    BareXServer& operator=(const BareXServer&) = delete;
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

TEST_F(DeliveryDesktopTest, WithoutWindowManagerTheFocusIsSetDirectly) {
    BareXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    PasteTarget first(kTarget, QStringLiteral("first"), environment);
    PasteTarget second(kTarget, QStringLiteral("second"), environment);
    ASSERT_TRUE(first.shown());
    ASSERT_TRUE(second.shown());

    test::ScopedEnv display("DISPLAY", server.display().toStdString());
    WindowManager windows;  // connects on first use, to the bare server
    for (PasteTarget* target : {&first, &second, &first}) {
        bool result = false;
        run_off_main_thread([&] { result = windows.set_foreground_window(target->window()); });
        EXPECT_TRUE(result);
        EXPECT_EQ(windows.get_active_window(), target->window());
        EXPECT_TRUE(target->wait_for([&] { return target->active(); }));
    }
    first.close();
    EXPECT_FALSE(windows.set_foreground_window(first.window()));
}

} // namespace
} // namespace murmo::desktop

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The real clipboard needs the X11 platform, whatever the test
    // environment chose for widget tests.
    std::unique_ptr<QGuiApplication> app;
    if (Display* display = XOpenDisplay(nullptr); display != nullptr) {
        XCloseDisplay(display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
