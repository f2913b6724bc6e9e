#pragma once

#include "platform/env.h"
#include "ui/theme/theme.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace murmo::screens {

// Serves events for `ms` milliseconds (animations settle, layouts finish).
void settle(int ms);
// Writes a file of the scene's data folder.
void write_text(const std::filesystem::path& path, const std::string& text);
// Writes the picture as DIR/NAME.png and prints its path.
bool save(const QImage& image, const QDir& out, const QString& name);

// The main window's pages and the onboarding's steps in one theme.
bool render_windows(const QDir& out, const std::filesystem::path& root, ui::Theme theme);
// The history, statistics and settings pages in their states and the
// settings' dialogs in one theme.
bool render_pages(const QDir& out, const std::filesystem::path& root, ui::Theme theme);

// Local sign-in allowed for the scope: the pictures show a signed-in window
// without a backend.
class ScopedLocalAuth {
public:
    ScopedLocalAuth() : m_old(platform::get_env("MURMO_ALLOW_LOCAL_AUTH")) {
        platform::set_env("MURMO_ALLOW_LOCAL_AUTH", "1", true);
    }
    ~ScopedLocalAuth() {
        if (m_old) {
            platform::set_env("MURMO_ALLOW_LOCAL_AUTH", *m_old, true);
        } else {
            platform::unset_env("MURMO_ALLOW_LOCAL_AUTH");
        }
    }
    ScopedLocalAuth(const ScopedLocalAuth&) = delete;
    ScopedLocalAuth& operator=(const ScopedLocalAuth&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace murmo::screens
