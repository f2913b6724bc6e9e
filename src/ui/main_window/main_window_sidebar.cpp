#include "ui/main_window/main_window.h"
#include "ui/main_window/main_window_nav.h"

#include "base/logging.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"
#include "ui/components/accessibility.h"
#include "ui/components/icon_font.h"
#include "ui/components/icon_nav_button.h"
#include "ui/components/kit_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

// The side bar: brand row, navigation buttons, theme and collapse buttons,
// and its collapsed and expanded looks.
namespace murmo::ui {
namespace {

namespace fs = std::filesystem;
namespace key = storage::key;

constexpr auto log = &base::component_logger<"ui.main_window">;

QString qs(const std::string& text) { return QString::fromStdString(text); }

using detail::kNavPages;

QString nav_label(MainPage page) {
    switch (page) {
    case MainPage::home: return QStringLiteral("Início");
    case MainPage::history: return QStringLiteral("Histórico");
    case MainPage::settings: return QStringLiteral("Configurações");
    case MainPage::stats: return QStringLiteral("Estatísticas");
    case MainPage::support: return QStringLiteral("Suporte");
    case MainPage::login: break;
    }
    return {};
}

Glyph nav_glyph(MainPage page) {
    switch (page) {
    case MainPage::home: return Glyph::microphone;
    case MainPage::history: return Glyph::history;
    case MainPage::settings: return Glyph::cog;
    case MainPage::stats: return Glyph::chart_bar;
    case MainPage::support: return Glyph::life_ring;
    case MainPage::login: break;
    }
    return Glyph::microphone;
}

// The pictures of the brand row, in the application folder.
fs::path logo_path(const fs::path& root, Theme theme) {
    return root / "logos e files design" / "ui logos" /
           (theme == Theme::beige ? "logo_01-_icone_-_preto-removebg-preview.png"
                                  : "logo_01-_icone-_branco-removebg-preview.png");
}

} // namespace

void MainWindow::build_sidebar() {
    m_sidebar = new QFrame(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFixedWidth(240);
    m_sidebar_layout = new QVBoxLayout(m_sidebar);
    m_sidebar_layout->setContentsMargins(16, 20, 16, 20);
    m_sidebar_layout->setSpacing(8);

    auto* brand = new QHBoxLayout();
    brand->setSpacing(10);
    m_logo = new QLabel(m_sidebar);
    m_logo->setObjectName(QStringLiteral("brandLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    brand->addWidget(m_logo, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_brand_title = new QLabel(QStringLiteral("MURMO"), m_sidebar);
    m_brand_title->setObjectName(QStringLiteral("brandTitle"));
    brand->addWidget(m_brand_title);
    brand->addStretch();
    m_sidebar_layout->addLayout(brand);
    m_sidebar_layout->addSpacing(6);

    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        const MainPage page = kNavPages[i];
        auto* button = new IconNavButton(nav_label(page), {}, true, m_sidebar);
        button->setProperty("fullText", nav_label(page));
        button->setToolTip(nav_label(page));
        button->setAccessibleName(nav_label(page));
        connect(button, &QPushButton::clicked, this, [this, page] { switch_to(page); });
        m_nav[i] = button;
        m_sidebar_layout->addWidget(button);
    }
    m_sidebar_layout->addStretch();

    m_footer = new QBoxLayout(QBoxLayout::LeftToRight);
    m_footer->setContentsMargins(0, 8, 0, 0);
    m_footer->setSpacing(8);
    m_theme_button = new QPushButton(m_sidebar);
    m_theme_button->setObjectName(QStringLiteral("iconButton"));
    m_theme_button->setFixedSize(32, 32);
    m_theme_button->setToolTip(QStringLiteral("Alternar tema"));
    m_theme_button->setAccessibleName(QStringLiteral("Alternar tema"));
    make_keyboard_button(m_theme_button);
    connect(m_theme_button, &QPushButton::clicked, this, [this] { toggle_theme(); });
    m_collapse_button = new QPushButton(m_sidebar);
    m_collapse_button->setObjectName(QStringLiteral("iconButton"));
    m_collapse_button->setFixedSize(32, 32);
    m_collapse_button->setToolTip(QStringLiteral("Recolher sidebar"));
    m_collapse_button->setAccessibleName(QStringLiteral("Recolher sidebar"));
    make_keyboard_button(m_collapse_button);
    connect(m_collapse_button, &QPushButton::clicked, this, [this] { toggle_sidebar(); });
    m_footer->addWidget(m_theme_button);
    m_footer->addWidget(m_collapse_button);
    m_footer->addStretch();
    m_sidebar_layout->addLayout(m_footer);
}

IconNavButton* MainWindow::nav_button(MainPage page) const {
    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        if (kNavPages[i] == page) return m_nav[i];
    }
    return nullptr;
}

// --- Side bar ------------------------------------------------------------

void MainWindow::toggle_sidebar() { set_sidebar_collapsed(!m_sidebar_collapsed); }

void MainWindow::set_sidebar_collapsed(bool collapsed) {
    m_sidebar_collapsed = collapsed;
    m_sidebar->setFixedWidth(collapsed ? 64 : 220);
    if (collapsed) {
        m_sidebar_layout->setContentsMargins(10, 16, 10, 16);
    } else {
        m_sidebar_layout->setContentsMargins(16, 16, 16, 16);
    }
    m_brand_title->setVisible(!collapsed);
    m_footer->setDirection(collapsed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_footer->setSpacing(collapsed ? 6 : 8);
    m_footer->setAlignment(collapsed ? Qt::AlignHCenter : Qt::AlignLeft);
    for (IconNavButton* button : m_nav) {
        button->setText(collapsed ? QString() : button->property("fullText").toString());
        button->setMinimumWidth(collapsed ? 0 : 180);
        button->setIconSize(collapsed ? QSize(20, 20) : QSize(18, 18));
        button->setProperty("collapsed", collapsed);
        repolish(button);
    }
    const QString tip = collapsed ? QStringLiteral("Expandir sidebar") : QStringLiteral("Recolher sidebar");
    m_collapse_button->setToolTip(tip);
    m_collapse_button->setAccessibleName(tip);
    refresh_logo();
    refresh_icons();
    if (m_context.settings != nullptr) {
        try {
            m_context.settings->set(key::sidebar_collapsed, collapsed);
            m_context.settings->save();
        } catch (const std::exception& e) {
            log()->debug("Sidebar state not saved\n{}", e.what());
        }
    }
}

QPixmap MainWindow::logo_picture(Theme theme) {
    const fs::path path = logo_path(m_context.root_dir, theme);
    const QString cache_key = QString::fromLatin1(theme_name(theme).data()) + QLatin1Char('|') +
                              qs(storage::path_to_utf8(path));
    if (const auto found = m_logo_cache.constFind(cache_key); found != m_logo_cache.constEnd()) return *found;
    QImage image(qs(storage::path_to_utf8(path)));
    if (image.isNull()) return {};
    if (theme == Theme::beige) {
        // The dark picture sits on white: the white goes.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qRed(line[x]) >= 245 && qGreen(line[x]) >= 245 && qBlue(line[x]) >= 245) line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    QPixmap picture = QPixmap::fromImage(image);
    m_logo_cache.insert(cache_key, picture);
    return picture;
}

void MainWindow::refresh_logo() {
    const int height = m_sidebar_collapsed ? 32 : 42;
    const QPixmap picture = logo_picture(m_theme);
    if (picture.isNull()) {
        m_logo->setPixmap({});
        m_logo->setText(QStringLiteral("🎙"));
        m_logo->setStyleSheet(QStringLiteral("font-size: 28px;"));
    } else {
        m_logo->setStyleSheet({});
        m_logo->setText({});
        m_logo->setPixmap(picture.scaledToHeight(height, Qt::SmoothTransformation));
    }
    m_logo->setMinimumSize(height, height);
}

void MainWindow::refresh_icons() {
    const QColor foreground = m_colors.color(ColorRole::foreground);
    const bool font = icon_font_available();
    for (std::size_t i = 0; i < kNavPages.size(); ++i) {
        const QSize size = m_sidebar_collapsed ? QSize(20, 20) : QSize(18, 18);
        m_nav[i]->setIcon(font ? glyph_icon(nav_glyph(kNavPages[i]), foreground, size) : QIcon());
        m_nav[i]->setIconSize(size);
    }
    if (font) {
        m_theme_button->setText({});
        m_theme_button->setIcon(glyph_icon(m_theme == Theme::dark ? Glyph::sun : Glyph::moon, foreground, {16, 16}));
        m_theme_button->setIconSize({16, 16});
        m_collapse_button->setText({});
        m_collapse_button->setIcon(
            glyph_icon(m_sidebar_collapsed ? Glyph::angle_right : Glyph::angle_left, foreground, {16, 16}));
        m_collapse_button->setIconSize({16, 16});
    } else {
        m_theme_button->setIcon({});
        m_theme_button->setText(QStringLiteral("Tema"));
        m_collapse_button->setIcon({});
        m_collapse_button->setText(m_sidebar_collapsed ? QStringLiteral(">") : QStringLiteral("<"));
    }
}

} // namespace murmo::ui
