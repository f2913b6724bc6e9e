#include "ui/pages/support_page.h"

#include "base/logging.h"
#include "ui/components/accessibility.h"
#include "ui/components/card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <exception>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.support">;

const QString kSendText = QStringLiteral("✉  Enviar mensagem");
const QString kSendingText = QStringLiteral("Enviando...");
const QString kSentText = QStringLiteral("Enviado.");
const QString kFailedText = QStringLiteral("Falha ao enviar.");
const QString kRetryText = QStringLiteral("Falha ao enviar. Tente novamente.");
const QColor kGood(QStringLiteral("#10B981"));
const QColor kBad(QStringLiteral("#EF4444"));

// The fields that must be filled, in the order they are checked, with what
// is shown when one is empty.
struct RequiredField {
    QString SupportPayload::*field;
    const char* missing;
};
constexpr RequiredField kRequired[] = {
    {.field = &SupportPayload::name, .missing = "Preencha seu nome."},
    {.field = &SupportPayload::email, .missing = "Preencha seu e-mail."},
    {.field = &SupportPayload::phone, .missing = "Preencha seu telefone."},
    {.field = &SupportPayload::subject, .missing = "Preencha o assunto."},
    {.field = &SupportPayload::message, .missing = "Escreva a mensagem."},
};

// A field's small upper-case title; screen readers name the field after it.
QLabel* field_label(const QString& text, QWidget* field) {
    auto* label = new SectionHeader(text);
    label->setContentsMargins(0, 0, 0, 2);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

QLineEdit* line_field(const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setMinimumHeight(48);
    return field;
}

QLabel* subtitle(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("class", QStringLiteral("subtitle"));
    return label;
}

// An emoji drawn at a size of its own.
QLabel* symbol(const QString& text, int pixels) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; background: transparent;").arg(pixels));
    return label;
}

} // namespace

SupportPage::SupportPage(QWidget* parent)
    : QWidget(parent),
      m_name(line_field(QStringLiteral("Seu nome completo"))),
      m_email(line_field(QStringLiteral("voce@exemplo.com"))),
      m_phone(line_field(QStringLiteral("(11) 99999-9999"))),
      m_subject(line_field(QStringLiteral("Descreva brevemente o problema"))),
      m_message(new QPlainTextEdit),
      m_status(new QLabel),
      m_send(new QPushButton(kSendText)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("Suporte"));
    title->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(title);
    layout->addWidget(subtitle(QStringLiteral("Como podemos ajudar? Preencha o formulário abaixo.")));
    layout->addSpacing(4);

    auto* card = new Card;
    QVBoxLayout* form = card->layout();
    form->setContentsMargins(28, 28, 28, 28);
    form->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->addWidget(symbol(QStringLiteral("📩"), 20));
    auto* heading = new QLabel(QStringLiteral("Enviar mensagem"));
    heading->setObjectName(QStringLiteral("settingTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    header->addWidget(heading);
    header->addStretch();
    form->addLayout(header);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    form->addWidget(divider);
    form->addSpacing(8);

    form->addWidget(field_label(QStringLiteral("NOME"), m_name));
    form->addWidget(m_name);
    form->addWidget(field_label(QStringLiteral("EMAIL"), m_email));
    form->addWidget(m_email);

    auto* pair = new QHBoxLayout;
    pair->setSpacing(16);
    for (const auto& [text, field] : {std::pair{QStringLiteral("TELEFONE"), m_phone},
                                      std::pair{QStringLiteral("ASSUNTO"), m_subject}}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        column->addWidget(field_label(text, field));
        column->addWidget(field);
        pair->addLayout(column, 1);
    }
    form->addLayout(pair);

    m_message->setPlaceholderText(QStringLiteral("Descreva seu problema ou dúvida em detalhes..."));
    m_message->setMinimumHeight(120);
    // Tab leaves the message for the button instead of typing a tab.
    m_message->setTabChangesFocus(true);
    form->addWidget(field_label(QStringLiteral("MENSAGEM"), m_message));
    form->addWidget(m_message);

    form->addSpacing(12);
    // The server's answers show as written.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->hide();
    form->addWidget(m_status);

    m_send->setObjectName(QStringLiteral("primaryButton"));
    m_send->setMinimumHeight(52);
    make_keyboard_button(m_send);
    form->addWidget(m_send);
    layout->addWidget(card);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(symbol(QStringLiteral("🕒"), 13));
    footer->addWidget(subtitle(QStringLiteral("Horário de atendimento: seg-sex 09h-18h")));
    footer->addStretch();
    layout->addLayout(footer);
    layout->addStretch();

    setTabOrder(m_name, m_email);
    setTabOrder(m_email, m_phone);
    setTabOrder(m_phone, m_subject);
    setTabOrder(m_subject, m_message);
    setTabOrder(m_message, m_send);

    connect(m_send, &QPushButton::clicked, this, &SupportPage::send);
}

SupportPage::~SupportPage() = default;

void SupportPage::set_submit_callback(SubmitFunction submit) {
    m_submit = std::move(submit);
}

SupportPayload SupportPage::payload() const {
    return SupportPayload{.name = m_name->text().trimmed(),
                          .email = m_email->text().trimmed(),
                          .phone = m_phone->text().trimmed(),
                          .subject = m_subject->text().trimmed(),
                          .message = m_message->toPlainText().trimmed()};
}

QString SupportPage::status_text() const {
    return m_status->text();
}

bool SupportPage::status_visible() const {
    return !m_status->isHidden();
}

void SupportPage::show_status(const QString& text, const QColor& color) {
    m_status_color = color;
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    m_status->setText(text);
    m_status->show();
}

void SupportPage::send() {
    if (m_sending) return;
    const SupportPayload form = payload();
    for (const RequiredField& required : kRequired) {
        if ((form.*required.field).isEmpty()) {
            show_status(QString::fromUtf8(required.missing), kBad);
            return;
        }
    }
    if (!m_submit) {
        show_status(QStringLiteral("Suporte não configurado."), kBad);
        return;
    }

    m_sending = true;
    m_send->setEnabled(false);
    m_send->setText(kSendingText);
    show_status(kSendingText, kGood);

    m_tasks.run(
        this,
        [submit = m_submit, form] {
            try {
                const std::optional<SupportResult> result = submit(form);
                return result ? *result : SupportResult{true, kSentText};
            } catch (const std::exception& e) {
                log()->warn("Support message could not be sent: {}", e.what());
            } catch (...) {
                log()->warn("Support message could not be sent");
            }
            return SupportResult{false, kRetryText};
        },
        // Dropped when the page is gone before it runs.
        [this](const SupportResult& result) { finish(result.ok, result.message); });
}

void SupportPage::finish(bool ok, const QString& message) {
    m_sending = false;
    m_send->setEnabled(true);
    m_send->setText(kSendText);
    const QString text = !message.isEmpty() ? message : ok ? kSentText : kFailedText;
    show_status(text, ok ? kGood : kBad);
    Q_EMIT send_finished(ok, text);
}

} // namespace murmo::ui
