/*
 * Builds a three-step setup dialog (welcome, account or own speech service, audio test) and moves
 * between its pages. The constructor creates the header, the stacked pages and the footer, then
 * shows the first page and starts the microphone lookup. go_to_step selects the page, indicators
 * and focus, while update_controls derives button texts and enabled states from the step and the
 * pending work, so code that changes either calls it afterwards. Accepting and rejecting both pass
 * through done, which drops pending account replies. The test page's result and error are put in
 * from outside through set_transcription and set_error.
 */
#include "ui/onboarding/onboarding_dialog.h"

#include "base/logging.h"
#include "core/app/host_system.h"
#include "storage/paths.h"
#include "ui/components/accessibility.h"
#include "ui/components/card.h"
#include "ui/components/kit_style.h"
#include "ui/components/result_box.h"
#include "ui/components/segmented_control.h"
#include "ui/components/speech_service_form.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSize>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace murmo::ui {
namespace {

// The number of indicators and the counter's total. The pages added to the stack and the switches
// over m_step do not follow it and must be changed along with it.
constexpr int kStepCount = 3;
// A starting size; the first show enlarges it when the contents ask for more.
constexpr QSize kInitialSize(760, 500);
constexpr QSize kMinimumSize(700, 460);
// The least height a button of the dialog was given.
constexpr const char* kLeastHeight = "onboardingLeastHeight";

const QString kDefaultHotkey = QStringLiteral("ctrl+shift");

const QString kMicrophoneDetecting = QStringLiteral("Microfone: detectando...");
const QString kMicrophoneNone = QStringLiteral("Microfone: nenhum detectado");
const QString kMicrophoneFailed = QStringLiteral("Microfone: não foi possível detectar");
// Named because update_controls puts it back after the button has read "Enviando...".
const QString kForgotPassword = QStringLiteral("Esqueci minha senha");

constexpr auto log = &base::component_logger<"ui.onboarding">;

// Shown as written: the sign-in's and the test's messages come from the
// server, the microphone's line from the sound system.
QLabel* make_label(const QString& text, const char* object_name, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(object_name));
    return label;
}

// Buttons take the focus from Tab only (no focus ring after a click) and
// answer Enter as well as Space.
QPushButton* make_button(const QString& text, const char* object_name, int minimum_height) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setMinimumHeight(minimum_height);
    // Kept as a property too, since keep_buttons_whole overwrites the minimum height and needs the
    // first value to compute it anew.
    button->setProperty(kLeastHeight, minimum_height);
    button->setFocusPolicy(Qt::TabFocus);
    activate_on_enter(button);
    return button;
}

QCheckBox* make_check_box(const QString& text) {
    auto* box = new QCheckBox(text);
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

// A step's page lets the stack's card show through, rounded corners
// included.
QWidget* make_page() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("onboardingStep"));
    // The selector names the page itself, so the transparent background is not passed on to the
    // widgets inside it.
    page->setStyleSheet(QStringLiteral("#onboardingStep { background: transparent; }"));
    return page;
}

// A device without a name still counts as found; microphone_line has another text for no device at
// all.
QString device_name(const std::string& name) {
    return name.empty() ? QStringLiteral("Desconhecido") : QString::fromStdString(name);
}

} // namespace

