// Text delivery and launch at sign-in against fakes and a temporary folder.
#include "support/log_capture.h"
#include "desktop/clipboard_manager.h"
#include "desktop/startup.h"
#include "desktop/window_manager.h"
#include "fakes/fake_desktop.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace murmo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SynthKey;
using platform::KeyStroke;
using test::FakeClipboard;
using test::FakeKeySynthesizer;
using test::FakeWindowSystem;
using test::LogCapture;
using test::ScopedEnv;
using test::TempDir;

// True is a press and false a release. V goes down and up while Ctrl is held, and Ctrl is let go
// last, so no modifier stays down after a paste.
const std::vector<KeyStroke> kCtrlV = {{SynthKey::control, true}, {SynthKey::v, true}, {SynthKey::v, false}, {SynthKey::control, false}};

// The manager takes ownership of the two fakes, but their logs are shared, so a test can read what
// was sent or switch on a failure after construction. The logs are declared before the manager
// because its initialiser passes them on.
struct Delivery {
    std::shared_ptr<FakeKeySynthesizer::Log> keys = std::make_shared<FakeKeySynthesizer::Log>();
    std::shared_ptr<FakeClipboard::Log> clipboard = std::make_shared<FakeClipboard::Log>();
    ClipboardManager manager;

    explicit Delivery(ClipboardManagerOptions options = {})
        : manager(std::make_unique<FakeKeySynthesizer>(keys), std::make_unique<FakeClipboard>(clipboard), options) {}
};

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ClipboardManagerTest, PasteSetsClipboardThenPressesCtrlV) {
    LogCapture logs("desktop.clipboard");
    Delivery d;
    // The part before the repeated letter has 19 characters, so a preview of 50 has room for 31 of
    // the 60 that follow. Counting bytes would give a shorter preview, as several of these letters
    // take two or three bytes.
    const std::string text = "Olá, ação — café ü " + repeat("ç", 60);
    const auto started = std::chrono::steady_clock::now();
    d.manager.paste_to_active_field(text);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms) << "the target needs a moment to see the clipboard";

    EXPECT_EQ(d.clipboard->texts, std::vector<std::string>{text});
    EXPECT_EQ(d.keys->sent(), kCtrlV);
    EXPECT_TRUE(logs.contains("INFO Pasted text to active field"));
    // The preview is cut at 50 characters, never inside a multi-byte one.
    EXPECT_TRUE(logs.contains("DEBUG Paste preview: Olá, ação — café ü " + repeat("ç", 31) + "..."))
        << testing::PrintToString(logs.lines());
}

TEST(ClipboardManagerTest, FailuresAreLoggedAndNoKeyFollowsAClipboardFailure) {
    struct Case {
        const char* name;
        bool clipboard_fails;
        bool keys_fail;
        const char* error;
        std::size_t strokes;
    };
    // A clipboard failure must stop the paste, as Ctrl+V would then insert whatever the clipboard
    // held before. Refused keys leave no recorded strokes either, so both cases expect 0.
    const Case cases[] = {
        {"clipboard busy", true, false, "ERROR Error pasting text: clipboard is busy", 0},
        {"keys refused", false, true, "ERROR Error pasting text: key synthesis refused", 0},
    };
    for (const Case& c : cases) {
        LogCapture logs("desktop.clipboard");
        Delivery d;
        d.clipboard->fail = c.clipboard_fails;
        d.keys->fail = c.keys_fail;
        // Errors thrown by the fakes end up as a log line; the caller of a paste gets no exception
        // and no success line.
        EXPECT_NO_THROW(d.manager.paste_to_active_field("texto"));
        EXPECT_EQ(d.keys->sent().size(), c.strokes) << c.name;
        EXPECT_TRUE(logs.contains(c.error)) << c.name << ": " << testing::PrintToString(logs.lines());
        EXPECT_FALSE(logs.contains("INFO Pasted text to active field")) << c.name;
    }

    // Copying has its own error text, so it is checked apart from the paste cases.
    LogCapture logs("desktop.clipboard");
    Delivery d;
    d.clipboard->fail = true;
    EXPECT_NO_THROW(d.manager.copy_to_clipboard("texto"));
    EXPECT_TRUE(logs.contains("ERROR Error copying to clipboard: clipboard is busy"));
    EXPECT_FALSE(logs.contains("INFO Copied to clipboard"));
}

