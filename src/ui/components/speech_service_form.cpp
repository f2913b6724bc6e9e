/*
 * Builds the form for a speech-to-text service and carries its values to and from
 * core::SpeechService. The edit fields hold the working values, while m_stored keeps the
 * configuration last known to be saved; comparing the two addresses decides whether a blank key
 * field keeps the stored key or means none. Choosing a preset fills the fields, and typing a
 * preset's address selects its segment in return. Saving and testing share one busy flag, so only
 * one of them runs at a time, and both report through the status line.
 */
#include "ui/components/speech_service_form.h"

#include "ui/components/kit_builders.h"
#include "ui/components/segmented_control.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace murmo::ui {
namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The string is the segment's value and preset_from() maps it back by calling this function, so
// both directions stay in step. The custom preset leaves the switch and gives an empty string.
QString preset_value(core::SpeechPreset preset) {
    switch (preset) {
    case core::SpeechPreset::groq: return QStringLiteral("groq");
    case core::SpeechPreset::openai: return QStringLiteral("openai");
    case core::SpeechPreset::local: return QStringLiteral("local");
    case core::SpeechPreset::custom: break;
    }
    return {};
}

std::optional<core::SpeechPreset> preset_from(const QString& value) {
    for (const auto& info : core::speech_presets()) {
        if (preset_value(info.preset) == value) return info.preset;
    }
    return std::nullopt;
}

QLineEdit* labelled_field(QFormLayout* form, const QString& label, const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(label);
    field->setMinimumHeight(36);
    auto* caption = named_label(label, QStringLiteral("settingTitle"));
    caption->setBuddy(field);
    form->addRow(caption, field);
    return field;
}

} // namespace

