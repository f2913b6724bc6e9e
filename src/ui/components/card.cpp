#include "ui/components/card.h"

namespace murmo::ui {

Card::Card(QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("card"));
    m_layout->setContentsMargins(20, 18, 20, 18);
    m_layout->setSpacing(10);
}

SectionHeader::SectionHeader(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("sectionHeader"));
}

} // namespace murmo::ui
