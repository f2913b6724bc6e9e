#pragma once

#include <QString>
#include <QWidget>

namespace murmo::ui {

// A page of the main window whose content this version does not have yet:
// its title and a short line saying so.
class PendingPage final : public QWidget {
    Q_OBJECT
public:
    explicit PendingPage(const QString& title, QWidget* parent = nullptr);
};

} // namespace murmo::ui
