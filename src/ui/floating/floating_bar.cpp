#include "ui/floating/floating_bar.h"

#include "base/logging.h"
#include "ui/components/waveform_widget.h"
#include "ui/theme/theme.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.floating">;

constexpr double kLevelGain = 5.0;
constexpr double kProcessingLevel = 0.15;
constexpr double kIdleBorderOpacity = 0.7;

QColor bar_color(ColorRole role) {
    return floating_colors().color(role);
}

// What a screen reader says of the bar in each state.
QString spoken_state(core::FloatingBarView::State state) {
    using State = core::FloatingBarView::State;
    switch (state) {
    case State::hidden:
        return QStringLiteral("Oculta");
    case State::idle:
        return QStringLiteral("Pronto");
    case State::recording:
        return QStringLiteral("Gravando");
    case State::processing:
        return QStringLiteral("Processando");
    case State::success:
        return QStringLiteral("Concluído");
    case State::error:
        return QStringLiteral("Erro");
    }
    return {};
}

} // namespace

FloatingPill::FloatingPill(QWidget* parent) : QWidget(parent), m_border(bar_color(ColorRole::success)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void FloatingPill::set_border_color(const QColor& color) {
    m_border = color;
    update();
}

void FloatingPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2.0;
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0.0, m_background_start);
    gradient.setColorAt(1.0, m_background_end);
    painter.setBrush(gradient);
    painter.setPen(QPen(m_border, 1.0));
    painter.drawRoundedRect(box, radius, radius);
}

FloatingBar::FloatingBar(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus),
      m_current_color(bar_color(ColorRole::recording)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The bar is never the active window; its error's tooltip shows anyway.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("floatingBarWindow"));
    setAccessibleName(QStringLiteral("Barra de status do MURMO"));
    setMinimumSize(kCollapsedSize);
    setMaximumSize(kExpandedSize);
    resize(kCollapsedSize);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_pill = new FloatingPill(this);
    m_pill->setObjectName(QStringLiteral("floatingBar"));
    outer->addWidget(m_pill);

    auto* inner = new QHBoxLayout(m_pill);
    inner->setContentsMargins(3, 1, 3, 1);
    inner->setSpacing(2);
    WaveformWidget::Options options;
    options.num_bars = 16;
    options.bar_width = 2;
    options.bar_spacing = 1;
    options.min_bar_height = 2;
    options.expand_width = true;
    options.fixed_height = 10;
    options.fill_width = true;
    options.style = WaveformWidget::Style::sine;
    m_waveform = new WaveformWidget(options, m_pill);
    m_waveform->setFocusPolicy(Qt::NoFocus);
    m_waveform->hide();
    inner->addWidget(m_waveform, 1);

    // The opacity of the whole bar: the pill fills the window.
    m_opacity = new QGraphicsOpacityEffect(m_pill);
    m_opacity->setOpacity(0.0);
    m_pill->setGraphicsEffect(m_opacity);

    m_size_animation = new QPropertyAnimation(this, "geometry", this);
    m_size_animation->setDuration(kSizeAnimationMs);
    m_size_animation->setEasingCurve(QEasingCurve::OutQuart);
    m_fade_animation = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade_animation->setDuration(kFadeMs);
    m_fade_animation->setEasingCurve(QEasingCurve::Linear);

    m_auto_hide.setSingleShot(true);
    connect(&m_auto_hide, &QTimer::timeout, this, [this] {
        if (m_state == State::success || m_state == State::error) hide();
    });

    hide();
}

FloatingBar::~FloatingBar() {
    m_size_animation->stop();
    m_fade_animation->stop();
}

std::string_view FloatingBar::state_text(State state) {
    switch (state) {
    case State::hidden:
        return "hidden";
    case State::idle:
        return "idle";
    case State::recording:
        return "recording";
    case State::processing:
        return "processing";
    case State::success:
        return "success";
    case State::error:
        return "error";
    }
    return "hidden";
}

QRect FloatingBar::geometry_in(const QRect& available, QSize size) {
    // The area's own origin counts too: a panel at the top or left, or a
    // screen right of another, moves the area away from the desktop origin.
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + available.height() - size.height() - kBottomMargin;
    return {QPoint(x, y), size};
}

double FloatingBar::opacity() const {
    return m_opacity->opacity();
}

QRect FloatingBar::available_area() const {
    QScreen* where = isVisible() ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr) where = QGuiApplication::primaryScreen();
    return where != nullptr ? where->availableGeometry() : QRect(0, 0, 1280, 800);
}

void FloatingBar::show_recording() {
    m_auto_hide.stop();
    m_state = State::recording;
    m_waveform->set_color(bar_color(ColorRole::recording));
    m_waveform->start_animation();
    m_waveform->show();
    set_state(State::recording, bar_color(ColorRole::recording));
    log()->info("Floating bar: Recording");
}

