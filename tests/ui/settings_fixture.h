#pragma once

// Helpers of the settings page's tests: a real settings store in a throw-away
// folder, the changes it announces, and key presses sent one at a time, as a
// keyboard sends them.
#include "storage/settings.h"
#include "support/settings_support.h"
#include "support/test_support.h"

#include <nlohmann/json.hpp>

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace murmo::test {

// A settings store on "config.json" in a folder of its own; `config` is
// written to the file first (nothing is written when it is empty).
struct SettingsWorld {
    TempDir dir;
    std::unique_ptr<storage::Settings> settings;

    explicit SettingsWorld(const nlohmann::json& config = nlohmann::json::object()) {
        if (!config.empty()) write_file(dir.path() / "config.json", config.dump());
        settings = start_settings(storage::SettingsOptions{dir.path() / "config.json", {}}, dir.path() / "app");
    }

    // What the file holds now.
    nlohmann::json on_disk() const { return nlohmann::json::parse(read_file(dir.path() / "config.json")); }
};

// The settings of the page a store announces as changed, in order.
struct ChangedKeys {
    explicit ChangedKeys(storage::Settings& settings) {
        namespace key = storage::key;
        follow(settings, key::launch_login, key::show_floating, key::activation_mode, key::hotkey, key::dictation_fx,
               key::mute_music, key::gpt_correction, key::correction_style, key::message_format_mode, key::auto_paste,
               key::theme);
    }

    std::vector<std::string> keys;

private:
    template <class... T>
    void follow(storage::Settings& settings, const storage::Setting<T>&... followed) {
        (m_subscriptions.push_back(
             settings.subscribe(followed, [this, &followed] { keys.emplace_back(followed.key); })),
         ...);
    }

    std::vector<storage::Subscription> m_subscriptions;
};

// Presses and releases keys on a widget one event at a time; the modifier
// flags of each event are those of the modifier keys held before it, as a
// real keyboard reports them.
class Keyboard {
public:
    explicit Keyboard(QWidget* target) : m_target(target) {}

    void press(Qt::Key key) {
        QTest::simulateEvent(m_target, true, key, m_held, QString(), false);
        m_held |= flag(key);
    }
    void release(Qt::Key key) {
        m_held &= ~flag(key);
        QTest::simulateEvent(m_target, false, key, m_held, QString(), false);
    }

private:
    static Qt::KeyboardModifiers flag(Qt::Key key) {
        switch (key) {
        case Qt::Key_Control: return Qt::ControlModifier;
        case Qt::Key_Shift: return Qt::ShiftModifier;
        case Qt::Key_Alt: return Qt::AltModifier;
        case Qt::Key_Meta: return Qt::MetaModifier;
        default: return Qt::NoModifier;
        }
    }

    QWidget* m_target;
    Qt::KeyboardModifiers m_held = Qt::NoModifier;
};

} // namespace murmo::test