// Without a service the fields start from the Groq preset. The service is a raw pointer that the
// form never deletes, so it must outlive the form's calls to it.
SpeechServiceForm::SpeechServiceForm(core::SpeechService* service, QWidget* parent)
    : QWidget(parent), m_service(service) {
    setObjectName(QStringLiteral("speechServiceForm"));
    m_stored = m_service != nullptr ? m_service->config() : core::speech_preset(core::SpeechPreset::groq).config();

    auto* layout = column_layout(10);
    setLayout(layout);

    std::vector<std::pair<QString, QString>> presets;
    for (const auto& info : core::speech_presets()) presets.emplace_back(qs(info.label), preset_value(info.preset));
    m_preset = new SegmentedControl(presets, preset_value(core::preset_of(m_stored.base_url)));
    m_preset->setAccessibleName(QStringLiteral("Serviço"));
    layout->addWidget(m_preset);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_address = labelled_field(form, QStringLiteral("Endereço da API"), QStringLiteral("https://api.groq.com/openai/v1"));
    m_key = labelled_field(form, QStringLiteral("Chave da API"), QString());
    m_key->setEchoMode(QLineEdit::Password);
    m_stt_model = labelled_field(form, QStringLiteral("Modelo de transcrição"), QStringLiteral("whisper-large-v3-turbo"));
    m_corrector_model =
        labelled_field(form, QStringLiteral("Modelo de correção"), QStringLiteral("Opcional: sem ele, o texto não é corrigido"));
    layout->addLayout(form);

    // Filled before the signals are connected, so these calls do not run the address handler;
    // update_key_hint() at the end of the constructor sets the first hint.
    m_address->setText(qs(m_stored.base_url));
    m_stt_model->setText(qs(m_stored.stt_model));
    m_corrector_model->setText(qs(m_stored.corrector_model));

    auto* actions = row_layout(10);
    m_test = keyboard_push_button(QStringLiteral("Testar conexão"), QStringLiteral("secondaryButton"));
    m_test->setMinimumHeight(36);
    actions->addWidget(m_test);
    actions->addStretch(1);
    layout->addLayout(actions);

    m_status = named_label(QString(), QStringLiteral("mutedLabel"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    connect(m_preset, &SegmentedControl::value_changed, this, [this](const QString& value) {
        if (const auto preset = preset_from(value)) apply_preset(*preset);
    });
    connect(m_address, &QLineEdit::textChanged, this, [this] {
        // Another address keeps the preset it was typed from.
        const auto preset = core::preset_of(m_address->text().toStdString());
        // set_value() emits no value_changed, so a typed address only moves the selection and
        // leaves the model fields as they are.
        if (preset != core::SpeechPreset::custom) m_preset->set_value(preset_value(preset));
        update_key_hint();
    });
    connect(m_test, &QPushButton::clicked, this, [this] { test_connection(); });
    if (m_service != nullptr) {
        connect(m_service, &core::SpeechService::changed, this, [this] { update_key_hint(); });
    }
    update_key_hint();
}

core::SpeechServiceConfig SpeechServiceForm::config() const {
    return {core::normalized_service_url(m_address->text().toStdString()), m_stt_model->text().trimmed().toStdString(),
            m_corrector_model->text().trimmed().toStdString()};
}

// There are three answers: a typed key is stored, nullopt keeps the key the service has, and an
// empty string means no key. With a blank key field, the stored address gives nullopt and a
// different address gives the empty string. The comparison uses the normalized address from
// config(), not the raw text.
std::optional<std::string> SpeechServiceForm::key_to_store() const {
    const std::string typed = m_key->text().trimmed().toStdString();
    if (!typed.empty()) return typed;
    if (m_service != nullptr && config().base_url == m_stored.base_url) return std::nullopt;
    return std::string();
}

void SpeechServiceForm::apply_preset(core::SpeechPreset preset) {
    if (preset == core::SpeechPreset::custom) return;
    const core::SpeechServiceConfig config = core::speech_preset(preset).config();
    m_address->setText(qs(config.base_url));
    m_stt_model->setText(qs(config.stt_model));
    m_corrector_model->setText(qs(config.corrector_model));
    // Changing the address already does this through textChanged, but that signal stays silent
    // when the field holds the preset's address beforehand.
    m_preset->set_value(preset_value(preset));
    update_key_hint();
}

void SpeechServiceForm::update_key_hint() {
    const bool local = core::is_local_address(m_address->text().toStdString());
    // This case is tested before the local one, so a local server saved with a key shows that its
    // key is kept.
    const bool stored = m_service != nullptr && !m_service->key().empty() && config().base_url == m_stored.base_url;
    if (stored) {
        m_key->setPlaceholderText(QStringLiteral("Guardada no chaveiro do sistema (deixe em branco para manter)"));
    } else if (local) {
        m_key->setPlaceholderText(QStringLiteral("Opcional para um servidor neste computador"));
    } else {
        m_key->setPlaceholderText(QStringLiteral("Cole aqui a chave da API do serviço"));
    }
}

void SpeechServiceForm::set_status(const QString& text, bool failure) {
    m_status->setText(text);
    m_status->setProperty("failure", failure);
    m_status->setToolTip(text);
}

QString SpeechServiceForm::status_text() const {
    return m_status->text();
}

void SpeechServiceForm::set_busy(bool busy) {
    m_busy = busy;
    m_test->setEnabled(!busy);
}

// A call made while a save or test is running returns at once without running done. After a failed
// save, m_stored and the typed key stay as they were, so the user can try again.
void SpeechServiceForm::save(std::function<void(std::optional<QString> error)> done) {
    if (m_busy) return;
    if (m_service == nullptr) {
        const QString error = QStringLiteral("Não é possível guardar o serviço de fala agora.");
        set_status(error, true);
        if (done) done(error);
        return;
    }
    set_busy(true);
    set_status(QStringLiteral("Salvando..."));
    // The callback keeps this copy because the fields may be edited before the answer arrives, and
    // m_stored has to hold what was sent.
    const core::SpeechServiceConfig chosen = config();
    m_service->save(chosen, key_to_store(), this, [this, chosen, done](std::optional<std::string> error) {
        // Released before done runs, so that callback can start another save or test.
        set_busy(false);
        std::optional<QString> shown;
        if (error) {
            shown = QString::fromStdString(*error);
            set_status(*shown, true);
        } else {
            // Must precede update_key_hint(), which compares the address field with m_stored.
            m_stored = chosen;
            m_key->clear();
            update_key_hint();
            set_status(QStringLiteral("Serviço de fala salvo. O próximo ditado já usa este serviço."));
        }
        if (done) done(shown);
    });
}

void SpeechServiceForm::test_connection() {
    if (m_busy) return;
    const core::SpeechServiceConfig chosen = config();
    std::optional<std::string> key = key_to_store();
    // nullopt stands for the service's own key, so its presence is looked up there; a key that is
    // set but empty counts as none.
    const bool has_key = key ? !key->empty() : (m_service != nullptr && !m_service->key().empty());
    // The fields are checked before the service pointer, so a problem in them is reported first
    // even when there is no service.
    if (const auto problem = core::speech_service_problem(chosen, has_key)) {
        set_status(QString::fromStdString(*problem), true);
        return;
    }
    if (m_service == nullptr) {
        set_status(QStringLiteral("Não é possível testar a conexão agora."), true);
        return;
    }
    set_busy(true);
    set_status(QStringLiteral("Testando a conexão..."));
    m_service->test(chosen, std::move(key), this, [this](core::ConnectionTestResult result) {
        set_busy(false);
        set_status(QString::fromStdString(result.message), !result.ok);
    });
}

} // namespace murmo::ui
