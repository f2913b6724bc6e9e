/*
 * Lays out a fixed placeholder page in its constructor: the given title, then a wrapped notice,
 * with a final stretch that keeps both at the top. Parented to the page, the labels die with it.
 */
#include "ui/main_window/pending_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace murmo::ui {

PendingPage::PendingPage(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(heading);
    auto* line = new QLabel(QStringLiteral("Esta página chega na próxima versão do MURMO."), this);
    line->setProperty("class", QStringLiteral("subtitle"));
    line->setWordWrap(true);
    layout->addWidget(line);
    layout->addStretch();
}

} // namespace murmo::ui
