#pragma once

#include "ui/components/icon_font.h"
#include "ui/theme/theme.h"

#include <QColor>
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

namespace murmo::storage {
class Settings;
class TranscriptionHistory;
} // namespace murmo::storage

namespace murmo::ui {

class HistoryPreviewItem;
class HistoryWatch;
class StatusBadgeMini;

// The large round button of the home page, drawn entirely in code: a green
// disc with a microphone that breathes while idle, a red disc with a stop
// square that pulses while recording, and a green disc with a turning arc
// while the recording is processed. A left press (or Space, Enter and
// Return while it has the keyboard focus) runs the click callback.
class RecordButton : public QWidget {
    Q_OBJECT
public:
    enum class State { idle, recording, processing };

    static constexpr int kSize = 150;
    static constexpr int kPulseIntervalMs = 30;
    static constexpr int kSpinnerIntervalMs = 20;
    static constexpr int kIdleIntervalMs = 40;

    explicit RecordButton(QWidget* parent = nullptr);

    // Stores the state, stops every animation and starts the one of the new
    // state (the breathing only while the button is visible).
    void set_state(State state);
    State state() const { return m_state; }
    void set_click_callback(std::function<void()> callback);
    // Runs the click callback, as a left press does.
    void click();

    // What assistive technology calls the button in its current state
    // ("Gravar", "Parar gravação", "Processando").
    QString accessible_name() const;
    // "idle", "recording", "processing".
    static QString state_name(State state);

    // The animation, read-only.
    double pulse_value() const { return m_pulse; }
    int pulse_direction() const { return m_pulse_direction; }
    int spinner_angle() const { return m_spinner_angle; }
    double idle_phase() const { return m_idle_phase; }
    QColor glow_color() const { return m_glow; }
    bool pulse_timer_active() const { return m_pulse_timer.isActive(); }
    bool spinner_timer_active() const { return m_spinner_timer.isActive(); }
    bool idle_timer_active() const { return m_idle_timer.isActive(); }

    // The fixed colours of the button; they do not follow the theme.
    static QColor idle_color() { return {0x10, 0xB9, 0x81}; }
    static QColor recording_color() { return {0xEF, 0x44, 0x44}; }
    static QColor processing_color() { return {0x10, 0xB9, 0x81}; }
    static QColor icon_color() { return {0xFF, 0xFF, 0xFF}; }
    static QColor focus_color() { return {0x10, 0xB9, 0x81}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void step_pulse();
    void step_spinner();
    void step_idle();
    void run_click();

    State m_state = State::idle;
    double m_pulse = 0.0;
    int m_pulse_direction = 1;
    int m_spinner_angle = 0;
    double m_idle_phase = 0.0;
    QColor m_glow = idle_color();
    QTimer m_pulse_timer;
    QTimer m_spinner_timer;
    QTimer m_idle_timer;
    std::function<void()> m_click_callback;
};

// A push button shaped as an outlined card: an icon in a round bubble, a
// title and an optional subtitle ("premiumActionBtn"). Its colours come from
// a palette, with a look of its own for light palettes.
class PremiumActionButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    static constexpr int kMinimumWidth = 240;

    PremiumActionButton(Glyph icon, const QString& title, const QString& subtitle = {},
                        const Palette& palette = get_colors(Theme::dark), QWidget* parent = nullptr);

    // Recolours the button (a theme change).
    void set_palette(const Palette& palette);
    const Palette& palette_colors() const { return m_palette; }

    // Whether the palette's background is light: its luma above 0.6. A
    // colour that is not a plain opaque one counts as dark.
    static bool is_light(const Palette& palette);

    QString title() const;
    QString subtitle() const;
    // The bubble shows the glyph; "◉" instead while the icon font is missing.
    bool shows_glyph() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void apply_palette();

    Glyph m_icon;
    Palette m_palette;
    QLabel* m_icon_label;
    QLabel* m_title;
    QLabel* m_subtitle;
};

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

    // The main window's status relay: only the primary text is used.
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
    // How the microphone test is made; by default a MicTestDialog with a
    // recorder of its own.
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
    void style_text_buttons();

    storage::Settings* m_settings;
    storage::TranscriptionHistory* m_history;
    Palette m_palette;
    bool m_compact = false;
    QString m_action_color;

    QVBoxLayout* m_column;
    QVBoxLayout* m_hero;
    StatusBadgeMini* m_status_badge;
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
    MicTestFactory m_mic_test_factory;
};

} // namespace murmo::ui