// A blank hotkey is replaced by the default, any other is kept as given. It is set before the body
// runs because build_test_step reads it for the keycaps. A null speech.service leaves the account
// step with sign-in alone.
OnboardingDialog::OnboardingDialog(const QString& hotkey, Callbacks callbacks, const QString& initial_email,
                                   QWidget* parent, ProbeFactory probe, SpeechChoice speech)
    : QDialog(parent), m_hotkey(hotkey.trimmed().isEmpty() ? kDefaultHotkey : hotkey),
      m_callbacks(std::move(callbacks)) {
    setWindowTitle(QStringLiteral("Bem-vindo ao MURMO"));
    setModal(true);
    resize(kInitialSize);
    setMinimumSize(kMinimumSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(build_header());

    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("onboardingContent"));
    // The order of these calls is the order of the steps: go_to_step shows step n at index n - 1.
    // The builders also create the fields and labels that update_controls uses, so they must run
    // before the first go_to_step.
    m_stack->addWidget(build_welcome_step());
    m_stack->addWidget(build_account_step(initial_email, speech));
    m_stack->addWidget(build_test_step());
    column->addWidget(m_stack, 1);

    m_footer = new QHBoxLayout;
    m_footer->setSpacing(10);
    m_back = make_button(QStringLiteral("Voltar"), "secondaryButton", 42);
    m_next = make_button(QString(), "primaryButton", 42);
    // As the default button it is also pressed by Enter in a line edit, so Enter in the password
    // field starts the sign-in.
    m_next->setDefault(true);
    // The order matters to go_to_step, which sets stretch factors by position: 0 is the back
    // button, 1 a stretch, 2 the next button, 3 a stretch.
    m_footer->addWidget(m_back);
    m_footer->addStretch(1);
    m_footer->addWidget(m_next);
    m_footer->addStretch(1);
    column->addLayout(m_footer);

    connect(m_next, &QPushButton::clicked, this, &OnboardingDialog::on_next);
    connect(m_back, &QPushButton::clicked, this, &OnboardingDialog::on_back);

    if (const auto root = storage::get_app_root_dir()) {
        set_app_picture(QString::fromStdString(storage::path_to_utf8(*root / "assets" / "icons" / "app.png")));
    } else {
        set_app_picture(QString());
    }

    // Comes after the footer and its buttons exist, since it sets their texts, visibility and
    // focus.
    go_to_step(1);
    start_probe(probe);
}

OnboardingDialog::~OnboardingDialog() = default;

QWidget* OnboardingDialog::build_header() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("onboardingHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* indicators = new QHBoxLayout;
    indicators->setSpacing(6);
    for (int i = 0; i < kStepCount; ++i) {
        auto* indicator = new QFrame;
        indicator->setObjectName(QStringLiteral("onboardingStepIndicator"));
        indicator->setFixedHeight(6);
        // Starts unlit; go_to_step sets the property for the current step and repolishes the
        // frame.
        indicator->setProperty("active", false);
        indicators->addWidget(indicator, 1);
        m_indicators.append(indicator);
    }
    row->addLayout(indicators, 1);

    m_counter = make_label(QString(), "sectionHeader");
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_counter);
    return header;
}

QWidget* OnboardingDialog::build_welcome_step() {
    auto* page = make_page();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 40, 20, 40);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignHCenter);

    // Left empty here; the constructor fills it through set_app_picture once the pages exist.
    m_picture = new QLabel;
    m_picture->setAlignment(Qt::AlignCenter);
    column->addWidget(m_picture, 0, Qt::AlignHCenter);

    auto* title = make_label(QStringLiteral("Bem-vindo ao MURMO"), "onboardingHeroTitle");
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto* subtitle = make_label(
        QStringLiteral("Transcreva falando, rápido e sem atrito.\nSua voz, agora em texto. Instantaneamente."),
        "onboardingHeroSubtitle");
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    column->addStretch(1);
    return page;
}