TEST(ClipboardManagerTest, CopyLogsWithPreview) {
    LogCapture logs("desktop.clipboard");
    Delivery d;
    d.manager.copy_to_clipboard("só copiar");
    EXPECT_EQ(d.clipboard->texts, std::vector<std::string>{"só copiar"});
    EXPECT_TRUE(d.keys->sent().empty());
    EXPECT_TRUE(logs.contains("INFO Copied to clipboard"));
    // The dots are part of the preview even when nothing was cut, as with these 9 characters.
    EXPECT_TRUE(logs.contains("DEBUG Clipboard preview: só copiar..."));
}

// A user still holding Shift of a "ctrl+shift" hotkey would turn the paste
// into Ctrl+Shift+V; Ctrl alone is harmless.
TEST(ClipboardManagerTest, WaitsForHeldModifiersOtherThanCtrl) {
    struct Case {
        const char* name;
        platform::Modifiers held;
        std::chrono::milliseconds release_after;  // 0: kept down
        bool expect_wait;
        bool expect_warning;
    };
    // Ctrl is part of the paste anyway and causes no wait. In the last case Shift is never
    // released, so the manager waits its full time, logs a warning and pastes all the same.
    const Case cases[] = {
        {"nothing held", platform::modifier::none, 0ms, false, false},
        {"ctrl held", platform::modifier::control, 0ms, false, false},
        {"shift released", platform::modifier::shift, 200ms, true, false},
        {"alt+super released", platform::modifier::alt | platform::modifier::super, 200ms, true, false},
        {"shift stuck", platform::modifier::shift | platform::modifier::control, 0ms, true, true},
    };
    for (const Case& c : cases) {
        LogCapture logs("desktop.clipboard");
        ClipboardManagerOptions options;
        // Lies above the 200 ms after which the keys are released and above the 350 ms allowed
        // without a wait, so the three outcomes can be told apart by time.
        options.modifier_release_timeout = 400ms;
        Delivery d(options);
        d.keys->hold(c.held);
        std::thread releaser;
        if (c.release_after > 0ms) {
            // The release has to come from a second thread, because the paste blocks this one
            // while it waits for the keys.
            releaser = std::thread([&] {
                std::this_thread::sleep_for(c.release_after);
                d.keys->hold(platform::modifier::none);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        d.manager.paste_to_active_field("texto");
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Joined before the checks and before the objects it refers to go away; destroying a
        // std::thread that is still joinable would end the program.
        if (releaser.joinable()) releaser.join();

        EXPECT_EQ(d.keys->sent(), kCtrlV) << c.name;
        if (c.expect_wait) {
            // A released key must have held the paste back for at least 200 ms, a stuck one for
            // the whole 400 ms.
            EXPECT_GE(elapsed, c.release_after > 0ms ? c.release_after : options.modifier_release_timeout) << c.name;
        } else {
            EXPECT_LT(elapsed, 350ms) << c.name;
        }
        EXPECT_LT(elapsed, 5s) << c.name;
        EXPECT_EQ(logs.contains("WARNING Modifier keys still held; pasting anyway"), c.expect_warning) << c.name;
    }
}

TEST(WindowManagerTest, ActivationResults) {
    struct Case {
        const char* name;
        WindowHandle window;
        bool expected;
        bool system_called;
    };
    // Handle 0 is turned away before the window system is asked. An unknown handle such as 0x99 is
    // passed on, and the failure comes from there.
    const Case cases[] = {
        {"no handle", 0, false, false},
        {"closed window", 0x99, false, true},
        {"normal window", 0x10, true, true},
        {"minimised window", 0x20, true, true},
        {"window that refuses", 0x30, false, true},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<FakeWindowSystem::Log>();
        log->windows = {0x10, 0x20, 0x30};
        log->minimised = {0x20};
        log->refusing = {0x30};
        // Starts with a window that is in none of the cases, so finding the requested one active
        // afterwards proves that the call changed it.
        log->active = 0x40;
        WindowManager manager(std::make_unique<FakeWindowSystem>(log));
        EXPECT_EQ(manager.set_foreground_window(c.window), c.expected) << c.name;
        // One attempt is made even when it fails; a refusing window is not tried again.
        EXPECT_EQ(log->activations.size(), c.system_called ? 1u : 0u) << c.name;
        if (c.expected) {
            EXPECT_EQ(manager.get_active_window(), c.window) << c.name;
        }
    }

    // Activation alone could leave a minimised window out of sight, so the log must also show that
    // it was restored, exactly once.
    auto log = std::make_shared<FakeWindowSystem::Log>();
    log->windows = {0x20};
    log->minimised = {0x20};
    WindowManager manager(std::make_unique<FakeWindowSystem>(log));
    EXPECT_TRUE(manager.set_foreground_window(0x20));
    EXPECT_EQ(log->restored, std::vector<platform::NativeWindow>{0x20});
}

TEST(WindowManagerTest, SystemFailuresGiveNoWindowAndFalse) {
    auto log = std::make_shared<FakeWindowSystem::Log>();
    // Every failure of the window system is absorbed by the manager: reading gives 0 and
    // activating gives false, so callers need no exception handling.
    log->fail = true;
    LogCapture logs("desktop.window");
    WindowManager manager(std::make_unique<FakeWindowSystem>(log));
    EXPECT_EQ(manager.get_active_window(), 0u);
    EXPECT_FALSE(manager.set_foreground_window(0x10));
    EXPECT_TRUE(logs.any_starts_with("WARNING Could not read the active window"));

    WindowManager null_manager(std::make_unique<platform::NullWindowSystem>());
    EXPECT_EQ(null_manager.get_active_window(), 0u);
}

// --- launch at sign-in --------------------------------------------------------

fs::path startup_folder(const TempDir& appdata) {
    // The tests point APPDATA at a temporary folder, so this path lies inside it and the user's
    // real startup folder is not touched.
    return appdata.path() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

// The program quoted whole, started at sign-in to stay in the tray.
std::string batch_for(const fs::path& program) {
    // The start command takes its first quoted argument as a window title. The empty pair of
    // quotes fills that place; without it the quoted program path would be read as the title and
    // nothing would be started.
    return "@echo off\r\nstart \"\" \"" + program.string() + "\" --autostart\r\n";
}

TEST(WindowsStartupTest, ExeInAnyCaseIsStartedByAbsolutePathInCrlfWithoutBom) {
    TempDir tmp;
    ScopedEnv appdata("APPDATA", tmp.path().string());
    // Combines a folder name with a space and an upper-case extension, which must still be
    // recognised as an executable.
    const fs::path exe = tmp / "Program Files" / "MURMO" / "MURMO.EXE";
    // Nothing runs this file. It is written because a path to a missing program is not accepted as
    // a target.
    test::write_file(exe, "MZ");
    LogCapture logs("desktop.startup");
    WindowsStartupFolder startup;
    EXPECT_FALSE(startup.is_startup_enabled());

    // The root folder given here does not exist, so the started path can only come from the
    // executable.
    startup.enable_startup(tmp / "elsewhere", exe);
    const fs::path file = startup_folder(tmp) / "MURMO-startup.bat";
    EXPECT_EQ(WindowsStartupFolder::startup_file(), file);
    EXPECT_EQ(test::read_file(file), batch_for(exe)) << "a path with spaces is quoted whole";
    EXPECT_TRUE(startup.is_startup_enabled());
    EXPECT_TRUE(logs.contains("INFO Startup enabled: " + file.string()));
    // No temporary file may remain, since Windows opens whatever lies in the Startup folder at
    // sign-in.
    EXPECT_FALSE(fs::exists(startup_folder(tmp) / "MURMO-startup.tmp"));

    // Started from a new install path: the file follows.
    const fs::path moved = tmp / "New Place" / "murmo.Exe";
    test::write_file(moved, "MZ");
    startup.enable_startup(tmp / "elsewhere", moved);
    EXPECT_EQ(test::read_file(file), batch_for(moved));

    // cmd would expand %...% inside the path.
    const fs::path percent = tmp / "100%" / "murmo.exe";
    test::write_file(percent, "MZ");
    startup.enable_startup(tmp.path(), percent);
    EXPECT_EQ(test::read_file(file),
              "@echo off\r\nstart \"\" \"" + (tmp / "100%%" / "murmo.exe").string() + "\" --autostart\r\n");

    // A file an older version wrote, without the argument, is rewritten.
    test::write_file(file, "@echo off\r\nstart \"\" \"" + exe.string() + "\"\r\n");
    startup.enable_startup(tmp / "elsewhere", exe);
    EXPECT_EQ(test::read_file(file), batch_for(exe));
}

TEST(WindowsStartupTest, DevelopmentRunsStartTheLauncherOrFail) {
    struct Case {
        const char* name;
        std::vector<std::string> files_in_root;
        const char* executable;  // relative to the temporary folder, or none
        const char* expected;    // started file in the root, or none: failure
    };
    // An executable without the .exe ending is passed over, and so is one that does not exist. The
    // root folder is searched instead, where run_murmo.bat comes before murmo.exe; with neither
    // there, enabling fails.
    const Case cases[] = {
        {"launcher", {"run_murmo.bat", "murmo.exe"}, "build/murmo", "run_murmo.bat"},
        {"entry point", {"murmo.exe"}, nullptr, "murmo.exe"},
        {"missing executable", {"run_murmo.bat"}, "gone/murmo.exe", "run_murmo.bat"},
        {"nothing to start", {}, "build/murmo", nullptr},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        ScopedEnv appdata("APPDATA", (tmp / "appdata").string());
        const fs::path root = tmp / "repo";
        fs::create_directories(root);
        for (const auto& name : c.files_in_root) test::write_file(root / name, "x");
        // Written for every case, so "build/murmo" is rejected for its name and not because it is
        // missing.
        test::write_file(tmp / "build" / "murmo", "ELF");
        std::optional<fs::path> exe;
        if (c.executable) exe = tmp / c.executable;

        LogCapture logs("desktop.startup");
        WindowsStartupFolder startup;
        if (c.expected) {
            startup.enable_startup(root, exe);
            EXPECT_EQ(test::read_file(*WindowsStartupFolder::startup_file()), batch_for(root / c.expected)) << c.name;
        } else {
            // A failure is both logged and thrown, and startup stays disabled. ADD_FAILURE covers
            // the case where nothing is thrown, and the remaining cases still run.
            try {
                startup.enable_startup(root, exe);
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "startup target not found");
            }
            EXPECT_TRUE(logs.contains("ERROR Failed to enable startup: startup target not found"));
            EXPECT_FALSE(startup.is_startup_enabled());
        }
    }
}

TEST(WindowsStartupTest, DisableRemovesTheFileAndIsSilentWithoutOne) {
    TempDir tmp;
    ScopedEnv appdata("APPDATA", tmp.path().string());
    WindowsStartupFolder startup;
    {
        // The inner block ends this capture before the next one starts, so the silence is checked
        // for this call alone.
        LogCapture logs("desktop.startup");
        EXPECT_NO_THROW(startup.disable_startup());
        EXPECT_TRUE(logs.lines().empty()) << testing::PrintToString(logs.lines());
        EXPECT_FALSE(fs::exists(startup_folder(tmp))) << "nothing is created either";
    }
    const fs::path exe = tmp / "murmo.exe";
    test::write_file(exe, "MZ");
    // Enabling creates the missing Startup folder along with the file.
    startup.enable_startup(tmp.path(), exe);
    LogCapture logs("desktop.startup");
    startup.disable_startup();
    const fs::path file = startup_folder(tmp) / "MURMO-startup.bat";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(startup.is_startup_enabled());
    EXPECT_TRUE(logs.contains("INFO Startup disabled: " + file.string()));
}

TEST(WindowsStartupTest, WithoutAppdataNothingCanBeDone) {
    TempDir tmp;
    const fs::path exe = tmp / "murmo.exe";
    test::write_file(exe, "MZ");
    // An unset variable and an empty one are treated alike; otherwise an empty value would lead to
    // a path relative to the current folder.
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        ScopedEnv appdata("APPDATA", value);
        LogCapture logs("desktop.startup");
        WindowsStartupFolder startup;
        // Asking for the state is quiet and gives false or no path, while enabling and disabling
        // throw, since the user asked for something that could not be done.
        EXPECT_FALSE(startup.is_startup_enabled());
        EXPECT_FALSE(WindowsStartupFolder::startup_file().has_value());
        try {
            startup.enable_startup(tmp.path(), exe);
            ADD_FAILURE() << "enable without APPDATA";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "APPDATA not found");
        }
        try {
            startup.disable_startup();
            ADD_FAILURE() << "disable without APPDATA";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "APPDATA not found");
        }
        EXPECT_TRUE(logs.contains("ERROR Failed to enable startup: APPDATA not found"));
        EXPECT_TRUE(logs.contains("ERROR Failed to disable startup: APPDATA not found"));
    }
}

