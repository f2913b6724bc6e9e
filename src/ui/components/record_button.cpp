/*
 * Paints and runs a round button with the states idle, recording and processing. set_state() stops
 * the three timers and starts the one for the new state; each tick advances that state's animation
 * values and asks for a repaint, and paintEvent() draws from m_state and those values. Mouse, keys
 * and the accessible press action all end in click(), which calls the callback and does not change
 * the state itself: whoever handles the press has to call set_state(). The accessibility factory
 * is installed with the first button.
 */
#include "ui/components/record_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace murmo::ui {
namespace {

// Whole pixels: the painting truncates every coordinate.
int px(double value) {
    // The cut is toward zero: 22.4 becomes 22 and -22.4 becomes -22.
    return static_cast<int>(value);
}

// A glow around the centre: transparent at the centre and at the rim, the
// colour at `peak_alpha` at 65 % of the radius. The radius stays inside the
// widget.
void paint_halo(QPainter& painter, QPoint centre, int radius, int limit, QColor color, int peak_alpha) {
    // A 140 px widget has a limit of 69, so a halo asked for at 72 is drawn at 69 and is not cut
    // off at the widget's edge.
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
    // The scale stops at 0.7, reached at 98 px; smaller widgets do not shrink the drawing further.
    const double k = std::max(0.7, side / 140.0);
    QColor accent = accent_base.isValid() ? accent_base : main;
    // Partly transparent, so the head's colour shows through the capsule.
    accent.setAlpha(140);

    // Each part below is placed from the one above it. At scale 1 the head ends at cy + 10, the
    // collar spans cy + 12 to cy + 17, the stem cy + 19 to cy + 29 and the base cy + 32 to cy +
    // 39; changing one height moves all that follows.
    const QRect head(px(cx - 16 * k), px(cy - 30 * k), px(32 * k), px(40 * k));
    fill_rounded(painter, head, 12 * k, main);

    const int capsule_width = px(16 * k);
    const QRect capsule(px(cx - 8 * k), head.top() + px(7 * k), capsule_width, px(26 * k));
    fill_rounded(painter, capsule, 7 * k, accent);

    QPen grille(main, 1.8 * k, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(grille);
    painter.setBrush(Qt::NoBrush);
    const int grille_left = capsule.left() + px(3 * k);
    // Left plus width, because QRect::right() is one pixel less. At scale 1 the lines run from cx
    // - 5 to cx + 5.
    const int grille_right = capsule.left() + capsule_width - px(3 * k);
    for (const double offset : {6.0, 12.0, 18.0}) {
        const int y = capsule.top() + px(offset * k);
        painter.drawLine(grille_left, y, grille_right, y);
    }

    // Top plus height for the same reason: QRect::bottom() is one pixel less.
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
            // A name set on the widget wins over the one that follows the state.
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
        // click() does not look at whether the button is enabled, so the check has to be made
        // here.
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
    // The match on the class name is what makes the cast below valid. A null result leaves the
    // object to the other factories.
    if (class_name == QLatin1String(RecordButton::staticMetaObject.className())) {
        return new RecordButtonAccessible(static_cast<RecordButton*>(object));
    }
    return nullptr;
}

void install_record_button_accessibility() {
    // A local static is initialised once, so the factory is installed once however many buttons
    // are created.
    static const bool installed = [] {
        QAccessible::installFactory(&record_button_factory);
        return true;
    }();
    (void)installed;
}
} // namespace

// No timer starts here: an idle button begins to animate in showEvent().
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
    // Idle leaves the switch for the final return. With no default case, compilers can warn when a
    // new state is not handled.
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

// Setting the current state again restarts its timer and the pulse but sends no accessibility
// events. The spinner's angle and the idle phase carry on from where they were.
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
        // A hidden button does not animate while idle; showEvent() starts the timer later.
        if (isVisible()) m_idle_timer.start();
        break;
    }
    update();
    // Sent after m_state has changed, since a listener may ask for the name and state at once.
    if (renamed) {
        QAccessibleEvent name_changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name_changed);
        QAccessible::State busy;
        // The set bit tells which flag is concerned, not its new value; that is read from the
        // accessible's state().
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
    // Moves between 0 and 1 in about 20 steps each way; the direction turns when an end is reached
    // or passed.
    m_pulse += 0.05 * m_pulse_direction;
    if (m_pulse >= 1.0) {
        m_pulse_direction = -1;
    } else if (m_pulse <= 0.0) {
        m_pulse_direction = 1;
    }
    update();
}

void RecordButton::step_spinner() {
    // 8 degrees a tick, so a full turn takes 45 ticks.
    m_spinner_angle = (m_spinner_angle + 8) % 360;
    update();
}

void RecordButton::step_idle() {
    if (m_state != State::idle) return;
    // 6.28 is nearly a full sine period, so the wrap makes no visible jump; one breath takes about
    // 157 ticks.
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
    // The 14 px around the disc leave room for the halo and the focus ring. A 140 px widget gives
    // a radius of 56 and a halo limit of 69.
    const double r = side / 2.0 - 14;
    const int halo_limit = px(side / 2.0 - 1);

    switch (m_state) {
    case State::idle: {
        const double breath = std::sin(m_idle_phase);
        // The disc breathes by 4.5 %: a radius of 56 varies between 53 and 58 after truncation.
        // The halo's peak alpha moves with it, from 55 to 125.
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
        // The stop square, 28 px at every widget size and centred by its half of 14.
        fill_rounded(painter, QRect(cx - 14, cy - 14, 28, 28), 8, icon_color());
        break;
    }
    case State::processing: {
        paint_halo(painter, centre, px(r + 14), halo_limit, processing_color(), 110);
        paint_disc(painter, centre, px(r), processing_color());
        painter.setPen(QPen(icon_color(), 4, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree. The arc covers three quarters of the circle,
        // and the open quarter makes the turning visible.
        painter.drawArc(QRect(cx - 26, cy - 26, 52, 52), m_spinner_angle * 16, 270 * 16);
        break;
    }
    }

    if (hasFocus()) {
        // The keyboard focus: a thin ring just outside the disc.
        painter.setPen(QPen(focus_color(), 2));
        painter.setBrush(Qt::NoBrush);
        // Beyond the idle disc even at its widest: 64 against 58 in a 140 px widget.
        const int ring = px(r + 8);
        painter.drawEllipse(centre, ring, ring);
    }
}

void RecordButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // Acts on the press, not the release, so moving the pointer away afterwards does not
        // cancel it.
        click();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RecordButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool activates = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier, which is therefore ignored. With Ctrl,
    // Shift or Alt held the key goes to the base class.
    if (activates && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        // A held key repeats: the repeats are accepted but do not click, or the button would fire
        // again and again.
        if (!event->isAutoRepeat()) click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecordButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // set_state() may have started the timer already; a second start would restart its interval.
    if (m_state == State::idle && !m_idle_timer.isActive()) m_idle_timer.start();
}

void RecordButton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The other two timers run on while hidden, so showEvent() has only this one to start again.
    m_idle_timer.stop();
}

void RecordButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // paintEvent() draws the ring from hasFocus(), so gaining or losing the focus needs a repaint.
    update();
}

void RecordButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace murmo::ui
