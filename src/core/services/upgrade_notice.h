#pragma once

#include <nlohmann/json.hpp>

#include <QObject>

#include <functional>
#include <string>

namespace murmo::core {

// What the backend's "update required" answer brings about: a notification
// (the server's message, else ours, with the minimum version), then, on the
// main thread, the settings page and a forced update check.
class UpgradeNotice {
public:
    struct Actions {
        // Any thread.
        std::function<void(const std::string& title, const std::string& text)> notify;
        // Main thread; either may be empty.
        std::function<void()> show_settings;
        std::function<void()> check_updates;
    };

    explicit UpgradeNotice(Actions actions);

    // Any thread: the transcription that got the answer calls it.
    void required(const nlohmann::ordered_json& payload);

    // The notification's text for the answer's payload.
    static std::string text_for(const nlohmann::ordered_json& payload);

private:
    Actions m_actions;
    // Lives on the main thread: what `required` posts runs there.
    QObject m_main_context;
};

} // namespace murmo::core