TEST(XdgAutostartTest, ExecQuoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/murmo", R"("/usr/bin/murmo")"},
        {"/home/ana/My Apps/murmo", R"("/home/ana/My Apps/murmo")"},
        {R"(/opt/say "hi"/murmo)", R"("/opt/say \\"hi\\"/murmo")"},
        {"/opt/$HOME/`x`/murmo", R"("/opt/\\$HOME/\\`x\\`/murmo")"},
        {R"(/opt/back\slash/murmo)", R"("/opt/back\\\\slash/murmo")"},
        {"/opt/100%/murmo", R"("/opt/100%%/murmo")"},
        {"/opt/ação/murmo", R"("/opt/ação/murmo")"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(quote_exec_argument(path), expected) << path;
    }
}

TEST(XdgAutostartTest, EntryStartsTheRunningProgramByQuotedAbsolutePath) {
    TempDir tmp;
    // Puts the autostart folder below the temporary one, so the desktop session's real entries
    // stay untouched.
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
    const fs::path root = tmp / "My Apps" / "MURMO";
    const fs::path exe = root / "murmo";
    test::write_file(exe, "ELF");
    // Has to exist below the root folder for the Icon line, which names it by its absolute path.
    test::write_file(root / "assets" / "icons" / "app.png", "PNG");
    LogCapture logs("desktop.startup");
    XdgAutostart startup;
    EXPECT_FALSE(startup.is_startup_enabled());

    startup.enable_startup(root, exe);
    const fs::path entry = tmp / "config" / "autostart" / "murmo.desktop";
    EXPECT_EQ(XdgAutostart::entry_path(), entry);
    // The whole file is compared, so a changed key, order or line ending fails the test. The
    // spaces in the path also show that Exec is quoted while Icon is not.
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=MURMO\n"
              "Comment=Voice dictation into any window\n"
              "Exec=\"" + exe.string() + "\" --autostart\n"
              "Icon=" + (root / "assets" / "icons" / "app.png").string() + "\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(startup.is_startup_enabled());
    EXPECT_TRUE(logs.contains("INFO Startup enabled: " + entry.string()));
    EXPECT_FALSE(fs::exists(entry.parent_path() / "murmo.tmp"));

    // An entry an older version wrote, which started the window, is
    // rewritten to start in the tray.
    const std::string current = test::read_file(entry);
    test::write_file(entry, "[Desktop Entry]\nType=Application\nName=MURMO\nExec=\"" + exe.string() + "\"\n");
    startup.enable_startup(root, exe);
    EXPECT_EQ(test::read_file(entry), current);

    // A program that does not exist is no target, and the entry stays.
    const std::string before = test::read_file(entry);
    // Neither the given program nor one in the root folder exists, so there is nothing to fall
    // back on. The target is settled before anything is written, which keeps the working entry
    // unchanged.
    EXPECT_THROW(startup.enable_startup(tmp / "empty", tmp / "gone" / "murmo"), std::runtime_error);
    EXPECT_TRUE(logs.contains("ERROR Failed to enable startup: startup target not found"));
    EXPECT_EQ(test::read_file(entry), before);

    startup.disable_startup();
    EXPECT_FALSE(startup.is_startup_enabled());
    EXPECT_TRUE(logs.contains("INFO Startup disabled: " + entry.string()));
}

