#include "ui/components/stat_cards.h"

#include "ui/components/kit_builders.h"
#include "ui/components/accessibility.h"
#include "ui/components/kit_style.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace murmo::ui {
namespace {

const QString kInfoGlyph = QStringLiteral("ⓘ");

QPushButton* make_info_badge(const QString& object_name, const QString& title, const QString& info_text) {
    auto* badge = new QPushButton(kInfoGlyph);
    badge->setObjectName(object_name);
    badge->setFlat(true);
    badge->setCursor(Qt::PointingHandCursor);
    badge->setToolTip(info_text);
    // Only a glyph: screen readers get a name and the text as description.
    badge->setAccessibleName(QStringLiteral("Informações sobre %1").arg(title));
    badge->setAccessibleDescription(info_text);
    return badge;
}

} // namespace

StatCard::StatCard(const QString& title, const QString& value, const QString& hint, const QString& info_text,
                   const QString& icon, QWidget* parent)
    : QFrame(parent), m_value(named_label(value, QStringLiteral("statValue"))) {
    setObjectName(QStringLiteral("statCard"));
    setMinimumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(named_label(title, QStringLiteral("statTitle")));
    top->addStretch(1);
    if (!icon.isEmpty()) top->addWidget(named_label(icon, QStringLiteral("statIcon")));
    if (!info_text.isEmpty()) {
        m_info = make_info_badge(QStringLiteral("statInfoBadge"), title, info_text);
        // Fixed, so that the focus outline does not move the row.
        m_info->setFixedSize(18, 18);
        m_info->setFocusPolicy(Qt::TabFocus);
        activate_on_enter(m_info);
        connect(m_info, &QPushButton::clicked, this, [this] {
            QToolTip::showText(m_info->mapToGlobal(QPoint(0, m_info->height())), m_info->toolTip(), m_info);
        });
        top->addWidget(m_info);
    }
    column->addLayout(top);

    m_value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_value);
    auto* hint_label = named_label(hint, QStringLiteral("statSubtitle"));
    hint_label->setWordWrap(true);
    column->addWidget(hint_label);
}

KPIItem::KPIItem(const QString& title, const QString& value, const QString& subtext, const QString& info_text,
                 const QString& icon, const QString& accent_color, QWidget* parent)
    : QWidget(parent), m_info_text(info_text), m_value(named_label(value, QStringLiteral("kpiValue"))) {
    setObjectName(QStringLiteral("kpiItem"));
    // The divider line is the item's own left border.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("divider", false);

    // The style sheet's side padding of the item: the card sits inside it, the
    // divider line outside.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 0);
    outer->setSpacing(0);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("statsKpiCard"));
    if (!accent_color.isEmpty()) {
        card->setStyleSheet(QStringLiteral("QFrame#statsKpiCard { border-left: 3px solid %1; }").arg(accent_color));
    }
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);
    if (!icon.isEmpty()) top->addWidget(named_label(icon, QStringLiteral("statIcon")));
    top->addWidget(named_label(title, QStringLiteral("kpiTitle")));
    top->addStretch(1);
    if (!info_text.isEmpty()) {
        m_info = make_info_badge(QStringLiteral("kpiInfoBadge"), title, info_text);
        m_info->setFixedSize(16, 16);
        m_info->setFocusPolicy(Qt::NoFocus);
        m_info->setToolTipDuration(kInfoTipMs);
        // The tip shows even while the window is not the active one.
        m_info->setAttribute(Qt::WA_AlwaysShowToolTips);
        m_info->installEventFilter(this);
        connect(m_info, &QPushButton::clicked, this, [this] { show_info(true); });
        top->addWidget(m_info);
    }
    column->addLayout(top);
    column->addWidget(m_value);
    auto* sub = named_label(subtext, QStringLiteral("kpiSubtext"));
    sub->setWordWrap(true);
    column->addWidget(sub);
}

void KPIItem::show_info(bool at_pointer) {
    // At the pointer when it is over the badge, else (pressed through
    // assistive technology) just below the badge.
    QPoint where = QCursor::pos();
    if (!at_pointer || !m_info->rect().contains(m_info->mapFromGlobal(where))) {
        where = m_info->mapToGlobal(QPoint(0, m_info->height()));
    }
    QToolTip::showText(where, m_info_text, m_info, {}, kInfoTipMs);
}

bool KPIItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_info) {
        switch (event->type()) {
        case QEvent::Enter:
            show_info(true);
            break;
        case QEvent::Leave:
            QToolTip::hideText();
            break;
        case QEvent::ToolTip:
            // Already shown on entering.
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

KPIBand::KPIBand(const std::vector<KPIItem*>& items, QWidget* parent)
    : QWidget(parent), m_items(items), m_grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("kpiBand"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(14);
    arrange(4);
}

void KPIBand::arrange(int columns) {
    for (KPIItem* item : m_items) m_grid->removeWidget(item);
    // Columns of an earlier, wider arrangement must not keep their share.
    for (int column = 0; column < m_grid->columnCount(); ++column) m_grid->setColumnStretch(column, 0);

    m_columns = std::max(1, columns);
    for (int column = 0; column < m_columns; ++column) m_grid->setColumnStretch(column, 1);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const int index = static_cast<int>(i);
        KPIItem* item = m_items[i];
        m_grid->addWidget(item, index / m_columns, index % m_columns);
        item->setProperty("divider", index % m_columns != 0);
        repolish(item);
    }
}

} // namespace murmo::ui
