#pragma once

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace murmo::ui {

// A rounded card ("card") whose vertical layout the caller fills.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    // The card's own vertical layout.
    QVBoxLayout* layout() const { return m_layout; }

private:
    QVBoxLayout* m_layout;
};

// The small upper-case title over a group of controls ("sectionHeader").
class SectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& text, QWidget* parent = nullptr);
};

} // namespace murmo::ui
