#include "ui/components/status_pill.h"

#include "ui/components/waveform_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace murmo::ui {

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent), m_dot(new QFrame(this)), m_primary(new QLabel(QStringLiteral("Pronto"), this)),
      m_secondary(new QLabel(QStringLiteral("Aguardando áudio"), this)) {
    setObjectName(QStringLiteral("statusPill"));
    setAttribute(Qt::WA_StyledBackground);

    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_dot->setFixedSize(10, 10);
    // A state's texts may carry the server's error message: shown as written.
    m_primary->setTextFormat(Qt::PlainText);
    m_secondary->setTextFormat(Qt::PlainText);
    m_primary->setObjectName(QStringLiteral("statusPrimary"));
    m_secondary->setObjectName(QStringLiteral("statusSecondary"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_primary);
    texts->addWidget(m_secondary);
    row->addLayout(texts);
    row->addStretch(1);
}

void StatusPill::set_status(const QString& primary, const QString& secondary, const QString& color) {
    m_primary->setText(primary);
    m_secondary->setText(secondary);
    m_dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 5px;").arg(color));
}

namespace {

WaveformWidget::Options badge_waveform() {
    WaveformWidget::Options options;
    options.num_bars = 5;
    options.minimum_size = QSize(28, 12);
    options.maximum_size = QSize(32, 12);
    return options;
}

} // namespace

StatusBadgeMini::StatusBadgeMini(QWidget* parent)
    : QWidget(parent), m_waveform(new WaveformWidget(badge_waveform(), this)),
      m_label(new QLabel(QStringLiteral("Pronto"), this)) {
    setObjectName(QStringLiteral("statusBadgeMini"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_waveform->hide();
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(QStringLiteral("statusBadgeText"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignVCenter);
    row->addWidget(m_waveform, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
}

void StatusBadgeMini::set_status(const QString& text, const QString& color, bool show_waveform) {
    m_label->setText(text);
    m_waveform->set_color(QColor(color));
    m_waveform_shown = show_waveform;
    m_waveform->setVisible(show_waveform);
    if (show_waveform) {
        m_waveform->start_animation();
    } else {
        m_waveform->stop_animation();
    }
}

void StatusBadgeMini::set_level(double level) {
    if (m_waveform_shown) m_waveform->set_level(level);
}

} // namespace murmo::ui
