#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace murmo::ui {

// Read-only text, centred, and so is its placeholder (QPlainTextEdit draws
// its own at the left whatever the alignment). The placeholder is also its
// accessible description.
class ResultBox final : public QPlainTextEdit {
public:
    explicit ResultBox(const QString& placeholder, QWidget* parent = nullptr);

    QString placeholder() const { return m_placeholder; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_placeholder;
};

} // namespace murmo::ui
