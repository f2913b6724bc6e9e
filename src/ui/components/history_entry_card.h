#pragma once

#include "storage/history.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace murmo::ui {

// One transcription on the history page ("historyEntry"): a selection box,
// the date, the duration and status badges, "Copiar" and "Ver mais", the
// text (a preview when long) and the "Copiado" toast.
class HistoryEntryCard : public QFrame {
    Q_OBJECT
public:
    using CopyFunction = std::function<void(const QString& text)>;

    // Longer texts are cut to this many characters, followed by "...".
    static constexpr qsizetype kPreviewLength = 220;
    // How long "Copiado" stays after "Copiar".
    static constexpr int kToastMs = 900;

    HistoryEntryCard(storage::HistoryEntry entry, CopyFunction copy, QWidget* parent = nullptr);
    ~HistoryEntryCard() override;

    // Shows another entry as a new card would: collapsed, not ticked,
    // without its toast or a fade.
    void set_entry(storage::HistoryEntry entry);
    // Fades the card in from transparent, with an out-cubic easing; the
    // effect is removed when it ends.
    void fade_in(int ms);
    bool is_fading() const;

    bool is_expanded() const { return m_expanded; }
    // The full text with "Ver menos", or the preview with "Ver mais".
    void set_expanded(bool expanded);
    // What "Copiar" does: the full text to the copy function, and the toast.
    void copy();

    QCheckBox* select_box() const { return m_select; }
    QPushButton* copy_button() const { return m_copy_button; }
    QPushButton* expand_button() const { return m_expand_button; }
    QLabel* text_label() const { return m_text; }
    QLabel* meta_label() const { return m_meta; }
    QLabel* status_badge() const { return m_status_badge; }
    // Null when the entry has no duration.
    QLabel* duration_badge() const;
    QLabel* toast_label() const { return m_toast; }
    const QString& full_text() const { return m_full_text; }
    const QString& preview_text() const { return m_preview_text; }
    const storage::HistoryEntry& entry() const { return m_entry; }

    // The text itself up to kPreviewLength characters (code points), else
    // its first kPreviewLength characters without trailing blanks and "...".
    static QString preview_of(const QString& text);

private:
    void stop_fade();

    storage::HistoryEntry m_entry;
    CopyFunction m_copy;
    QString m_full_text;
    QString m_preview_text;
    bool m_expanded = false;

    QCheckBox* m_select;
    QLabel* m_meta;
    QHBoxLayout* m_badges = nullptr;
    QLabel* m_duration_badge = nullptr;
    QLabel* m_status_badge;
    QPushButton* m_copy_button;
    QPushButton* m_expand_button;
    QLabel* m_text;
    QLabel* m_toast;
    QTimer m_toast_timer;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace murmo::ui