void FloatingBar::show_processing() {
    m_auto_hide.stop();
    m_state = State::processing;
    m_waveform->set_color(bar_color(ColorRole::processing));
    m_waveform->set_level(kProcessingLevel);
    m_waveform->start_animation();
    m_waveform->show();
    set_state(State::processing, bar_color(ColorRole::processing));
    log()->info("Floating bar: Processing");
}

void FloatingBar::show_success(int auto_hide_ms) {
    m_auto_hide.stop();
    m_state = State::success;
    m_waveform->stop_animation();
    m_waveform->set_color(bar_color(ColorRole::success));
    set_state(State::success, bar_color(ColorRole::success));
    log()->info("Floating bar: Success");
    schedule_auto_hide(auto_hide_ms);
}

void FloatingBar::show_idle() {
    m_auto_hide.stop();
    m_state = State::idle;
    m_waveform->stop_animation();
    m_waveform->set_color(bar_color(ColorRole::success));
    m_waveform->hide();
    QColor border = bar_color(ColorRole::success);
    border.setAlphaF(static_cast<float>(kIdleBorderOpacity));
    set_state(State::idle, border);
    log()->info("Floating bar: Idle");
}

void FloatingBar::show_error(const core::FailureReason& failure, int auto_hide_ms) {
    m_auto_hide.stop();
    m_state = State::error;
    m_waveform->stop_animation();
    m_waveform->set_color(bar_color(ColorRole::error));
    set_state(State::error, bar_color(ColorRole::error), QString::fromStdString(failure.text));
    log()->warn("Floating bar: Error - {}", failure.text);
    schedule_auto_hide(auto_hide_ms);
}

void FloatingBar::hide() {
    m_auto_hide.stop();
    m_waveform->stop_animation();
    m_state = State::hidden;
    setAccessibleDescription(spoken_state(m_state));
    m_pill->setToolTip(QString());
    m_pill->setAccessibleDescription(QString());
    fade_out();
    log()->info("Floating bar: Hidden");
}

void FloatingBar::set_audio_level(float level) {
    const double shown = std::clamp(static_cast<double>(level) * kLevelGain, 0.0, 1.0);
    m_waveform->set_level(std::isnan(shown) ? 0.0 : shown);
}

void FloatingBar::set_state(State state, const QColor& border, const QString& reason) {
    m_state = state;
    m_current_color = border;
    m_pill->set_border_color(border);
    // The bar says its state; an error says why as well.
    const QString spoken = spoken_state(state);
    setAccessibleDescription(reason.isEmpty() ? spoken : spoken + QStringLiteral(": ") + reason);
    m_pill->setToolTip(reason);
    m_pill->setAccessibleDescription(reason);
    apply_expansion();
    fade_in();
}

void FloatingBar::apply_expansion() {
    const bool wanted =
        m_hovered || m_state == State::recording || m_state == State::processing || m_state == State::error;
    if (wanted == m_expanded) return;
    m_expanded = wanted;
    if (wanted) {
        animate_to(kExpandedSize);
        m_waveform->setVisible(m_state == State::recording || m_state == State::processing || m_hovered);
    } else {
        m_waveform->hide();
        animate_to(kCollapsedSize);
    }
}

void FloatingBar::animate_to(QSize size) {
    m_size_animation->stop();
    m_size_animation->setStartValue(geometry());
    m_size_animation->setEndValue(geometry_in(available_area(), size));
    m_size_animation->start();
    m_pill->set_border_color(m_current_color);
}

void FloatingBar::fade_in() {
    m_hiding = false;
    if (!isVisible()) {
        setGeometry(geometry_in(available_area(), size()));
        QWidget::show();
    }
    raise();
    m_fade_animation->stop();
    m_fade_animation->setStartValue(m_opacity->opacity());
    m_fade_animation->setEndValue(1.0);
    m_fade_animation->start();
}

void FloatingBar::fade_out() {
    if (m_hiding) return;
    m_hiding = true;
    m_fade_animation->stop();
    m_fade_animation->setStartValue(m_opacity->opacity());
    m_fade_animation->setEndValue(0.0);
    disconnect(m_fade_done);
    m_fade_done = connect(m_fade_animation, &QPropertyAnimation::finished, this, [this] {
        disconnect(m_fade_done);
        if (!m_hiding) return;
        m_hiding = false;
        QWidget::hide();
        Q_EMIT closed();
    });
    m_fade_animation->start();
}

void FloatingBar::schedule_auto_hide(int auto_hide_ms) {
    // One timer for the bar: whatever is shown next stops it, so an older
    // display's time never hides a newer one.
    if (auto_hide_ms > 0) m_auto_hide.start(auto_hide_ms);
}

void FloatingBar::set_hovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    apply_expansion();
}

void FloatingBar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    set_hovered(true);
}

void FloatingBar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    set_hovered(false);
}

} // namespace murmo::ui
