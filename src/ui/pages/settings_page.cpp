#include "ui/pages/settings_page.h"

#include "base/logging.h"
#include "murmo/version.h"
#include "storage/settings.h"
#include "ui/components/accessibility.h"
#include "ui/components/card.h"
#include "ui/components/kit_style.h"
#include "ui/components/segmented_control.h"
#include "ui/components/setting_row.h"
#include "ui/dialogs/hotkey_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace murmo::ui {
namespace {

namespace key = storage::key;

constexpr auto log = &base::component_logger<"ui.settings_page">;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A colour as the style sheet takes it.
QString css(const QColor& color) {
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

const QString kBalanced = QStringLiteral("balanced");
const QString kMessage = QStringLiteral("message");

} // namespace

SettingsPage::SettingsPage(storage::Settings* settings, ThemeFunction on_theme_change, QWidget* parent,
                           core::SpeechService* speech_service)
    : QScrollArea(parent), m_settings(settings), m_on_theme_change(std::move(on_theme_change)),
      m_palette(get_colors(Theme::dark)), m_column(new QVBoxLayout), m_speech_service(speech_service) {
    const Theme theme =
        m_settings != nullptr && m_settings->get(key::theme) == storage::Theme::beige ? Theme::beige : Theme::dark;
    m_palette = get_colors(theme);
    set_app_version(QString::fromUtf8(APP_VERSION));

    setObjectName(QStringLiteral("settingsScroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Not a stop of the Tab chain itself; it scrolls to the control that
    // takes the focus.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setLayout(m_column);
    m_column->setContentsMargins(16, 12, 16, 12);
    m_column->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Configurações"));
    title->setObjectName(QStringLiteral("pageTitle"));
    m_column->addWidget(title);

    // CONTA
    Card* account = add_section(QStringLiteral("CONTA"));
    m_account = new QLabel(QStringLiteral("--"));
    // The account's e-mail as the server has it.
    m_account->setTextFormat(Qt::PlainText);
    m_account->setObjectName(QStringLiteral("mutedLabel"));
    m_login = make_button(QStringLiteral("Entrar"), "secondaryButton");
    m_logout = make_button(QStringLiteral("Sair da conta"), "ghostButton");
    add_row(account, QStringLiteral("Sessão atual"), m_account, true, {m_login, m_logout});
    connect(m_login, &QPushButton::clicked, this, &SettingsPage::login_page_requested);
    connect(m_logout, &QPushButton::clicked, this, [this] {
        if (m_logout->isEnabled()) Q_EMIT logout_requested();
    });

    build_speech_sections();

    // SISTEMA
    Card* system = add_section(QStringLiteral("SISTEMA"));
    add_flag(system, key::launch_login, QStringLiteral("Iniciar com o sistema"), QStringLiteral("Abre ao ligar o PC"),
             stored_flag(key::launch_login, false), false);
    add_flag(system, key::show_floating, QStringLiteral("Barra flutuante visível"),
             QStringLiteral("Mantém barra de status"), stored_flag(key::show_floating, true), false);

    auto* activation = new SegmentedControl(
        {{QStringLiteral("Segurar"), QStringLiteral("push_to_talk")}, {QStringLiteral("Alternar"), QStringLiteral("toggle")}},
        m_settings != nullptr ? qs(storage::to_text(m_settings->get(key::activation_mode)))
                              : QStringLiteral("push_to_talk"));
    activation->setAccessibleName(QStringLiteral("Modo de ativação"));
    m_segments.emplace_back(key::activation_mode.key, activation);
    add_row(system, QStringLiteral("Modo de ativação"),
            new QLabel(QStringLiteral("Segurar o atalho ou tocar para iniciar e parar")), false, {activation});
    connect(activation, &SegmentedControl::value_changed, this, [this](const QString& value) {
        if (const auto mode = storage::parse_activation_mode(value.toStdString())) {
            store(key::activation_mode, *mode);
        }
    });

    m_hotkey_pill = new QLabel;
    m_hotkey_pill->setTextFormat(Qt::PlainText);
    m_hotkey_pill->setObjectName(QStringLiteral("settingsHotkeyPill"));
    m_hotkey_pill->setAlignment(Qt::AlignCenter);
    m_hotkey_pill->setMinimumWidth(140);
    set_hotkey_text(m_settings != nullptr ? qs(m_settings->get(key::hotkey)) : QStringLiteral("ctrl+shift"));
    style_pill();
    m_change_hotkey = make_button(QStringLiteral("Alterar"), "secondaryButton");
    add_row(system, QStringLiteral("Atalho"), new QLabel(QStringLiteral("Tecla para falar (ex: ctrl+alt).")), true,
            {m_hotkey_pill, m_change_hotkey});
    connect(m_change_hotkey, &QPushButton::clicked, this, &SettingsPage::change_hotkey);

    // SOM
    Card* sound = add_section(QStringLiteral("SOM"));
    add_flag(sound, key::dictation_fx, QStringLiteral("Efeitos sonoros"), QStringLiteral("Sons ao gravar"),
             stored_flag(key::dictation_fx, true), false);
    add_flag(sound, key::mute_music, QStringLiteral("Silenciar música"), QStringLiteral("Pausa músicas ao falar"),
             stored_flag(key::mute_music, false), true);

    // CORREÇÃO
    Card* correction = add_section(QStringLiteral("CORREÇÃO"));
    const bool correction_on = stored_flag(key::gpt_correction, true);
    SettingRow* correction_row =
        add_toggle(correction, key::gpt_correction.key, QStringLiteral("Correção automática"),
                   QStringLiteral("Pontuação, capitalização e ortografia"), correction_on, false);
    connect(correction_row->toggle(), &QAbstractButton::toggled, this, &SettingsPage::on_correction_toggled);

    auto* style = new SegmentedControl(
        {{QStringLiteral("Pontual"), QStringLiteral("neutro")},
         {QStringLiteral("Casual"), QStringLiteral("casual")},
         {QStringLiteral("Formal"), QStringLiteral("formal")}},
        m_settings != nullptr ? qs(storage::to_text(m_settings->get(key::correction_style)))
                              : QStringLiteral("neutro"));
    style->setAccessibleName(QStringLiteral("Estilo de correção"));
    m_segments.emplace_back(key::correction_style.key, style);
    add_row(correction, QStringLiteral("Estilo de correção"), new QLabel(QStringLiteral("Pontual, Casual ou Formal")),
            false, {style});
    connect(style, &SegmentedControl::value_changed, this, [this](const QString& value) {
        if (const auto chosen = storage::parse_correction_style(value.toStdString())) {
            store(key::correction_style, *chosen);
        }
    });

    auto* format = new SegmentedControl(
        {{QStringLiteral("Padrão"), kBalanced}, {QStringLiteral("Mensagem"), kMessage}},
        m_settings != nullptr ? qs(storage::to_text(m_settings->get(key::message_format_mode))) : kBalanced);
    format->setAccessibleName(QStringLiteral("Formato de saída"));
    m_segments.emplace_back(key::message_format_mode.key, format);
    add_row(correction, QStringLiteral("Formato de saída"),
            new QLabel(QStringLiteral("Padrão ou Mensagem com quebras automáticas")), true, {format});
    connect(format, &SegmentedControl::value_changed, this, &SettingsPage::on_format_chosen);

    // FUNCIONALIDADES
    Card* features = add_section(QStringLiteral("FUNCIONALIDADES"));
    add_flag(features, key::auto_paste, QStringLiteral("Colar automaticamente"),
             QStringLiteral("Cola texto onde você digitava"), stored_flag(key::auto_paste, true), true);

    // APARÊNCIA
    Card* appearance = add_section(QStringLiteral("APARÊNCIA"));
    SettingRow* theme_row = add_toggle(appearance, key::theme.key, QStringLiteral("Tema Claro"),
                                       QStringLiteral("Alterna tema escuro/claro"), theme == Theme::beige, true);
    connect(theme_row->toggle(), &QAbstractButton::toggled, this, &SettingsPage::on_theme_toggled);

    build_updates_section();

    m_column->addStretch(1);
    setWidget(content);

    m_check_refresh.setSingleShot(true);
    m_check_refresh.setInterval(kCheckRefreshDelayMs);
    connect(&m_check_refresh, &QTimer::timeout, this, &SettingsPage::refresh_updates);

    // A stored "message" format while correction is off is repaired now.
    if (apply_correction_rule(correction_on) && m_settings != nullptr) m_settings->save();

    refresh_updates();
}

SettingsPage::~SettingsPage() {
    // An editor still open goes with the page, without reporting back.
    if (m_hotkey_dialog) {
        m_hotkey_dialog->disconnect(this);
        delete m_hotkey_dialog.data();
    }
    if (m_vocabulary_dialog) {
        m_vocabulary_dialog->disconnect(this);
        delete m_vocabulary_dialog.data();
    }
}

// --- Building ----------------------------------------------------------------

Card* SettingsPage::add_section(const QString& title) {
    auto* card = new Card;
    card->setObjectName(QStringLiteral("settingsSection"));
    card->layout()->setContentsMargins(0, 4, 0, 6);
    card->layout()->setSpacing(4);
    card->layout()->addWidget(new SectionHeader(title));
    m_column->addWidget(card);
    m_sections.push_back(card);
    return card;
}

SettingRow* SettingsPage::add_toggle(Card* card, std::string_view name, const QString& title, const QString& subtitle,
                                     bool checked, bool last) {
    auto* row = new SettingRow(title, subtitle, checked, last, m_palette);
    card->layout()->addWidget(row);
    m_toggle_rows.emplace_back(name, row);
    return row;
}

SettingRow* SettingsPage::add_flag(Card* card, const storage::Setting<bool>& flag, const QString& title,
                                   const QString& subtitle, bool checked, bool last) {
    SettingRow* row = add_toggle(card, flag.key, title, subtitle, checked, last);
    connect(row->toggle(), &QAbstractButton::toggled, this, [this, &flag](bool on) { on_toggle(flag, on); });
    return row;
}

QWidget* SettingsPage::add_row(Card* card, const QString& title, QLabel* second_line, bool last,
                               const std::vector<QWidget*>& trailing) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settingRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setProperty("last", last);

    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("settingTitle"));
    texts->addWidget(title_label);
    if (second_line != nullptr) {
        second_line->setObjectName(QStringLiteral("mutedLabel"));
        texts->addWidget(second_line);
    }
    line->addLayout(texts, 1);
    for (QWidget* widget : trailing) line->addWidget(widget, 0, Qt::AlignVCenter);

    card->layout()->addWidget(row);
    return row;
}

QPushButton* SettingsPage::make_button(const QString& text, const char* object_name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setMinimumHeight(36);
    button->setAutoDefault(false);
    make_keyboard_button(button);
    return button;
}

SettingRow* SettingsPage::toggle_row(std::string_view settings_key) const {
    for (const auto& [name, row] : m_toggle_rows) {
        if (name == settings_key) return row;
    }
    return nullptr;
}

SegmentedControl* SettingsPage::segmented(std::string_view settings_key) const {
    for (const auto& [name, control] : m_segments) {
        if (name == settings_key) return control;
    }
    return nullptr;
}

Card* SettingsPage::section(const QString& title) const {
    for (Card* card : m_sections) {
        const auto* header = card->findChild<SectionHeader*>();
        if (header != nullptr && header->text() == title) return card;
    }
    return nullptr;
}

// --- Settings ------------------------------------------------------------------

bool SettingsPage::stored_flag(const storage::Setting<bool>& flag, bool fallback) const {
    return m_settings != nullptr ? m_settings->get(flag) : fallback;
}


void SettingsPage::on_toggle(const storage::Setting<bool>& flag, bool checked) {
    store(flag, checked);
}

void SettingsPage::on_correction_toggled(bool enabled) {
    if (m_settings == nullptr) return;
    m_settings->set(key::gpt_correction, enabled);
    apply_correction_rule(enabled);
    m_settings->save();
}

bool SettingsPage::apply_correction_rule(bool enabled) {
    SegmentedControl* format = segmented(key::message_format_mode.key);
    bool reset = false;
    if (!enabled) {
        format->set_value(kBalanced);
        const auto balanced = storage::MessageFormatMode::balanced;
        if (m_settings != nullptr && m_settings->get(key::message_format_mode) != balanced) {
            m_settings->set(key::message_format_mode, balanced);
            reset = true;
        }
    }
    format->setEnabled(enabled);
    segmented(key::correction_style.key)->setEnabled(enabled);
    return reset;
}

void SettingsPage::on_format_chosen(const QString& value) {
    if (m_settings == nullptr) return;
    // The format the dictation will use: plain whenever correction is off.
    const bool correction_on = m_settings->get(key::gpt_correction);
    const QString effective = correction_on && value == kMessage ? kMessage : kBalanced;
    m_settings->set(key::message_format_mode, effective == kMessage ? storage::MessageFormatMode::message
                                                                    : storage::MessageFormatMode::balanced);
    SegmentedControl* format = segmented(key::message_format_mode.key);
    if (effective == kBalanced && format->value() != kBalanced) format->set_value(kBalanced);
    m_settings->save();
}

void SettingsPage::on_theme_toggled(bool light) {
    if (m_settings == nullptr) return;
    const std::string theme = light ? "beige" : "dark";
    if (m_on_theme_change) {
        try {
            m_on_theme_change(theme);
        } catch (const std::exception& e) {
            log()->warn("Theme change failed: {}", e.what());
        }
    } else {
        set_theme(light ? Theme::beige : Theme::dark);
    }
    // The file is written once the switch has repainted.
    m_settings->set(key::theme, light ? storage::Theme::beige : storage::Theme::dark);
    QTimer::singleShot(0, this, [this] {
        if (m_settings != nullptr) m_settings->save();
    });
}

void SettingsPage::set_theme(Theme theme) {
    m_palette = get_colors(theme);
    if (SettingRow* row = toggle_row(key::theme.key)) {
        const QSignalBlocker quiet(row->toggle());
        row->toggle()->setChecked(theme == Theme::beige);
    }
    for (const auto& entry : m_toggle_rows) entry.second->set_colors(m_palette);
    style_pill();
}

// --- Account -------------------------------------------------------------------

void SettingsPage::refresh_account_state() {
    m_login->setEnabled(true);
    if (m_settings == nullptr) {
        m_account->setText(QStringLiteral("Conta indisponível"));
        m_logout->setEnabled(false);
        return;
    }
    const bool session = !qs(m_settings->get(key::auth_token)).trimmed().isEmpty();
    const QString email = qs(m_settings->get(key::user_email)).trimmed();
    if (!email.isEmpty()) {
        m_account->setText(email);
    } else {
        m_account->setText(session ? QStringLiteral("Sessão ativa") : QStringLiteral("Não conectado"));
    }
    m_logout->setEnabled(session);
}

// --- Hotkey ----------------------------------------------------------------------

void SettingsPage::set_hotkey_text(const QString& hotkey) {
    const QString label = hotkey_label(hotkey);
    m_hotkey_pill->setText(label);
    m_hotkey_pill->setAccessibleName(QStringLiteral("Atalho: ") + label);
}

void SettingsPage::style_pill() {
    m_hotkey_pill->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: 1px solid %3;"
                                                " border-radius: 10px; padding: 6px 10px; font-weight: 700; }")
                                     .arg(css(m_palette[ColorRole::pill_bg]), css(m_palette[ColorRole::foreground]),
                                          css(m_palette[ColorRole::border])));
}

void SettingsPage::change_hotkey() {
    if (m_settings == nullptr) return;
    if (m_hotkey_dialog) {
        m_hotkey_dialog->raise();
        m_hotkey_dialog->activateWindow();
        return;
    }
    m_hotkey_dialog = new HotkeyDialog(m_settings, this);
    connect(m_hotkey_dialog, &QDialog::finished, this, &SettingsPage::finish_hotkey_edit);
    Q_EMIT hotkey_editing(true);
    // A receiver of hotkey_editing may have closed the page's dialogs.
    if (HotkeyDialog* dialog = m_hotkey_dialog) dialog->open();
}

void SettingsPage::finish_hotkey_edit(int result) {
    HotkeyDialog* dialog = m_hotkey_dialog;
    if (dialog == nullptr) return;
    const std::optional<QString> value = result == QDialog::Accepted ? dialog->value() : std::nullopt;
    m_hotkey_dialog = nullptr;
    dialog->deleteLater();
    Q_EMIT hotkey_editing(false);
    if (!value || m_settings == nullptr) return;
    m_settings->set(key::hotkey, value->toStdString());
    m_settings->save();
    set_hotkey_text(*value);
    log()->info("Hotkey changed to {}", value->toStdString());
}


} // namespace murmo::ui
