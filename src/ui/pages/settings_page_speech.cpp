// The settings page's speech cards: the choice between the MURMO account and
// the user's own speech service, that service's form, the spoken language
// and the user's vocabulary.
#include "ui/pages/settings_page.h"

#include "core/services/speech_service.h"
#include "storage/settings.h"
#include "storage/settings_keys.h"
#include "ui/components/card.h"
#include "ui/components/segmented_control.h"
#include "ui/components/speech_service_form.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace murmo::ui {
namespace {

namespace key = storage::key;

// These values identify the two segments inside the page: on_speech_choice compares against them,
// while the choice itself is kept by the service as enabled().
const QString kAccount = QStringLiteral("account");
const QString kOwn = QStringLiteral("own");

// The languages offered, in the order shown; the code is what is stored.
constexpr std::array<std::pair<const char*, const char*>, 7> kLanguages{{
    {"pt", "Português"},
    {"en", "English"},
    {"es", "Español"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"it", "Italiano"},
    {"auto", "Detectar automaticamente"},
}};

} // namespace

// Builds the speech service card only when there is a service object; the language and vocabulary
// card is built either way. Widgets get their starting values before their signals are connected,
// so building the page does not act as a user's choice.
void SettingsPage::build_speech_sections() {
    if (m_speech_service != nullptr) {
        Card* service = add_section(QStringLiteral("SERVIÇO DE FALA"));
        m_speech_choice = new SegmentedControl(
            {{QStringLiteral("Conta MURMO"), kAccount}, {QStringLiteral("Meu serviço"), kOwn}},
            m_speech_service->enabled() ? kOwn : kAccount);
        m_speech_choice->setAccessibleName(QStringLiteral("Transcrever com"));
        // The flag is true when the service starts disabled: the form panel below is then hidden
        // and this row is the last one visible in the card.
        add_row(service, QStringLiteral("Transcrever com"),
                new QLabel(QStringLiteral("Sua conta MURMO ou seu próprio serviço (API compatível com a da OpenAI)")),
                m_speech_service->enabled() ? false : true, {m_speech_choice});

        // One container holds the form and its save button, so that show_speech_form can hide or
        // show both with a single call.
        m_speech_panel = new QWidget;
        m_speech_panel->setObjectName(QStringLiteral("speechServicePanel"));
        auto* panel = new QVBoxLayout(m_speech_panel);
        panel->setContentsMargins(16, 4, 16, 10);
        panel->setSpacing(8);
        m_speech_form = new SpeechServiceForm(m_speech_service);
        panel->addWidget(m_speech_form);
        m_save_service = make_button(QStringLiteral("Salvar serviço"), "primaryButton");
        panel->addWidget(m_save_service, 0, Qt::AlignLeft);
        service->layout()->addWidget(m_speech_panel);
        // Has to follow the addWidget above, which gives the panel its parent: setVisible(true) on
        // a widget without a parent would open it as a window of its own.
        show_speech_form(m_speech_service->enabled());

        connect(m_speech_choice, &SegmentedControl::value_changed, this, &SettingsPage::on_speech_choice);
        connect(m_save_service, &QPushButton::clicked, this, [this] {
            // Disabled until the callback runs, so a second click cannot start another save while
            // one is pending.
            m_save_service->setEnabled(false);
            m_speech_form->save([this](const std::optional<QString>&) {
                m_save_service->setEnabled(true);
                // The callback ignores its argument and asks the service instead: the selected
                // segment follows enabled(), whatever the save led to.
                if (m_speech_choice != nullptr) m_speech_choice->set_value(m_speech_service->enabled() ? kOwn : kAccount);
            });
        });
    }

    Card* language = add_section(QStringLiteral("IDIOMA E VOCABULÁRIO"));
    m_language = new QComboBox;
    m_language->setAccessibleName(QStringLiteral("Idioma da fala"));
    m_language->setMinimumHeight(36);
    for (const auto& [code, name] : kLanguages) {
        // The display names hold accented letters and need UTF-8 decoding; the codes are plain
        // ASCII. The code travels as item data, which is what findData searches and what gets
        // stored.
        m_language->addItem(QString::fromUtf8(name), QString::fromLatin1(code));
    }
    const QString stored = m_settings != nullptr ? QString::fromStdString(m_settings->get(key::language)).trimmed()
                                                 : QStringLiteral("pt");
    // The search is case-sensitive and the offered codes are lower case, so a stored "PT" is
    // lowered to find "pt". A stored "pt-BR" matches nothing; it becomes an eighth item at index
    // 7, with its spelling kept as the item's data.
    int index = m_language->findData(stored.toLower());
    if (index < 0 && !stored.isEmpty()) {
        // A code set elsewhere stays what it is until the user picks another.
        m_language->addItem(QStringLiteral("Outro (%1)").arg(stored), stored);
        index = m_language->count() - 1;
    }
    // A blank setting finds nothing and adds no item, so the first language is shown. Since the
    // signal is connected further down, showing it does not write it to the settings.
    m_language->setCurrentIndex(index < 0 ? 0 : index);
    add_row(language, QStringLiteral("Idioma da fala"), new QLabel(QStringLiteral("O idioma em que você dita")), false,
            {m_language});
    connect(m_language, &QComboBox::currentIndexChanged, this, [this](int chosen) {
        // The combo box reports -1 when nothing is selected, and there is no item data to store
        // then.
        if (chosen < 0) return;
        store(key::language, m_language->itemData(chosen).toString().toStdString());
    });

    m_vocabulary_count = new QLabel;
    m_vocabulary_count->setTextFormat(Qt::PlainText);
    m_edit_vocabulary = make_button(QStringLiteral("Editar"), "secondaryButton");
    m_edit_vocabulary->setAccessibleName(QStringLiteral("Editar vocabulário"));
    add_row(language, QStringLiteral("Vocabulário"), m_vocabulary_count, true, {m_edit_vocabulary});
    connect(m_edit_vocabulary, &QPushButton::clicked, this, &SettingsPage::edit_vocabulary);
    refresh_vocabulary_count();
}