// Without a speech service the page holds the sign-in card only, and the choice control, inner
// stack and service form are not created; methods that use them check for null or for the choice
// first.
QWidget* OnboardingDialog::build_account_step(const QString& initial_email, const SpeechChoice& speech) {
    auto* page = make_page();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(speech.service != nullptr ? 16 : 24);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = make_label(QStringLiteral("Ative sua conta"), "onboardingHeroTitle");
    title->setStyleSheet(QStringLiteral("font-size: 24px;"));
    title->setAlignment(Qt::AlignCenter);
    titles->addWidget(title);
    auto* subtitle = make_label(speech.service != nullptr
                                    ? QStringLiteral("Entre com sua conta MURMO ou use seu próprio serviço de fala.")
                                    : QStringLiteral("Entre com sua conta MURMO para liberar o acesso."),
                                "onboardingHeroSubtitle");
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    column->addLayout(titles);

    // Built in both cases, because go_to_step and update_controls use its fields without a null
    // check.
    QWidget* sign_in = build_sign_in_card(initial_email);
    if (speech.service == nullptr) {
        column->addWidget(sign_in);
        column->addStretch(1);
        return page;
    }

    // Starts on the account only when accounts are available and the own service is not enabled
    // yet. With accounts available and the service already enabled it starts on "own", as it does
    // when there are no accounts.
    m_account_choice = new SegmentedControl(
        {{QStringLiteral("Conta MURMO"), QStringLiteral("account")},
         {QStringLiteral("Meu serviço de fala"), QStringLiteral("own")}},
        (speech.accounts_available && !speech.service->enabled()) ? QStringLiteral("account") : QStringLiteral("own"));
    m_account_choice->setAccessibleName(QStringLiteral("Como transcrever"));
    column->addWidget(m_account_choice, 0, Qt::AlignHCenter);

    m_account_stack = new QStackedWidget;
    m_account_stack->addWidget(sign_in);
    m_account_stack->addWidget(build_speech_service_card(speech.service));
    // Set by hand for the starting choice, as the signal below is connected later and reports
    // changes only. Index 0 is the sign-in card, 1 the service card.
    m_account_stack->setCurrentIndex(own_service_chosen() ? 1 : 0);
    column->addWidget(m_account_stack);
    column->addStretch(1);
    connect(m_account_choice, &SegmentedControl::value_changed, this, [this] {
        m_account_stack->setCurrentIndex(own_service_chosen() ? 1 : 0);
        // The next button's text depends on the choice: "Entrar" for the account, "Continuar" for
        // the own service.
        update_controls();
    });
    return page;
}

QWidget* OnboardingDialog::build_speech_service_card(core::SpeechService* service) {
    auto* card = new Card;
    card->layout()->setContentsMargins(24, 20, 24, 20);
    card->layout()->setSpacing(10);
    auto* hint = make_label(QStringLiteral("Groq e OpenAI pedem uma chave da API; um servidor neste computador (como "
                                           "um servidor whisper) pode dispensá-la. A chave fica no chaveiro do sistema."),
                            "mutedLabel");
    hint->setWordWrap(true);
    card->layout()->addWidget(hint);
    m_speech_form = new SpeechServiceForm(service);
    card->layout()->addWidget(m_speech_form);
    return card;
}

// Also false when there is no choice control, so on_next then falls through to sign_in.
bool OnboardingDialog::own_service_chosen() const {
    return m_account_choice != nullptr && m_account_choice->value() == QStringLiteral("own");
}

// Saves the form and goes on to the test only when the save succeeds. m_saving_service blocks a
// second save and, through update_controls, the next, back and choice controls until the answer
// comes.
void OnboardingDialog::use_speech_service() {
    if (m_saving_service || m_speech_form == nullptr) return;
    m_saving_service = true;
    update_controls();
    // The answer comes to the form, a child of this dialog: never after the
    // dialog is gone.
    m_speech_form->save([this](const std::optional<QString>& error) {
        // Cleared before the result is looked at, so a failed save leaves step 2 usable for
        // another try.
        m_saving_service = false;
        update_controls();
        if (error) return;
        // Told before the test step opens, so the listener knows of the new service by the time
        // the user can try it.
        if (m_callbacks.on_speech_service_chosen) m_callbacks.on_speech_service_chosen();
        go_to_step(3);
    });
}

