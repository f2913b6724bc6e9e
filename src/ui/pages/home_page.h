#pragma once

#include "ui/components/premium_action_button.h"
#include "ui/components/record_button.h"
#include "ui/theme/theme.h"

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace murmo::core {
class MicrophoneProbe;
} // namespace murmo::core

namespace murmo::storage {
class Settings;
class TranscriptionHistory;
} // namespace murmo::storage

namespace murmo::ui {

class HistoryPreviewItem;
class HistoryWatch;
class StatusBadgeMini;

// The first page of the main window: the status badge, the record button,
// the hotkey hint, the microphone test and the four latest transcriptions.
// It holds no dictation logic: the main window relays the status to it and
// gets the record button's clicks back.
class HomePage : public QScrollArea {
    Q_OBJECT
public:
    // Narrower than this the page packs its content closer.
    static constexpr int kCompactWidth = 860;
    static constexpr int kCompactButtonSize = 120;
    // How many of the latest transcriptions the page shows.
    static constexpr int kRecentCount = 4;

    using MicTestFactory = std::function<std::unique_ptr<QDialog>(QWidget* parent)>;

    // Either store may be null: then the preview shows its empty state and
    // clearing does nothing.
    HomePage(storage::Settings* settings, storage::TranscriptionHistory* history, QWidget* parent = nullptr);
    ~HomePage() override;

    RecordButton* record_button() const { return m_record_button; }
    StatusBadgeMini* status_badge() const { return m_status_badge; }
    PremiumActionButton* mic_button() const { return m_mic_button; }
    QPushButton* clear_button() const { return m_clear_button; }
    QPushButton* history_button() const { return m_history_button; }

    // The main window's status relay. The primary text chooses the look; in
    // the error look the secondary text is the reason, shown in a line under
    // the badge and as the badge's tooltip until the status changes.
    void set_status(const QString& primary, const QString& secondary, const QString& color);
    // Both only refresh the preview; the texts come from the history store.
    void set_transcription(const QString& text);
    void append_transcription(const QString& text);
    // The hotkey pill shows the hotkey upper-cased, each "+" as " + ". The
    // mode is not shown.
    void update_mode_info(const QString& mode, const QString& hotkey);
    // The microphone-test button runs this.
    void connect_actions(std::function<void()> mic_callback);
    // The main window's recording flag, asked before the microphone test opens.
    void set_recording_query(std::function<bool()> is_recording);
    // The microphone the default microphone test records from (see
    // core::MainWindowContext::microphone_probe); without one the test says
    // the microphone failed to start.
    void set_microphone_probe(std::function<std::unique_ptr<core::MicrophoneProbe>()> factory);
    // How the microphone test is made; by default a MicTestDialog on the
    // probe above.
    void set_mic_test_factory(MicTestFactory factory);
    // Runs the microphone test modally, unless a recording is going on.
    void open_mic_test();
    void set_theme(Theme theme);
    // Reloads the preview of the latest transcriptions. It also runs by
    // itself whenever the store changed, on any page or thread (see
    // HistoryWatch).
    void refresh_recent();
    // Asks for the confirmation word and clears the history ("LIMPAR").
    void clear_history();

    // Whether an answer to the clear confirmation confirms it.
    static bool confirms_clear(const QString& answer);

    // What the page shows.
    QString action_text() const;
    // The error's reason under the badge; empty while there is none.
    QString reason_text() const;
    bool reason_shown() const;
    QString action_color() const { return m_action_color; }
    QString hotkey_text() const;
    QString count_text() const;
    bool empty_state_shown() const;
    const std::vector<HistoryPreviewItem*>& preview_items() const { return m_items; }
    bool is_compact() const { return m_compact; }
    const Palette& palette_colors() const { return m_palette; }

Q_SIGNALS:
    // "HISTÓRICO": the main window switches to its history page.
    void history_page_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply_layout(bool compact);
    void set_action(const QString& text, const QString& color);
    // The reason line and the badge's tooltip; empty hides the line.
    void set_reason(const QString& reason);
    void style_text_buttons();
    void style_reason();

    storage::Settings* m_settings;
    storage::TranscriptionHistory* m_history;
    Palette m_palette;
    bool m_compact = false;
    QString m_action_color;

    QVBoxLayout* m_column;
    QVBoxLayout* m_hero;
    StatusBadgeMini* m_status_badge;
    QLabel* m_reason_label;
    RecordButton* m_record_button;
    QLabel* m_action_label;
    QLabel* m_hotkey_pill;
    PremiumActionButton* m_mic_button;
    QLabel* m_count_label;
    QPushButton* m_clear_button;
    QPushButton* m_history_button;
    QFrame* m_empty_state;
    QFrame* m_list;
    QVBoxLayout* m_list_layout;
    // The items shown, the first of m_item_pool; the rest wait hidden.
    std::vector<HistoryPreviewItem*> m_items;
    std::vector<HistoryPreviewItem*> m_item_pool;
    HistoryWatch* m_watch = nullptr;

    std::function<void()> m_mic_callback;
    std::function<bool()> m_is_recording;
    std::function<std::unique_ptr<core::MicrophoneProbe>()> m_microphone_probe;
    MicTestFactory m_mic_test_factory;
};

} // namespace murmo::ui
