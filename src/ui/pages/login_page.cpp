#include "ui/pages/login_page.h"

#include "ui/components/accessibility.h"
#include "ui/components/card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace murmo::ui {
namespace {

const QString kLoginText = QStringLiteral("Entrar");
const QString kLoggingInText = QStringLiteral("Entrando...");
const QString kForgotText = QStringLiteral("Esqueci minha senha");
const QString kResettingText = QStringLiteral("Enviando...");

// A field's title; screen readers name the field after it.
QLabel* field_title(const QString& text, QLineEdit* field) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("settingTitle"));
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

QLabel* muted_line() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("mutedLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->hide();
    return label;
}

// Shows the text, or hides the line when there is none.
void show_line(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

} // namespace

LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent),
      m_reason(muted_line()),
      m_email(new QLineEdit),
      m_password(new QLineEdit),
      m_show_password(new QCheckBox(QStringLiteral("Mostrar senha"))),
      m_forgot(new QPushButton(kForgotText)),
      m_remember(new QCheckBox(QStringLiteral("Lembrar de mim"))),
      m_login(new QPushButton(kLoginText)),
      m_status(muted_line()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("Login"));
    title->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(m_reason);

    auto* card = new Card;
    card->setFixedWidth(kCardWidth);
    QVBoxLayout* fields = card->layout();
    fields->setContentsMargins(28, 28, 28, 28);
    fields->setSpacing(16);

    m_email->setMinimumHeight(48);
    m_email->setPlaceholderText(QStringLiteral("voce@exemplo.com"));
    fields->addWidget(field_title(QStringLiteral("Email"), m_email));
    fields->addWidget(m_email);

    m_password->setMinimumHeight(48);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("••••••••"));
    fields->addWidget(field_title(QStringLiteral("Senha"), m_password));
    fields->addWidget(m_password);

    auto* options = new QHBoxLayout;
    options->setSpacing(10);
    make_keyboard_button(m_show_password);
    options->addWidget(m_show_password);
    options->addStretch();
    m_forgot->setObjectName(QStringLiteral("ghostButton"));
    m_forgot->setMinimumHeight(34);
    make_keyboard_button(m_forgot);
    options->addWidget(m_forgot);
    fields->addLayout(options);

    make_keyboard_button(m_remember);
    fields->addWidget(m_remember);

    fields->addSpacing(8);
    m_login->setObjectName(QStringLiteral("primaryButton"));
    m_login->setMinimumHeight(52);
    make_keyboard_button(m_login);
    fields->addWidget(m_login);

    fields->addWidget(m_status);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    fields->addWidget(divider);

    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addStretch();

    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_show_password);
    setTabOrder(m_show_password, m_forgot);
    setTabOrder(m_forgot, m_remember);
    setTabOrder(m_remember, m_login);

    connect(m_show_password, &QCheckBox::toggled, this, [this](bool shown) {
        m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    // Enter in the password signs in; Enter in the e-mail does not.
    connect(m_password, &QLineEdit::returnPressed, this, &LoginPage::submit);
    connect(m_login, &QPushButton::clicked, this, &LoginPage::submit);
    connect(m_forgot, &QPushButton::clicked, this, &LoginPage::request_reset);
}

void LoginPage::set_reason(const QString& text) {
    show_line(m_reason, text.trimmed());
}

void LoginPage::set_prefill_email(const QString& email) {
    const QString address = email.trimmed();
    if (address.isEmpty()) {
        m_email->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_email->setText(address);
    m_password->setFocus(Qt::OtherFocusReason);
}

void LoginPage::set_status(const QString& text) {
    show_line(m_status, text.trimmed());
}

void LoginPage::show_input_problem(const QString& text, core::SessionField field) {
    set_status(text);
    (field == core::SessionField::password ? m_password : m_email)->setFocus(Qt::OtherFocusReason);
}

void LoginPage::set_loading(bool loading) {
    for (QWidget* control : std::initializer_list<QWidget*>{m_email, m_password, m_show_password, m_remember,
                                                            m_forgot, m_login}) {
        control->setEnabled(!loading);
    }
    m_login->setText(loading ? kLoggingInText : kLoginText);
}

void LoginPage::set_reset_loading(bool loading) {
    m_forgot->setEnabled(!loading);
    m_forgot->setText(loading ? kResettingText : kForgotText);
}

QString LoginPage::reason_text() const {
    return m_reason->text();
}

QString LoginPage::status_text() const {
    return m_status->text();
}

bool LoginPage::reason_visible() const {
    return !m_reason->isHidden();
}

bool LoginPage::status_visible() const {
    return !m_status->isHidden();
}

void LoginPage::submit() {
    set_status({});
    Q_EMIT login_requested(LoginRequest{
        .email = m_email->text(), .password = m_password->text(), .remember_me = m_remember->isChecked()});
}

void LoginPage::request_reset() {
    set_status({});
    Q_EMIT password_reset_requested(m_email->text());
}

} // namespace murmo::ui
