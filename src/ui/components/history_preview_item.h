#pragma once

#include "storage/history.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace murmo::ui {

// One dictation on the home page's timeline: date and time on the left over
// a dot and a guide line, then a card with the duration and correction
// badges, the text (cut to a preview when long) and the buttons "Ver mais"
// and "Copiar".
class HistoryPreviewItem : public QWidget {
    Q_OBJECT
public:
    using CopyCallback = std::function<void(const QString& text)>;

    // Longer texts are cut to this many characters, followed by "...".
    static constexpr qsizetype kPreviewLength = 260;
    // How long "Copiado!" stays after "Copiar".
    static constexpr int kToastMs = 900;

    explicit HistoryPreviewItem(const storage::HistoryEntry& entry, CopyCallback copy_callback = {},
                                QWidget* parent = nullptr);

    // Shows the entry, collapsed; the guide line is hidden for the last item.
    void set_entry(const storage::HistoryEntry& entry, bool is_last = false);
    // Between the full text ("Ver menos") and the preview ("Ver mais").
    void toggle_expand();

    bool is_expanded() const { return m_expanded; }
    const QString& full_text() const { return m_full_text; }
    const QString& preview_text() const { return m_preview_text; }

    // The wall-clock date and time of a history entry, built from its
    // fields (to the millisecond); invalid when it has none, or one Qt cannot
    // hold (year 0, a local time the clocks skipped).
    static QDateTime local_date_time(const storage::HistoryTime& timestamp);
    // Its date ("%d/%m") and time ("%H:%M"); for a stored text that is no
    // time, its characters 1-5 and 12-16, "--/--" and "--:--" when those are
    // empty.
    static std::pair<QString, QString> date_and_time(const storage::HistoryTime& timestamp);
    // The text itself up to kPreviewLength characters, else its first
    // kPreviewLength characters without trailing white space and "...".
    static QString preview_of(const QString& text);
    // Seconds to one decimal and "s" ("2.3s").
    static QString duration_text(double seconds);

private:
    void copy();

    CopyCallback m_copy_callback;
    QString m_full_text;
    QString m_preview_text;
    bool m_expanded = false;

    QLabel* m_date;
    QLabel* m_time;
    QFrame* m_dot;
    QFrame* m_guide;
    QFrame* m_card;
    QLabel* m_duration_badge;
    QLabel* m_status_badge;
    QLabel* m_toast;
    QLabel* m_text;
    QPushButton* m_expand_button;
    QPushButton* m_copy_button;
    QTimer m_toast_timer;
};

} // namespace murmo::ui
