#pragma once

#include <QIcon>
#include <QPushButton>
#include <QString>

namespace murmo::ui {

// A navigation entry of the side bar ("navButton"): checkable unless told
// otherwise, icon at 18 by 18.
class IconNavButton : public QPushButton {
    Q_OBJECT
public:
    explicit IconNavButton(const QString& text, const QIcon& icon = {}, bool checkable = true,
                           QWidget* parent = nullptr);
};

} // namespace murmo::ui