QWidget* OnboardingDialog::build_sign_in_card(const QString& initial_email) {
    auto* card = new Card;
    card->layout()->setContentsMargins(24, 24, 24, 24);
    card->layout()->setSpacing(16);

    m_email = new QLineEdit(initial_email.trimmed());
    m_email->setPlaceholderText(QStringLiteral("voce@exemplo.com"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    card->layout()->addWidget(m_email);

    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Sua senha"));
    m_password->setAccessibleName(QStringLiteral("Senha"));
    card->layout()->addWidget(m_password);

    auto* options = new QHBoxLayout;
    options->setSpacing(10);
    m_show_password = make_check_box(QStringLiteral("Mostrar senha"));
    options->addWidget(m_show_password);
    options->addStretch(1);
    m_forgot = make_button(kForgotPassword, "ghostButton", 34);
    options->addWidget(m_forgot);
    card->layout()->addLayout(options);

    auto* remember = new QHBoxLayout;
    m_remember_me = make_check_box(QStringLiteral("Lembrar de mim"));
    remember->addWidget(m_remember_me);
    remember->addStretch(1);
    card->layout()->addLayout(remember);

    // The button exists only if the environment allowed local mode when the dialog was built;
    // update_controls therefore checks the pointer.
    if (local_mode_allowed()) {
        m_local_mode = make_button(QStringLiteral("Entrar em modo local (DEV)"), "ghostButton", 36);
        card->layout()->addWidget(m_local_mode, 0, Qt::AlignHCenter);
        connect(m_local_mode, &QPushButton::clicked, this, &OnboardingDialog::enter_local_mode);
    }

    m_status = make_label(QString(), "onboardingHint");
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    card->layout()->addWidget(m_status);

    // Only the way the text is drawn changes; the typed password stays.
    connect(m_show_password, &QCheckBox::toggled, this,
            [this](bool shown) { m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    connect(m_forgot, &QPushButton::clicked, this, &OnboardingDialog::request_password_reset);
    return card;
}

QWidget* OnboardingDialog::build_test_step() {
    auto* page = make_page();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 32, 20, 20);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 4, 0, 8);
    header->setSpacing(8);
    auto* title = make_label(QStringLiteral("Vamos testar seu áudio"), "onboardingHeroTitle");
    title->setStyleSheet(QStringLiteral("font-size: 24px;"));
    header->addWidget(title);
    auto* subtitle =
        make_label(QStringLiteral("Certifique-se que podemos te ouvir com clareza."), "onboardingHeroSubtitle");
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    column->addLayout(header);
    column->addSpacing(4);

    auto* hotkey_card = new Card;
    hotkey_card->layout()->setContentsMargins(16, 16, 16, 16);
    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->addWidget(make_label(QStringLiteral("Segure para falar:"), "settingTitle"));
    hotkey_row->addStretch(1);
    // For "ctrl+shift" display_hotkey gives "CTRL + SHIFT", the split gives "CTRL " and " SHIFT",
    // and trimming leaves the keycaps "CTRL" and "SHIFT".
    for (const QString& key : display_hotkey(m_hotkey).split(QLatin1Char('+'))) {
        const QString cap = key.trimmed();
        // Empty pieces, as from a trailing plus, get no keycap.
        if (cap.isEmpty()) continue;
        auto* label = make_label(cap, "keycap");
        hotkey_row->addWidget(label);
        m_keycaps.append(label);
    }
    hotkey_card->layout()->addLayout(hotkey_row);
    column->addWidget(hotkey_card);

    m_test_area = new QFrame;
    m_test_area->setObjectName(QStringLiteral("testArea"));
    auto* area = new QVBoxLayout(m_test_area);
    area->setContentsMargins(16, 16, 16, 16);
    area->setSpacing(10);
    auto* status_row = new QHBoxLayout;
    m_microphone = make_label(kMicrophoneDetecting, "statusSecondary");
    status_row->addWidget(m_microphone);
    status_row->addStretch(1);
    m_test_status = make_label(QStringLiteral("Aguardando..."), "statusBadgeText");
    // A failed test says why in a sentence; it wraps instead of widening the dialog.
    m_test_status->setWordWrap(true);
    status_row->addWidget(m_test_status);
    area->addLayout(status_row);

    m_result = new ResultBox(QStringLiteral("Segure o atalho e fale algo para testar..."));
    // Tab moves on to the next control instead of going into the text, so keyboard users are not
    // held in the box.
    m_result->setTabChangesFocus(true);
    m_result->setFocusPolicy(Qt::TabFocus);
    m_result->setAccessibleName(QStringLiteral("Resultado do teste"));
    m_result->setFrameShape(QFrame::NoFrame);
    m_result->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: transparent; border: none; font-size: 28px; font-weight: 500; }"));
    m_result->setMinimumHeight(120);
    area->addWidget(m_result, 1);
    column->addWidget(m_test_area, 1);

    // Decides the wording of the hint only.
    const bool windows = core::runs_on_windows();
    auto* hint = make_label(windows ? QStringLiteral("Se houver erro, ajuste o microfone no Windows > Som.")
                                    : QStringLiteral("Se houver erro, ajuste o microfone nas configurações de som do sistema."),
                            "mutedLabel");
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    return page;
}

void OnboardingDialog::start_probe(const ProbeFactory& probe) {
    // An empty factory and one that returns null are treated alike: the line says that detection
    // failed, and the dialog works on without it.
    m_probe = probe ? probe() : nullptr;
    if (!m_probe) {
        m_microphone->setText(kMicrophoneFailed);
        return;
    }
    // Starting the audio system can take a moment: the microphone is looked
    // up off the main thread and its line handed back to the dialog, or to
    // nobody once the dialog is gone.
    m_probe->find_microphone(this, [this](core::MicrophoneProbe::Lookup lookup) {
        // An error and an empty result differ: the first means the lookup itself failed, the
        // second that it ran and found no microphone, which microphone_line words.
        if (lookup.error) {
            if (lookup.error->empty()) {
                log()->warn("Microphone detection failed");
            } else {
                log()->warn("Microphone detection failed: {}", *lookup.error);
            }
            m_microphone->setText(kMicrophoneFailed);
        } else {
            m_microphone->setText(microphone_line(lookup.microphone));
        }
        // One answer is all that is wanted, so the probe is kept only until it arrives.
        m_probe.reset();
    });
}

// Shows the picture at the path, or a sparkle character in large type when there is none.
void OnboardingDialog::set_app_picture(const QString& path) {
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    // True for an empty path and for a file that is missing or cannot be read as an image.
    if (picture.isNull()) {
        m_picture->setPixmap(QPixmap());
        m_picture->setText(QStringLiteral("✨"));
        m_picture->setStyleSheet(QStringLiteral("font-size: 64px;"));
        return;
    }
    // Removes the large font that an earlier fallback may have set.
    m_picture->setStyleSheet(QString());
    // Fits the picture into 80 by 80 without distorting it: one of 160 by 80 becomes 80 by 40.
    m_picture->setPixmap(picture.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void OnboardingDialog::set_transcription(const QString& text) {
    m_result->setPlainText(text);
    m_test_status->setText(QStringLiteral("Teste concluído com sucesso."));
    m_test_succeeded = true;
    // Style sheet rules that depend on a property are not looked at again when it changes, hence
    // the repolish that follows.
    m_test_area->setProperty("status", QStringLiteral("active"));
    repolish(m_test_area);
}

void OnboardingDialog::set_error(const QString& message) {
    m_test_status->setText(QStringLiteral("Erro: ") + message);
}

// Read from the labels, so it gives what is on screen: "CTRL" and "SHIFT" for the default hotkey.
QStringList OnboardingDialog::keycaps() const {
    QStringList caps;
    for (const QLabel* cap : m_keycaps) caps.append(cap->text());
    return caps;
}

QString OnboardingDialog::status_text() const { return m_status->text(); }
QString OnboardingDialog::test_status_text() const { return m_test_status->text(); }
QString OnboardingDialog::microphone_text() const { return m_microphone->text(); }
QString OnboardingDialog::result_text() const { return m_result->toPlainText(); }
// The cast holds because build_test_step puts a ResultBox into m_result.
QString OnboardingDialog::result_placeholder() const { return static_cast<const ResultBox*>(m_result)->placeholder(); }
QString OnboardingDialog::step_counter_text() const { return m_counter->text(); }

// For display only: "ctrl+shift" becomes "CTRL + SHIFT". build_test_step splits the result at the
// plus signs again.
QString OnboardingDialog::display_hotkey(const QString& hotkey) {
    return hotkey.toUpper().replace(QLatin1Char('+'), QStringLiteral(" + "));
}

// Off unless the variable is 1, true, yes or on; case and surrounding blanks do not matter, so "
// TRUE " counts. Unset, empty or any other value means no.
bool OnboardingDialog::local_mode_allowed() {
    const QString value = qEnvironmentVariable("MURMO_ALLOW_LOCAL_AUTH").trimmed().toLower();
    return value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes") ||
           value == QLatin1String("on");
}

// No value gives the "none detected" line, while a microphone with an empty name gives "Microfone:
// Desconhecido".
QString OnboardingDialog::microphone_line(const std::optional<core::MicrophoneProbe::Microphone>& microphone) {
    if (!microphone) return kMicrophoneNone;
    return QStringLiteral("Microfone: ") + device_name(microphone->name);
}

// The order matters: the buttons' heights go into the layout's minimum, that goes into the
// dialog's minimum, and the first resize builds on both.
void OnboardingDialog::showEvent(QShowEvent* event) {
    keep_buttons_whole();
    fit_minimum_size();
    // Only the first show resizes; a size the user chose later is kept when the dialog is shown
    // again.
    if (!m_fitted) {
        m_fitted = true;
        // expandedTo takes the larger width and the larger height separately: 760 by 500 with a
        // hint of 720 by 560 gives 760 by 560.
        resize(size().expandedTo(minimumSize()).expandedTo(sizeHint()));
    }
    QDialog::showEvent(event);
}

bool OnboardingDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Posted when the contents' needs change, for example when a longer status text wraps onto
    // more lines, so the minimum follows them.
    if (event->type() == QEvent::LayoutRequest) {
        fit_minimum_size();
    } else if (event->type() == QEvent::StyleChange && isVisible()) {
        keep_buttons_whole();
    }
    return handled;
}

// A button's least height is a minimum: left at that, the layout would
// squeeze it below the room its text and the style sheet's padding take.
// Known once the style sheet has polished the controls.
void OnboardingDialog::keep_buttons_whole() {
    for (auto* button : findChildren<QPushButton*>()) {
        // A button without the property reads as 0 and is left alone; the search also reaches
        // buttons inside child components that make_button did not create.
        const int least = button->property(kLeastHeight).toInt();
        // With a least height of 42, a hint of 47 gives 47 and a hint of 38 gives 42. Starting
        // from the stored value, not the current minimum, lets a button shrink again after a style
        // change.
        if (least > 0) button->setMinimumHeight(std::max(least, button->sizeHint().height()));
    }
}

// The dialog's sizes are lower bounds: the steps are never squeezed, even
// when larger text, a long status or the local-mode button need more room.
void OnboardingDialog::fit_minimum_size() {
    // If the layout needs 720 by 440, the result is 720 by 460: each side takes the larger of the
    // two.
    const QSize least = kMinimumSize.expandedTo(layout()->minimumSize());
    // Setting the minimum only when it differs avoids needless layout work, since this runs on
    // each layout request.
    if (least != minimumSize()) setMinimumSize(least);
}

// Zeroing the pending numbers is enough to cancel, because finish_sign_in and
// finish_password_reset return early when their number does not match.
void OnboardingDialog::done(int result) {
    // Replies that come after the dialog ended change nothing.
    m_sign_in_request = 0;
    m_reset_request = 0;
    update_controls();
    QDialog::done(result);
}

// Expects a step from 1 to 3 and does not check it; callers pass a constant or, in on_back, one
// less than a step above 1.
void OnboardingDialog::go_to_step(int step) {
    m_step = step;
    m_stack->setCurrentIndex(step - 1);
    for (int i = 0; i < m_indicators.size(); ++i) {
        // Lights the current step and those before it: on step 2 the first two indicators are
        // active and the third is not.
        m_indicators[i]->setProperty("active", i < step);
        repolish(m_indicators[i]);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(step).arg(kStepCount));
    // Centred alone on the welcome, at the right edge beside "Voltar" after.
    m_footer->setStretch(1, 1);
    m_footer->setStretch(3, step == 1 ? 1 : 0);
    // Must come before the focus is set below, so that the target has its enabled state for this
    // step.
    update_controls();

    if (step == 2) {
        (m_email->text().trimmed().isEmpty() ? m_email : m_password)->setFocus(Qt::OtherFocusReason);
    } else if (step == 3) {
        m_next->setFocus(Qt::OtherFocusReason);
    }
}

// Computes the state afresh from the fields each time, so it can be called after any change and
// repeated without harm.
void OnboardingDialog::update_controls() {
    const bool signing_in = m_sign_in_request != 0;
    const bool resetting = m_reset_request != 0;
    // The casts give the list one element type. These fields are locked during a sign-in only;
    // while a reset mail is on its way the user can still edit them and sign in.
    for (QWidget* control : {static_cast<QWidget*>(m_email), static_cast<QWidget*>(m_password),
                             static_cast<QWidget*>(m_show_password), static_cast<QWidget*>(m_remember_me)}) {
        control->setEnabled(!signing_in);
    }
    if (m_local_mode != nullptr) m_local_mode->setEnabled(!signing_in);
    // Disabled during either request, so a reset cannot be started in the middle of a sign-in.
    m_forgot->setEnabled(!signing_in && !resetting);
    m_forgot->setText(resetting ? QStringLiteral("Enviando...") : kForgotPassword);

    m_back->setVisible(m_step > 1);
    // The same conditions as in on_back; a change to one belongs in the other.
    m_back->setEnabled(m_step > 1 && !signing_in && !m_saving_service);
    m_next->setEnabled(!signing_in && !m_saving_service);
    if (m_account_choice != nullptr) m_account_choice->setEnabled(!signing_in && !m_saving_service);
    switch (m_step) {
    case 1:
        m_next->setText(QStringLiteral("Continuar"));
        break;
    case 2:
        // The choice cannot change while a save or sign-in runs, so the progress text matches the
        // work in hand.
        if (own_service_chosen()) {
            m_next->setText(m_saving_service ? QStringLiteral("Salvando...") : QStringLiteral("Continuar"));
        } else {
            m_next->setText(signing_in ? QStringLiteral("Entrando...") : QStringLiteral("Entrar"));
        }
        break;
    default:
        m_next->setText(QStringLiteral("Finalizar"));
        break;
    }
}

// One button serves each step. On step 2 neither branch moves on by itself: the step changes once
// the sign-in or save has succeeded, or at once when no sign-in callback is set.
void OnboardingDialog::on_next() {
    switch (m_step) {
    case 1:
        go_to_step(2);
        break;
    case 2:
        if (own_service_chosen()) {
            use_speech_service();
        } else {
            sign_in();
        }
        break;
    default:
        accept();
        break;
    }
}

void OnboardingDialog::on_back() {
    // Refuses to leave while a sign-in or save is pending, since its answer would jump to step 3
    // from another page. A pending password reset does not hold the user back, as its answer only
    // changes the status line and focus.
    if (m_step > 1 && m_sign_in_request == 0 && !m_saving_service) go_to_step(m_step - 1);
}


} // namespace murmo::ui
