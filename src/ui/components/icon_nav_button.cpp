#include "ui/components/icon_nav_button.h"

#include "ui/components/accessibility.h"

namespace murmo::ui {

IconNavButton::IconNavButton(const QString& text, const QIcon& icon, bool checkable, QWidget* parent)
    : QPushButton(text, parent) {
    setObjectName(QStringLiteral("navButton"));
    setCheckable(checkable);
    setCursor(Qt::PointingHandCursor);
    if (!icon.isNull()) {
        setIcon(icon);
        setIconSize(QSize(18, 18));
    }
    setMinimumHeight(40);
    setMinimumWidth(180);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    activate_on_enter(this);
}

} // namespace murmo::ui
