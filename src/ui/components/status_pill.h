#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace murmo::ui {

class WaveformWidget;

// A rounded pill with a coloured dot, a primary line and a secondary line
// ("statusPill"); starts as "Pronto" / "Aguardando áudio".
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);

    // Both texts, and the dot painted in `color` (a colour text, "#DC2626").
    void set_status(const QString& primary, const QString& secondary, const QString& color);

    QString primary_text() const { return m_primary->text(); }
    QString secondary_text() const { return m_secondary->text(); }

private:
    QFrame* m_dot;
    QLabel* m_primary;
    QLabel* m_secondary;
};

// A small pill with a label and, while something is happening, a little
// waveform in front of it ("statusBadgeMini").
class StatusBadgeMini : public QWidget {
    Q_OBJECT
public:
    explicit StatusBadgeMini(QWidget* parent = nullptr);

    // The label, the waveform's colour, and whether the waveform is shown
    // (and animated).
    void set_status(const QString& text, const QString& color, bool show_waveform);
    // Passed to the waveform only while it is shown.
    void set_level(double level);

    QString text() const { return m_label->text(); }
    WaveformWidget* waveform() const { return m_waveform; }

private:
    WaveformWidget* m_waveform;
    QLabel* m_label;
    bool m_waveform_shown = false;
};

} // namespace murmo::ui