TEST(XdgAutostartTest, ConfigFolderFallsBackToHomeAndDisableIsSilentWithoutEntry) {
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    // Unset, empty and relative values all lead to .config below HOME. The XDG rules require an
    // absolute path and say that a relative one is to be ignored.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
        ScopedEnv config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(XdgAutostart::entry_path(), tmp / ".config" / "autostart" / "murmo.desktop");
    }
    // The guards inside the loop have restored the variable by now, so it is unset again for the
    // rest of the test.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    LogCapture logs("desktop.startup");
    XdgAutostart startup;
    EXPECT_NO_THROW(startup.disable_startup());
    EXPECT_TRUE(logs.lines().empty());

    // A development run without an executable path starts the program in
    // the application root.
    test::write_file(tmp / "root" / "murmo", "ELF");
    startup.enable_startup(tmp / "root");
    // The line breaks at both ends of the searched text make it match the complete Exec line and
    // not a part of a longer one.
    EXPECT_NE(test::read_file(XdgAutostart::entry_path())
                  .find("\nExec=\"" + (tmp / "root" / "murmo").string() + "\" --autostart\n"),
              std::string::npos);
}

TEST(StartupManagerTest, FactoryPicksTheRunningSystem) {
    // The factory returns a pointer to the common base, so the cast tells which class is behind
    // it. Only the branch for the system being built for is compiled.
    auto startup = make_startup_manager();
#if defined(_WIN32)
    EXPECT_NE(dynamic_cast<WindowsStartupFolder*>(startup.get()), nullptr);
#else
    EXPECT_NE(dynamic_cast<XdgAutostart*>(startup.get()), nullptr);
#endif
}

} // namespace
} // namespace murmo::desktop