// Choosing the account takes effect at once. Choosing the own service shows the form first and
// enables the service only if the stored configuration passes the check; otherwise the service's
// enabled state is left as it was and the form asks for the details.
void SettingsPage::on_speech_choice(const QString& value) {
    if (m_speech_service == nullptr) return;
    if (value == kAccount) {
        m_speech_service->set_enabled(false);
        show_speech_form(false);
        return;
    }
    show_speech_form(true);
    const core::SpeechServiceConfig config = m_speech_service->config();
    // The check is told only whether a key is stored, not the key itself. A result that holds
    // something means there is a problem.
    if (core::speech_service_problem(config, !m_speech_service->key().empty())) {
        // Nothing usable is stored yet: the choice holds once the form is saved.
        m_speech_form->set_status(QStringLiteral("Preencha os dados do serviço e clique em Salvar serviço."));
        return;
    }
    m_speech_service->set_enabled(true);
}

// The panel is null when the page was built without a speech service.
void SettingsPage::show_speech_form(bool shown) {
    if (m_speech_panel != nullptr) m_speech_panel->setVisible(shown);
}

// Counts the stored vocabulary, with missing settings counting as zero, and shows a hint in place
// of a zero. It runs once the label exists and again after an accepted edit.
void SettingsPage::refresh_vocabulary_count() {
    if (m_vocabulary_count == nullptr) return;
    const std::size_t count = m_settings != nullptr ? m_settings->get(key::vocabulary).size() : 0;
    m_vocabulary_count->setText(count == 0 ? QStringLiteral("Palavras e nomes que o ditado deve escrever assim")
                                           : vocabulary_count_text(count));
}

// Opens the editor without blocking; the result arrives through finished. While a dialog is open,
// another click brings it to the front instead of creating a second one that could overwrite its
// words.
void SettingsPage::edit_vocabulary() {
    if (m_settings == nullptr) return;
    if (m_vocabulary_dialog) {
        m_vocabulary_dialog->raise();
        m_vocabulary_dialog->activateWindow();
        return;
    }
    m_vocabulary_dialog = new VocabularyDialog(m_settings->get(key::vocabulary), this);
    // The dialog is deleted when it closes and nothing here resets the member, so the tests of
    // m_vocabulary_dialog depend on it reading null once the dialog is gone.
    m_vocabulary_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_vocabulary_dialog->setWindowModality(Qt::WindowModal);
    connect(m_vocabulary_dialog, &QDialog::finished, this, [this](int result) {
        // The words must be fetched from the dialog now, before it is deleted; a cancelled dialog
        // stores nothing.
        if (result == QDialog::Accepted && m_vocabulary_dialog) {
            store(key::vocabulary, m_vocabulary_dialog->words());
            refresh_vocabulary_count();
        }
    });
    m_vocabulary_dialog->show();
}

} // namespace murmo::ui
