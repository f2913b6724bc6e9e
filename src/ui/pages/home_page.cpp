#include "ui/pages/home_page.h"

#include "base/logging.h"
#include "storage/history.h"
#include "storage/settings.h"
#include "ui/components/accessibility.h"
#include "ui/components/kit_style.h"
#include "ui/components/card.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/history_watch.h"
#include "ui/components/status_pill.h"
#include "ui/dialogs/mic_test_dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.home_page">;

// Whole pixels: the painting truncates every coordinate.
int px(double value) {
    return static_cast<int>(value);
}

// A glow around the centre: transparent at the centre and at the rim, the
// colour at `peak_alpha` at 65 % of the radius. The radius stays inside the
// widget.
void paint_halo(QPainter& painter, QPoint centre, int radius, int limit, QColor color, int peak_alpha) {
    radius = std::min(radius, limit);
    if (radius <= 0) return;
    QRadialGradient gradient(centre, radius);
    QColor clear = color;
    clear.setAlpha(0);
    QColor peak = color;
    peak.setAlpha(std::clamp(peak_alpha, 0, 255));
    gradient.setColorAt(0.0, clear);
    gradient.setColorAt(0.65, peak);
    gradient.setColorAt(1.0, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

void paint_disc(QPainter& painter, QPoint centre, int radius, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

void fill_rounded(QPainter& painter, const QRect& rect, double radius, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
}

// The microphone: head with its capsule and grille, collar, stem and base,
// scaled with the widget (a 140 px widget draws it at scale 1).
void paint_microphone(QPainter& painter, int cx, int cy, int side, const QColor& main, const QColor& accent_base) {
    const double k = std::max(0.7, side / 140.0);
    QColor accent = accent_base.isValid() ? accent_base : main;
    accent.setAlpha(140);

    const QRect head(px(cx - 16 * k), px(cy - 30 * k), px(32 * k), px(40 * k));
    fill_rounded(painter, head, 12 * k, main);

    const int capsule_width = px(16 * k);
    const QRect capsule(px(cx - 8 * k), head.top() + px(7 * k), capsule_width, px(26 * k));
    fill_rounded(painter, capsule, 7 * k, accent);

    QPen grille(main, 1.8 * k, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(grille);
    painter.setBrush(Qt::NoBrush);
    const int grille_left = capsule.left() + px(3 * k);
    const int grille_right = capsule.left() + capsule_width - px(3 * k);
    for (const double offset : {6.0, 12.0, 18.0}) {
        const int y = capsule.top() + px(offset * k);
        painter.drawLine(grille_left, y, grille_right, y);
    }

    const int head_bottom = head.top() + head.height();
    const QRect collar(px(cx - 8 * k), head_bottom + px(2 * k), px(16 * k), px(5 * k));
    fill_rounded(painter, collar, 2.5 * k, main);

    const int stem_top = collar.top() + collar.height() + px(2 * k);
    const int stem_bottom = stem_top + px(10 * k);
    painter.setPen(QPen(main, 3 * k, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(cx, stem_top, cx, stem_bottom);

    const QRect base(px(cx - 17 * k), stem_bottom + px(3 * k), px(34 * k), px(7 * k));
    fill_rounded(painter, base, 3 * k, main);
}

// The record button to assistive technology: a push button named after what
// a press does now, with the press action.
class RecordButtonAccessible final : public QAccessibleWidget {
public:
    explicit RecordButtonAccessible(RecordButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return button()->accessibleName().isEmpty() ? button()->accessible_name() : button()->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = button()->state() == RecordButton::State::processing;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << pressAction();
        names << setFocusAction();
        return names;
    }

    void doAction(const QString& action) override {
        if (!button()->isEnabled()) return;
        if (action == pressAction()) {
            button()->click();
        } else if (action == setFocusAction()) {
            button()->setFocus(Qt::OtherFocusReason);
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    RecordButton* button() const { return static_cast<RecordButton*>(widget()); }
};

QAccessibleInterface* record_button_factory(const QString& class_name, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String(RecordButton::staticMetaObject.className())) {
        return new RecordButtonAccessible(static_cast<RecordButton*>(object));
    }
    return nullptr;
}

void install_record_button_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&record_button_factory);
        return true;
    }();
    (void)installed;
}

QString light_or_dark(bool light, const char* light_color, const QColor& dark_color) {
    return light ? QString::fromLatin1(light_color) : dark_color.name();
}

} // namespace

// ---------------------------------------------------------------- RecordButton

RecordButton::RecordButton(QWidget* parent) : QWidget(parent) {
    install_record_button_accessibility();
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);

    m_pulse_timer.setInterval(kPulseIntervalMs);
    m_spinner_timer.setInterval(kSpinnerIntervalMs);
    m_idle_timer.setInterval(kIdleIntervalMs);
    connect(&m_pulse_timer, &QTimer::timeout, this, &RecordButton::step_pulse);
    connect(&m_spinner_timer, &QTimer::timeout, this, &RecordButton::step_spinner);
    connect(&m_idle_timer, &QTimer::timeout, this, &RecordButton::step_idle);
}

QString RecordButton::state_name(State state) {
    switch (state) {
    case State::recording: return QStringLiteral("recording");
    case State::processing: return QStringLiteral("processing");
    case State::idle: break;
    }
    return QStringLiteral("idle");
}

QString RecordButton::accessible_name() const {
    switch (m_state) {
    case State::recording: return QStringLiteral("Parar gravação");
    case State::processing: return QStringLiteral("Processando");
    case State::idle: break;
    }
    return QStringLiteral("Gravar");
}

void RecordButton::set_state(State state) {
    const bool renamed = state != m_state;
    m_state = state;
    m_pulse_timer.stop();
    m_spinner_timer.stop();
    m_idle_timer.stop();
    m_pulse = 0.0;
    m_pulse_direction = 1;
    switch (state) {
    case State::recording:
        m_glow = recording_color();
        m_pulse_timer.start();
        break;
    case State::processing:
        m_glow = processing_color();
        m_spinner_timer.start();
        break;
    case State::idle:
        m_glow = idle_color();
        if (isVisible()) m_idle_timer.start();
        break;
    }
    update();
    if (renamed) {
        QAccessibleEvent name_changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name_changed);
        QAccessible::State busy;
        busy.busy = true;
        QAccessibleStateChangeEvent busy_changed(this, busy);
        QAccessible::updateAccessibility(&busy_changed);
    }
}

void RecordButton::set_click_callback(std::function<void()> callback) {
    m_click_callback = std::move(callback);
}

void RecordButton::click() {
    if (m_click_callback) m_click_callback();
}

void RecordButton::step_pulse() {
    m_pulse += 0.05 * m_pulse_direction;
    if (m_pulse >= 1.0) {
        m_pulse_direction = -1;
    } else if (m_pulse <= 0.0) {
        m_pulse_direction = 1;
    }
    update();
}

void RecordButton::step_spinner() {
    m_spinner_angle = (m_spinner_angle + 8) % 360;
    update();
}

void RecordButton::step_idle() {
    if (m_state != State::idle) return;
    m_idle_phase = std::fmod(m_idle_phase + 0.04, 6.28);
    update();
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int side = std::min(width(), height());
    const int cx = width() / 2;
    const int cy = height() / 2;
    const QPoint centre(cx, cy);
    const double r = side / 2.0 - 14;
    const int halo_limit = px(side / 2.0 - 1);

    switch (m_state) {
    case State::idle: {
        const double breath = std::sin(m_idle_phase);
        const double radius = r * (1 + 0.045 * breath);
        paint_halo(painter, centre, px(radius + 14), halo_limit, m_glow, 90 + px(35 * breath));
        paint_disc(painter, centre, px(radius), idle_color());
        paint_microphone(painter, cx, cy, side, icon_color(), idle_color());
        break;
    }
    case State::recording: {
        const double pulse_radius = r + 6 + m_pulse * 10;
        paint_halo(painter, centre, px(pulse_radius + 10), halo_limit, recording_color(), 150);
        paint_disc(painter, centre, px(r), recording_color());
        fill_rounded(painter, QRect(cx - 14, cy - 14, 28, 28), 8, icon_color());
        break;
    }
    case State::processing: {
        paint_halo(painter, centre, px(r + 14), halo_limit, processing_color(), 110);
        paint_disc(painter, centre, px(r), processing_color());
        painter.setPen(QPen(icon_color(), 4, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRect(cx - 26, cy - 26, 52, 52), m_spinner_angle * 16, 270 * 16);
        break;
    }
    }

    if (hasFocus()) {
        // The keyboard focus: a thin ring just outside the disc.
        painter.setPen(QPen(focus_color(), 2));
        painter.setBrush(Qt::NoBrush);
        const int ring = px(r + 8);
        painter.drawEllipse(centre, ring, ring);
    }
}

void RecordButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        click();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RecordButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool activates = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (activates && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecordButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_state == State::idle && !m_idle_timer.isActive()) m_idle_timer.start();
}

void RecordButton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_idle_timer.stop();
}

void RecordButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void RecordButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// --------------------------------------------------------- PremiumActionButton

PremiumActionButton::PremiumActionButton(Glyph icon, const QString& title, const QString& subtitle,
                                         const Palette& palette, QWidget* parent)
    : QPushButton(parent), m_icon(icon), m_palette(palette), m_icon_label(new QLabel(this)),
      m_title(new QLabel(title, this)), m_subtitle(new QLabel(subtitle, this)) {
    setObjectName(QStringLiteral("premiumActionBtn"));
    setFixedHeight(kHeight);
    setMinimumWidth(kMinimumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    activate_on_enter(this);
    // The button shows no text of its own: assistive technology reads the
    // title, and the subtitle as the description.
    setAccessibleName(title);
    if (!subtitle.isEmpty()) setAccessibleDescription(subtitle);

    m_icon_label->setObjectName(QStringLiteral("premiumActionIcon"));
    m_icon_label->setFixedSize(32, 32);
    m_icon_label->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("premiumActionTitle"));
    m_subtitle->setObjectName(QStringLiteral("premiumActionSubtitle"));
    m_subtitle->setVisible(!subtitle.isEmpty());
    for (QLabel* label : {m_icon_label, m_title, m_subtitle}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    row->addWidget(m_icon_label, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    apply_palette();
}

bool PremiumActionButton::is_light(const Palette& palette) {
    const QColor background = palette.color(ColorRole::background);
    // Only a plain colour (what "#RRGGBB" writes) can count as light.
    if (!background.isValid() || background.alpha() != 255) return false;
    const double luma = (0.2126 * background.red() + 0.7152 * background.green() + 0.0722 * background.blue()) / 255.0;
    return luma > 0.6;
}

void PremiumActionButton::set_palette(const Palette& palette) {
    m_palette = palette;
    apply_palette();
}

QString PremiumActionButton::title() const {
    return m_title->text();
}

QString PremiumActionButton::subtitle() const {
    return m_subtitle->text();
}

bool PremiumActionButton::shows_glyph() const {
    return m_icon_label->pixmap().isNull() == false;
}

QSize PremiumActionButton::sizeHint() const {
    // The card's content, not the (empty) text of the push button.
    QSize hint = layout() != nullptr ? layout()->sizeHint() : QSize();
    return QSize(std::max(hint.width(), kMinimumWidth), kHeight);
}

QSize PremiumActionButton::minimumSizeHint() const {
    return QSize(kMinimumWidth, kHeight);
}

void PremiumActionButton::apply_palette() {
    const bool light = is_light(m_palette);
    const QString background = light_or_dark(light, "#FFFFFF", m_palette[ColorRole::card_bg]);
    const QString border = light_or_dark(light, "#D9DDE3", m_palette[ColorRole::border_hover]);
    const QString hover = light_or_dark(light, "#F5F7FA", m_palette[ColorRole::hover_bg]);
    const QString pressed = light_or_dark(light, "#EEF2F7", m_palette[ColorRole::background_light]);
    const QString title = light_or_dark(light, "#0F172A", m_palette[ColorRole::foreground]);
    const QString muted = light ? QStringLiteral("#6B7280") : QStringLiteral("#9CA3AF");
    const QString bubble = light_or_dark(light, "#F3F4F6", m_palette[ColorRole::background]);
    const QString bubble_border = light_or_dark(light, "#E5E7EB", m_palette[ColorRole::border]);
    const QString accent = m_palette[ColorRole::accent].name();

    // Every state is spelled out: the application's push button rules would
    // fill the card with the accent colour otherwise.
    setStyleSheet(QStringLiteral(
                      "QPushButton#premiumActionBtn { background-color: %1; border: 1px solid %2;"
                      " border-radius: 12px; padding: 0px; text-align: left; }"
                      "QPushButton#premiumActionBtn:hover { background-color: %3; border: 1px solid %9; }"
                      "QPushButton#premiumActionBtn:pressed { background-color: %4; border: 1px solid %9; }"
                      "QPushButton#premiumActionBtn:focus { background-color: %1; border: 2px solid %9; padding: 0px; }"
                      "QPushButton#premiumActionBtn:focus:hover { background-color: %3; }"
                      "QPushButton#premiumActionBtn:focus:pressed { background-color: %4; }"
                      "QPushButton#premiumActionBtn:disabled { background-color: %1; border: 1px solid %2; }"
                      "QLabel { background-color: transparent; border: none; }"
                      "QLabel#premiumActionTitle { color: %5; font-size: 13px; font-weight: 600; }"
                      "QLabel#premiumActionSubtitle { color: %6; font-size: 11px; font-weight: 500; }"
                      "QLabel#premiumActionIcon { background-color: %7; border: 1px solid %8;"
                      " border-radius: 16px; color: %6; font-size: 16px; }")
                      .arg(background, border, hover, pressed, title, muted, bubble, bubble_border, accent));

    const QPixmap glyph = glyph_pixmap(m_icon, QColor(muted), QSize(18, 18));
    if (glyph.isNull()) {
        m_icon_label->setPixmap(QPixmap());
        m_icon_label->setText(QStringLiteral("◉"));
    } else {
        m_icon_label->setText(QString());
        m_icon_label->setPixmap(glyph);
    }
}

// -------------------------------------------------------------------- HomePage

namespace {

constexpr const char* kIdleColor = "#10B981";
constexpr const char* kRecordingColor = "#EF4444";
constexpr const char* kProcessingColor = "#F59E0B";

QString action_style(const QString& color) {
    return QStringLiteral(
               "font-family: \"Manrope\", \"Inter\", \"Segoe UI\", sans-serif; font-size: 15px;"
               " font-weight: 700; letter-spacing: 0.4px; color: %1; background-color: transparent;")
        .arg(color);
}

QPushButton* text_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    make_keyboard_button(button);
    return button;
}

} // namespace

HomePage::HomePage(storage::Settings* settings, storage::TranscriptionHistory* history, QWidget* parent)
    : QScrollArea(parent), m_settings(settings), m_history(history), m_palette(get_colors(Theme::dark)),
      m_column(new QVBoxLayout), m_hero(new QVBoxLayout), m_status_badge(new StatusBadgeMini),
      m_record_button(new RecordButton), m_action_label(new QLabel), m_hotkey_pill(new QLabel),
      m_mic_button(nullptr), m_count_label(new QLabel), m_clear_button(text_button(QStringLiteral("LIMPAR"), nullptr)),
      m_history_button(text_button(QStringLiteral("HISTÓRICO"), nullptr)), m_empty_state(new QFrame),
      m_list(new QFrame), m_list_layout(new QVBoxLayout(m_list)),
      m_mic_test_factory([](QWidget* parent_widget) -> std::unique_ptr<QDialog> {
          return std::make_unique<MicTestDialog>(parent_widget);
      }) {
    if (m_settings != nullptr) {
        // Coloured for the stored theme from the start; the main window
        // passes every later change through set_theme.
        try {
            m_palette = get_colors(storage::to_text(m_settings->get(storage::key::theme)));
        } catch (...) {
            m_palette = get_colors(Theme::dark);
        }
    }

    setObjectName(QStringLiteral("homeScroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The page itself is no stop of the Tab chain (it would show no focus);
    // it scrolls to the control that takes the focus.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("homeContent"));
    content->setLayout(m_column);

    // Hero: status, the record button, what a click does and the hotkey.
    m_status_badge->set_status(QStringLiteral("Pronto"), QString::fromLatin1(kIdleColor), false);
    m_hero->addWidget(m_status_badge, 0, Qt::AlignHCenter);
    m_hero->addWidget(m_record_button, 0, Qt::AlignHCenter);

    auto* hint = new QVBoxLayout;
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    m_action_label->setObjectName(QStringLiteral("homeActionLabel"));
    m_action_label->setAlignment(Qt::AlignCenter);
    set_action(QStringLiteral("Clique para gravar"), QString::fromLatin1(kIdleColor));
    hint->addWidget(m_action_label, 0, Qt::AlignHCenter);

    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->setContentsMargins(0, 0, 0, 0);
    hotkey_row->setSpacing(10);
    auto* hotkey_title = new QLabel(QStringLiteral("ATALHO"));
    hotkey_title->setObjectName(QStringLiteral("homeHotkeyTitle"));
    hotkey_title->setStyleSheet(QStringLiteral(
        "color: #6B7280; font-size: 11px; font-weight: 700; letter-spacing: 1.5px; background-color: transparent;"));
    m_hotkey_pill->setTextFormat(Qt::PlainText);
    m_hotkey_pill->setObjectName(QStringLiteral("homeHotkeyPill"));
    m_hotkey_pill->setText(QStringLiteral("CTRL + SHIFT"));
    m_hotkey_pill->setStyleSheet(QStringLiteral(
        "padding: 4px 10px; border-radius: 10px; background-color: rgba(16, 185, 129, 0.12);"
        " border: 1px solid rgba(16, 185, 129, 0.35); color: #10B981; font-size: 12px; font-weight: 700;"
        " letter-spacing: 0.8px;"));
    hotkey_row->addStretch(1);
    hotkey_row->addWidget(hotkey_title, 0, Qt::AlignVCenter);
    hotkey_row->addWidget(m_hotkey_pill, 0, Qt::AlignVCenter);
    hotkey_row->addStretch(1);
    hint->addLayout(hotkey_row);
    m_hero->addLayout(hint);
    m_column->addLayout(m_hero);

    // The microphone test.
    m_mic_button = new PremiumActionButton(Glyph::microphone_alt, QStringLiteral("Testar microfone"),
                                           QStringLiteral("Verificar entrada de áudio"), m_palette);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(16);
    actions->addStretch(1);
    actions->addWidget(m_mic_button);
    actions->addStretch(1);
    m_column->addLayout(actions);
    connect(m_mic_button, &QPushButton::clicked, this, [this] {
        if (m_mic_callback) m_mic_callback();
    });

    // The latest transcriptions.
    auto* card = new Card;
    card->setStyleSheet(QStringLiteral("QFrame#card { background-color: transparent; border: none; }"));
    QVBoxLayout* recent = card->layout();
    recent->setContentsMargins(24, 0, 24, 0);
    recent->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Histórico recente"));
    title->setObjectName(QStringLiteral("homeHistoryTitle"));
    m_count_label->setObjectName(QStringLiteral("homeHistoryCount"));
    m_clear_button->setObjectName(QStringLiteral("homeHistoryClear"));
    m_history_button->setObjectName(QStringLiteral("homeHistoryOpen"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(m_count_label, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_clear_button, 0, Qt::AlignVCenter);
    header->addWidget(m_history_button, 0, Qt::AlignVCenter);
    recent->addLayout(header);

    m_empty_state->setObjectName(QStringLiteral("homeHistoryEmpty"));
    auto* empty = new QVBoxLayout(m_empty_state);
    empty->setContentsMargins(0, 14, 0, 14);
    empty->setSpacing(6);
    empty->setAlignment(Qt::AlignCenter);
    auto* empty_title = new QLabel(QStringLiteral("Nenhuma transcrição ainda"));
    empty_title->setObjectName(QStringLiteral("homeHistoryEmptyTitle"));
    auto* empty_subtitle = new QLabel(QStringLiteral("Grave uma frase para aparecer aqui."));
    empty_subtitle->setObjectName(QStringLiteral("homeHistoryEmptySubtitle"));
    empty->addWidget(empty_title, 0, Qt::AlignHCenter);
    empty->addWidget(empty_subtitle, 0, Qt::AlignHCenter);
    recent->addWidget(m_empty_state);

    m_list->setObjectName(QStringLiteral("homeHistoryList"));
    m_list_layout->setContentsMargins(0, 6, 0, 6);
    m_list_layout->setSpacing(12);
    recent->addWidget(m_list);
    recent->addStretch(1);
    m_column->addWidget(card, 1);

    connect(m_clear_button, &QPushButton::clicked, this, &HomePage::clear_history);
    connect(m_history_button, &QPushButton::clicked, this, &HomePage::history_page_requested);

    setWidget(content);
    style_text_buttons();
    apply_layout(width() < kCompactWidth);
    m_watch = new HistoryWatch(m_history, this);
    connect(m_watch, &HistoryWatch::changed, this, &HomePage::refresh_recent);
    refresh_recent();
}

HomePage::~HomePage() = default;

void HomePage::set_action(const QString& text, const QString& color) {
    m_action_label->setText(text);
    if (color != m_action_color) {
        m_action_color = color;
        m_action_label->setStyleSheet(action_style(color));
    }
}

QString HomePage::action_text() const {
    return m_action_label->text();
}

QString HomePage::hotkey_text() const {
    return m_hotkey_pill->text();
}

QString HomePage::count_text() const {
    return m_count_label->text();
}

bool HomePage::empty_state_shown() const {
    return !m_empty_state->isHidden();
}

void HomePage::set_status(const QString& primary, const QString& /*secondary*/, const QString& /*color*/) {
    const QString idle = QString::fromLatin1(kIdleColor);
    if (primary.contains(QStringLiteral("Gravando"))) {
        m_record_button->set_state(RecordButton::State::recording);
        m_status_badge->set_status(primary, QString::fromLatin1(kRecordingColor), true);
        set_action(QStringLiteral("Solte para parar"), QString::fromLatin1(kRecordingColor));
    } else if (primary.contains(QStringLiteral("Processando")) || primary.contains(QStringLiteral("Transcrevendo"))) {
        m_record_button->set_state(RecordButton::State::processing);
        m_status_badge->set_status(primary, QString::fromLatin1(kProcessingColor), false);
        set_action(QStringLiteral("Transcrevendo..."), QString::fromLatin1(kProcessingColor));
    } else if (primary.contains(QStringLiteral("Erro"))) {
        m_record_button->set_state(RecordButton::State::idle);
        m_status_badge->set_status(primary, QString::fromLatin1(kRecordingColor), false);
        set_action(QStringLiteral("Clique para gravar"), idle);
    } else {
        m_record_button->set_state(RecordButton::State::idle);
        m_status_badge->set_status(primary, idle, false);
        set_action(QStringLiteral("Clique para gravar"), idle);
    }
}

void HomePage::set_transcription(const QString& /*text*/) {
    refresh_recent();
}

void HomePage::append_transcription(const QString& /*text*/) {
    refresh_recent();
}

void HomePage::update_mode_info(const QString& /*mode*/, const QString& hotkey) {
    m_hotkey_pill->setText(hotkey_label(hotkey));
}

void HomePage::connect_actions(std::function<void()> mic_callback) {
    m_mic_callback = std::move(mic_callback);
}

void HomePage::set_recording_query(std::function<bool()> is_recording) {
    m_is_recording = std::move(is_recording);
}

void HomePage::set_mic_test_factory(MicTestFactory factory) {
    m_mic_test_factory = std::move(factory);
}

void HomePage::open_mic_test() {
    if (m_is_recording && m_is_recording()) {
        QString window_class = QString::fromLatin1(window()->metaObject()->className());
        window_class = window_class.mid(window_class.lastIndexOf(QStringLiteral("::")) + 1);
        if (window_class.startsWith(QLatin1Char(':'))) window_class.remove(0, 1);
        log()->info("Mic test blocked: app is_recording=True (window={})", window_class.toStdString());
        QMessageBox::information(this, QStringLiteral("Microfone"),
                                 QStringLiteral("Pare a gravação antes de testar o microfone."));
        return;
    }
    if (!m_mic_test_factory) return;
    std::unique_ptr<QDialog> dialog = m_mic_test_factory(this);
    if (!dialog) return;
    const QPointer<QDialog> alive(dialog.get());
    dialog->exec();
    // Someone else (its parent going away) may have deleted it meanwhile.
    if (!alive) (void)dialog.release();
}

void HomePage::set_theme(Theme theme) {
    m_palette = get_colors(theme);
    m_mic_button->set_palette(m_palette);
    style_text_buttons();
}

void HomePage::style_text_buttons() {
    const QString dim = m_palette[ColorRole::foreground_dim].name();
    const QString foreground = m_palette[ColorRole::foreground].name();
    const QString accent = m_palette[ColorRole::accent].name();
    // Every state is spelled out, so the application's filled push button
    // never shows through; the keyboard focus draws a thin accent outline.
    const QString sheet = QStringLiteral(
                              "QPushButton { background-color: transparent; border: none; color: %1;"
                              " font-size: 11px; font-weight: 700; letter-spacing: 0.5px; padding: 4px 8px;"
                              " border-radius: 6px; }"
                              "QPushButton:hover, QPushButton:pressed { background-color: transparent; color: %2; }"
                              "QPushButton:focus { background-color: transparent; border: 1px solid %3;"
                              " padding: 3px 7px; }"
                              "QPushButton:disabled { background-color: transparent; color: %1; }")
                              .arg(dim, foreground, accent);
    m_clear_button->setStyleSheet(sheet);
    m_history_button->setStyleSheet(sheet);
}

void HomePage::refresh_recent() {
    m_watch->mark_read();
    std::vector<storage::HistoryEntry> entries;
    std::size_t total = 0;
    if (m_history != nullptr) {
        try {
            entries = m_history->get_all(kRecentCount);
            total = m_history->size();
        } catch (const std::exception& e) {
            log()->warn("Could not read the recent history: {}", e.what());
            entries.clear();
            total = 0;
        }
    }

    m_count_label->setText(total > 0 ? QStringLiteral("%1 de %2").arg(entries.size()).arg(total) : QString());

    const auto copy = [](const QString& text) {
        if (text.isEmpty()) return;
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    // The items are kept and given the new entries; the spares are hidden.
    m_items.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        if (i == m_item_pool.size()) {
            auto* item = new HistoryPreviewItem(entries[i], copy, m_list);
            m_list_layout->addWidget(item);
            m_item_pool.push_back(item);
        }
        HistoryPreviewItem* item = m_item_pool[i];
        item->set_entry(entries[i], last);
        item->show();
        m_items.push_back(item);
    }
    for (std::size_t i = m_items.size(); i < m_item_pool.size(); ++i) m_item_pool[i]->hide();

    m_empty_state->setVisible(m_items.empty());
    m_list->setVisible(!m_items.empty());
}

bool HomePage::confirms_clear(const QString& answer) {
    return answer.trimmed().toUpper() == QStringLiteral("LIMPAR");
}

void HomePage::clear_history() {
    if (m_history == nullptr) return;
    bool ok = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Confirmar"),
                                                 QStringLiteral("Digite 'LIMPAR' para apagar o histórico:"),
                                                 QLineEdit::Normal, QString(), &ok);
    if (!ok || !confirms_clear(answer)) return;
    try {
        m_history->clear();
        log()->info("History cleared from the home page");
    } catch (const std::exception& e) {
        log()->error("Could not clear the history: {}", e.what());
    }
    refresh_recent();
    HistoryWatch::announce(m_history);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const bool compact = width() < kCompactWidth;
    if (compact != m_compact) apply_layout(compact);
}

void HomePage::apply_layout(bool compact) {
    m_compact = compact;
    if (compact) {
        m_column->setContentsMargins(24, 20, 24, 20);
        m_column->setSpacing(20);
        m_hero->setContentsMargins(0, 12, 0, 12);
        m_hero->setSpacing(20);
        m_record_button->setFixedSize(kCompactButtonSize, kCompactButtonSize);
    } else {
        m_column->setContentsMargins(40, 40, 40, 40);
        m_column->setSpacing(32);
        m_hero->setContentsMargins(0, 20, 0, 20);
        m_hero->setSpacing(28);
        m_record_button->setFixedSize(RecordButton::kSize, RecordButton::kSize);
    }
}

} // namespace murmo::ui
