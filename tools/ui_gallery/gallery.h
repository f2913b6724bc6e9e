#pragma once

#include "ui/theme/theme.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace murmo::ui_gallery {

// Every widget of the kit in a window, with sample contents, in one theme.
// `report` receives a line for every effect of the user's actions
// ("copied:...", "toggled:Efeitos sonoros:on", "segment:formal",
// "nav:Histórico", "expanded:true").
std::unique_ptr<QWidget> build_gallery(ui::Theme theme, std::function<void(const QString&)> report);

// The standard Qt controls the style sheet dresses (fields, boxes, lists,
// tabs, menus' look, progress, scroll bars), for looking at the sheet.
std::unique_ptr<QWidget> build_controls_gallery(ui::Theme theme);

// Brings the animated parts to a fixed, representative state for a picture.
void settle_for_screenshot(QWidget* gallery);

} // namespace murmo::ui_gallery
