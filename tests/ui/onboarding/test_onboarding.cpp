// The first-run dialog: its steps and footer, the sign-in and the password
// reset answered later by the callbacks, the local mode, the test step's
// results, the microphone line worked out off the main thread, keyboard use.
#include "ui/onboarding/onboarding_dialog.h"

#include "fakes/fake_audio.h"

#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"
#include "core/services/microphone_probe.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::ui {
namespace {

using Reply = OnboardingDialog::Reply;

const QString kMicrophone = QStringLiteral("Microfone: Teste");

// Where the probes look at the microphone; it outlives every dialog.
core::BackgroundTasks& microphone_tasks() {
    static core::BackgroundTasks tasks("onboarding");
    return tasks;
}

// Probes whose recorders the factory makes, as the controller's do.
OnboardingDialog::ProbeFactory probes_of(core::MicrophoneProbe::RecorderFactory factory) {
    return [factory] { return std::make_unique<core::MicrophoneProbe>(factory, microphone_tasks()); };
}

// A recorder on a fake input whose only device is `name`.
std::unique_ptr<audio::AudioRecorder> recorder_with(const std::string& name) {
    auto log = std::make_shared<test::FakeAudioInput::Log>();
    log->devices = {audio::AudioDevice{0, name, 1}};
    return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<test::FakeAudioInput>(log));
}

OnboardingDialog::ProbeFactory quick_probe() {
    return probes_of([] { return recorder_with("Teste"); });
}

// What the callbacks were given; replies kept for the test to answer.
struct Calls {
    std::vector<OnboardingPayload> completions;
    std::vector<Reply> completion_replies;
    std::vector<QString> resets;
    std::vector<Reply> reset_replies;
};

// The callbacks record into `calls`; a completion or a reset is answered at
// once with `answer` when one is given, else left pending.
OnboardingDialog::Callbacks recording(const std::shared_ptr<Calls>& calls,
                                      std::optional<std::optional<QString>> answer = std::nullopt,
                                      bool with_reset = true) {
    OnboardingDialog::Callbacks callbacks;
    callbacks.on_complete = [calls, answer](const OnboardingPayload& payload, Reply reply) {
        calls->completions.push_back(payload);
        if (answer) {
            reply(*answer);
        } else {
            calls->completion_replies.push_back(std::move(reply));
        }
    };
    callbacks.on_open_settings = [] {};
    if (with_reset) {
        callbacks.on_request_password_reset = [calls, answer](const QString& email, Reply reply) {
            calls->resets.push_back(email);
            if (answer) {
                reply(*answer);
            } else {
                calls->reset_replies.push_back(std::move(reply));
            }
        };
    }
    return callbacks;
}

class Onboarding : public testing::Test {
protected:
    Onboarding() { qunsetenv("MURMO_ALLOW_LOCAL_AUTH"); }
    ~Onboarding() override {
        qunsetenv("MURMO_ALLOW_LOCAL_AUTH");
        QThreadPool::globalInstance()->waitForDone();
    }

    std::unique_ptr<OnboardingDialog> make(OnboardingDialog::Callbacks callbacks, const QString& email = {},
                                           const QString& hotkey = QStringLiteral("ctrl+shift")) {
        auto dialog = std::make_unique<OnboardingDialog>(hotkey, std::move(callbacks), email, nullptr, quick_probe());
        dialog->setStyleSheet(get_stylesheet(Theme::dark));
        return dialog;
    }

    static void show(QDialog& dialog) {
        dialog.show();
        dialog.activateWindow();
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
    }

    // Fills the account step and presses "Entrar".
    static void sign_in(OnboardingDialog& dialog, const QString& email, const QString& password) {
        if (dialog.current_step() == 1) dialog.next_button()->click();
        dialog.email_field()->setText(email);
        dialog.password_field()->setText(password);
        dialog.next_button()->click();
    }

    std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
};

TEST_F(Onboarding, KeycapsAreTheHotkeysKeysUpperCased) {
    const struct {
        QString hotkey;
        QString display;
        QStringList caps;
    } cases[] = {
        {QStringLiteral("ctrl+alt+space"), QStringLiteral("CTRL + ALT + SPACE"),
         {QStringLiteral("CTRL"), QStringLiteral("ALT"), QStringLiteral("SPACE")}},
        {QStringLiteral("ctrl+shift"), QStringLiteral("CTRL + SHIFT"), {QStringLiteral("CTRL"), QStringLiteral("SHIFT")}},
        {QStringLiteral("f9"), QStringLiteral("F9"), {QStringLiteral("F9")}},
        {QString(), QString(), {QStringLiteral("CTRL"), QStringLiteral("SHIFT")}},  // the default hotkey
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey.toStdString());
        EXPECT_EQ(OnboardingDialog::display_hotkey(c.hotkey), c.display);
        EXPECT_EQ(make({}, {}, c.hotkey)->keycaps(), c.caps);
    }
}

TEST_F(Onboarding, StepsMoveTheIndicatorsTheCounterAndTheFooter) {
    auto dialog = make(recording(m_calls, std::optional<QString>()));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bem-vindo ao MURMO"));
    EXPECT_TRUE(dialog->isModal());
    show(*dialog);

    const auto check_step = [&](int step, const QString& next_text) {
        SCOPED_TRACE(step);
        EXPECT_EQ(dialog->current_step(), step);
        EXPECT_EQ(dialog->step_counter_text(), QStringLiteral("%1/3").arg(step));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog->step_indicators()[i]->property("active").toBool(), i < step);
        EXPECT_EQ(dialog->next_button()->text(), next_text);
        EXPECT_EQ(dialog->back_button()->isVisible(), step > 1);
        EXPECT_EQ(dialog->back_button()->isEnabled(), step > 1);
        // Centred alone on the welcome; at the right edge after it.
        QApplication::processEvents();
        const QRect next = dialog->next_button()->geometry();
        if (step == 1) {
            EXPECT_NEAR(next.center().x(), dialog->width() / 2, 2);
        } else {
            EXPECT_EQ(next.right(), dialog->width() - 24 - 1);
        }
    };

    check_step(1, QStringLiteral("Continuar"));
    dialog->back_button()->click();  // hidden and disabled: nothing
    EXPECT_EQ(dialog->current_step(), 1);

    dialog->next_button()->click();
    check_step(2, QStringLiteral("Entrar"));
    EXPECT_EQ(QApplication::focusWidget(), dialog->email_field());  // nothing known yet
    sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    check_step(3, QStringLiteral("Finalizar"));
    EXPECT_EQ(dialog->step_indicators()[2]->height(), dialog->step_indicators()[0]->height());

    dialog->back_button()->click();
    check_step(2, QStringLiteral("Entrar"));
    dialog->back_button()->click();
    check_step(1, QStringLiteral("Continuar"));
    EXPECT_TRUE(dialog->isVisible());  // going back never closes it
}

TEST_F(Onboarding, NoStepIsSqueezedBelowItsControls) {
    qputenv("MURMO_ALLOW_LOCAL_AUTH", "1");  // the tallest account step
    auto dialog = make(recording(m_calls, std::optional<QString>()));
    show(*dialog);
    EXPECT_GE(dialog->width(), 760);
    EXPECT_GE(dialog->height(), 500);
    dialog->resize(700, 460);
    dialog->set_error(QStringLiteral("um texto de erro bem longo que ocupa espaço"));
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 3) sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
        if (step == 2) {
            dialog->next_button()->click();
            dialog->next_button()->click();  // a status line too
        }
        // The layout settles over a few turns of the event loop.
        const auto squeezed = [&]() -> std::string {
            for (QWidget* control : dialog->findChildren<QWidget*>()) {
                const bool field_or_button =
                    qobject_cast<QLineEdit*>(control) != nullptr || qobject_cast<QPushButton*>(control) != nullptr;
                if (field_or_button && control->isVisible() && control->height() < control->sizeHint().height()) {
                    return control->metaObject()->className() + (" " + control->objectName().toStdString());
                }
            }
            return {};
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return squeezed().empty(); })) << squeezed();
        EXPECT_GE(dialog->width(), 700);
        EXPECT_GE(dialog->height(), 460);
    }
}

// The dialog checks nothing itself: what was typed goes to the completion,
// and a refusal puts the cursor where the input is missing.
TEST_F(Onboarding, ARefusalPointsAtTheFieldToCorrect) {
    const struct {
        QString email;
        QString password;
        QString refusal;
        bool email_focused;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("segredo"), QStringLiteral("Informe seu e-mail para continuar."), true},
        {QStringLiteral("ana@exemplo.com"), QStringLiteral("   "), QStringLiteral("Informe sua senha para continuar."),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.toStdString());
        auto calls = std::make_shared<Calls>();
        auto dialog = make(recording(calls, std::optional<QString>(c.refusal)));
        show(*dialog);
        sign_in(*dialog, c.email, c.password);
        ASSERT_EQ(calls->completions.size(), 1u);
        EXPECT_EQ(calls->completions[0].email, c.email);
        EXPECT_EQ(calls->completions[0].password, c.password);
        EXPECT_EQ(dialog->status_text(), c.refusal);
        EXPECT_EQ(dialog->current_step(), 2);
        EXPECT_EQ(QApplication::focusWidget(), c.email_focused ? static_cast<QWidget*>(dialog->email_field())
                                                               : static_cast<QWidget*>(dialog->password_field()));
    }
}

TEST_F(Onboarding, TheCompletionsAnswerDecidesTheStep) {
    const struct {
        std::optional<QString> answer;
        int step;
        QString status;
    } cases[] = {
        {std::nullopt, 3, QString()},
        {QString(), 2, QStringLiteral("Falha ao entrar. Verifique e tente novamente.")},
        {QStringLiteral("E-mail ou senha inválidos."), 2, QStringLiteral("E-mail ou senha inválidos.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        auto calls = std::make_shared<Calls>();
        auto dialog = make(recording(calls, c.answer));
        dialog->remember_me_box()->setChecked(true);
        sign_in(*dialog, QStringLiteral("  ana@exemplo.com "), QStringLiteral(" segredo  "));
        ASSERT_EQ(calls->completions.size(), 1u);
        const OnboardingPayload& payload = calls->completions[0];
        EXPECT_EQ(payload.email, QStringLiteral("  ana@exemplo.com "));
        EXPECT_EQ(payload.password, QStringLiteral(" segredo  "));
        EXPECT_TRUE(payload.remember_me);
        EXPECT_FALSE(payload.local_mode);
        EXPECT_EQ(dialog->current_step(), c.step);
        EXPECT_EQ(dialog->status_text(), c.status);
        EXPECT_TRUE(dialog->next_button()->isEnabled());
    }
}

TEST_F(Onboarding, APendingSignInHoldsTheAccountStepUntilItsReply) {
    auto dialog = make(recording(m_calls), QStringLiteral("ana@exemplo.com"));
    show(*dialog);
    sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    ASSERT_EQ(m_calls->completion_replies.size(), 1u);

    EXPECT_EQ(dialog->next_button()->text(), QStringLiteral("Entrando..."));
    const QList<QWidget*> held = {dialog->email_field(),   dialog->password_field(), dialog->show_password_box(),
                                  dialog->remember_me_box(), dialog->forgot_button(), dialog->back_button(),
                                  dialog->next_button()};
    for (QWidget* control : held) EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    dialog->next_button()->click();
    dialog->back_button()->click();
    EXPECT_EQ(m_calls->completions.size(), 1u);
    EXPECT_EQ(dialog->current_step(), 2);

    m_calls->completion_replies[0](QStringLiteral("Sem conexão com o servidor."));
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_EQ(dialog->status_text(), QStringLiteral("Sem conexão com o servidor."));
    EXPECT_EQ(dialog->next_button()->text(), QStringLiteral("Entrar"));
    for (QWidget* control : held) EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_EQ(QApplication::focusWidget(), dialog->password_field());

    dialog->next_button()->click();
    ASSERT_EQ(m_calls->completion_replies.size(), 2u);
    m_calls->completion_replies[1](std::nullopt);
    EXPECT_EQ(dialog->current_step(), 3);
}

TEST_F(Onboarding, OnlyTheFirstReplyToTheLatestSignInCounts) {
    auto dialog = make(recording(m_calls));
    sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    m_calls->completion_replies[0](std::nullopt);
    ASSERT_EQ(dialog->current_step(), 3);

    dialog->back_button()->click();
    dialog->next_button()->click();  // signs in again
    ASSERT_EQ(m_calls->completion_replies.size(), 2u);
    m_calls->completion_replies[0](QStringLiteral("antiga"));  // the earlier attempt, answered twice
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_EQ(dialog->status_text(), QString());
    EXPECT_EQ(dialog->next_button()->text(), QStringLiteral("Entrando..."));

    m_calls->completion_replies[1](QStringLiteral("Conta bloqueada."));
    m_calls->completion_replies[1](std::nullopt);
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_EQ(dialog->status_text(), QStringLiteral("Conta bloqueada."));
}

TEST_F(Onboarding, AReplyGivenOnAnotherThreadLandsOnTheMainThread) {
    auto dialog = make(recording(m_calls), QStringLiteral("ana@exemplo.com"));
    sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    ASSERT_EQ(m_calls->completion_replies.size(), 1u);
    std::thread worker([reply = m_calls->completion_replies[0]] { reply(std::nullopt); });
    worker.join();
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->current_step() == 3; }));
}

TEST_F(Onboarding, RepliesAfterTheDialogIsGoneChangeNothing) {
    {
        auto dialog = make(recording(m_calls), QStringLiteral("ana@exemplo.com"));
        dialog->next_button()->click();
        dialog->forgot_button()->click();
        sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    }
    ASSERT_EQ(m_calls->completion_replies.size(), 1u);
    ASSERT_EQ(m_calls->reset_replies.size(), 1u);
    m_calls->completion_replies[0](std::nullopt);
    m_calls->reset_replies[0](QStringLiteral("tarde demais"));

    // Rejected but still alive: the reply is stale too.
    auto dialog = make(recording(m_calls));
    show(*dialog);
    sign_in(*dialog, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    dialog->reject();
    m_calls->completion_replies[1](std::nullopt);
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(Onboarding, OnlyFinalizarAndLocalModeAccept) {
    // Finalizar without a test, through the modal run.
    auto dialog = make(recording(m_calls, std::optional<QString>()));
    QTimer::singleShot(0, [] {
        auto* modal = qobject_cast<OnboardingDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr) return;
        sign_in(*modal, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
        modal->next_button()->click();
    });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_FALSE(dialog->test_succeeded());

    // Esc, even once signed in, and the title bar's close button reject.
    for (const bool signed_in : {false, true}) {
        auto other = make(recording(m_calls, std::optional<QString>()));
        QTimer::singleShot(0, [signed_in] {
            auto* modal = qobject_cast<OnboardingDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr) return;
            if (signed_in) sign_in(*modal, QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        EXPECT_EQ(other->exec(), QDialog::Rejected);
    }
    auto closed = make(recording(m_calls, std::optional<QString>()));
    show(*closed);
    closed->close();
    EXPECT_EQ(closed->result(), QDialog::Rejected);
}

TEST_F(Onboarding, LocalModeNeedsTheVariable) {
    const struct {
        const char* value;
        bool allowed;
    } cases[] = {{"1", true}, {"true", true}, {" YES ", true}, {"On", true},
                 {"0", false}, {"no", false}, {"enabled", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("MURMO_ALLOW_LOCAL_AUTH", c.value);
        EXPECT_EQ(OnboardingDialog::local_mode_allowed(), c.allowed);
        EXPECT_EQ(make({})->local_mode_button() != nullptr, c.allowed);
    }
    qunsetenv("MURMO_ALLOW_LOCAL_AUTH");
    EXPECT_FALSE(OnboardingDialog::local_mode_allowed());
    EXPECT_EQ(make({})->local_mode_button(), nullptr);
}

TEST_F(Onboarding, LocalModeCompletesWithoutWaitingAndAccepts) {
    qputenv("MURMO_ALLOW_LOCAL_AUTH", "true");
    const struct {
        QString typed;
        QString email;
    } cases[] = {{QString(), QStringLiteral("local@murmo.dev")},
                 {QStringLiteral(" dev@exemplo.com "), QStringLiteral("dev@exemplo.com")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto calls = std::make_shared<Calls>();
        auto dialog = make(recording(calls));  // never answered
        show(*dialog);
        dialog->next_button()->click();
        dialog->email_field()->setText(c.typed);
        ASSERT_NE(dialog->local_mode_button(), nullptr);
        dialog->local_mode_button()->click();
        ASSERT_EQ(calls->completions.size(), 1u);
        EXPECT_EQ(calls->completions[0].email, c.email);
        EXPECT_EQ(calls->completions[0].password, QString());
        EXPECT_TRUE(calls->completions[0].remember_me);
        EXPECT_TRUE(calls->completions[0].local_mode);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        calls->completion_replies[0](QStringLiteral("ignorado"));  // harmless
    }

    // The variable gone since the dialog was built.
    auto dialog = make(recording(m_calls));
    show(*dialog);
    dialog->next_button()->click();
    qunsetenv("MURMO_ALLOW_LOCAL_AUTH");
    dialog->local_mode_button()->click();
    EXPECT_EQ(dialog->status_text(), QStringLiteral("Modo local desativado."));
    EXPECT_TRUE(m_calls->completions.empty());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Onboarding, TestResultsReachTheTestStep) {
    auto dialog = make(recording(m_calls, std::optional<QString>()));
    EXPECT_EQ(dialog->test_status_text(), QStringLiteral("Aguardando..."));
    EXPECT_FALSE(dialog->test_area()->property("status").isValid());
    EXPECT_EQ(dialog->result_placeholder(), QStringLiteral("Segure o atalho e fale algo para testar..."));

    dialog->set_error(QStringLiteral("microfone ocupado"));
    EXPECT_EQ(dialog->test_status_text(), QStringLiteral("Erro: microfone ocupado"));
    EXPECT_FALSE(dialog->test_succeeded());

    dialog->set_transcription(QStringLiteral("Olá, isto é um teste."));
    EXPECT_EQ(dialog->result_text(), QStringLiteral("Olá, isto é um teste."));
    EXPECT_EQ(dialog->test_status_text(), QStringLiteral("Teste concluído com sucesso."));
    EXPECT_TRUE(dialog->test_succeeded());
    EXPECT_EQ(dialog->test_area()->property("status").toString(), QStringLiteral("active"));
    EXPECT_TRUE(dialog->result_box()->isReadOnly());
}

TEST_F(Onboarding, MicrophoneLineFromTheDevices) {
    using audio::AudioDevice;
    const std::vector<AudioDevice> devices = {{0, "HDMI", 0}, {2, "Microfone USB", 1}, {5, "", 2}, {7, "pulse", 32}};
    const struct {
        std::vector<AudioDevice> devices;
        std::optional<int> default_index;
        QString line;
    } cases[] = {
        {{}, std::nullopt, QStringLiteral("Microfone: nenhum detectado")},
        {{}, 2, QStringLiteral("Microfone: nenhum detectado")},
        {{{0, "HDMI", 0}}, 0, QStringLiteral("Microfone: nenhum detectado")},  // no inputs
        {devices, 7, QStringLiteral("Microfone: pulse")},
        {devices, 5, QStringLiteral("Microfone: Desconhecido")},
        {devices, std::nullopt, QStringLiteral("Microfone: Microfone USB")},  // the system cannot tell
        {devices, -1, QStringLiteral("Microfone: Microfone USB")},
        {devices, 0, QStringLiteral("Microfone: Microfone USB")},   // a default without inputs
        {devices, 42, QStringLiteral("Microfone: Microfone USB")},  // not listed
        {{{3, "", 1}}, std::nullopt, QStringLiteral("Microfone: Desconhecido")},
        {{{3, "Micro çã", 1}}, 3, QStringLiteral("Microfone: Micro çã")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(OnboardingDialog::microphone_line(core::MicrophoneProbe::choose_microphone(c.devices, c.default_index)),
                  c.line);
    }
}

TEST_F(Onboarding, TheProbeRunsOffTheMainThreadAndItsLineLandsInTheLabel) {
    std::atomic<bool> release{false};
    std::atomic<bool> on_main_thread{true};
    QThread* const main_thread = QThread::currentThread();
    auto probe = probes_of([&] {
        on_main_thread = QThread::currentThread() == main_thread;
        while (!release) QThread::msleep(1);
        return recorder_with("Headset");
    });
    OnboardingDialog dialog(QStringLiteral("ctrl+shift"), {}, {}, nullptr, probe);
    EXPECT_EQ(dialog.microphone_text(), QStringLiteral("Microfone: detectando..."));  // the UI is not held up
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.microphone_text() != QStringLiteral("Microfone: detectando..."); }));
    EXPECT_EQ(dialog.microphone_text(), QStringLiteral("Microfone: Headset"));
    EXPECT_FALSE(on_main_thread);

    OnboardingDialog failing(QStringLiteral("ctrl+shift"), {}, {}, nullptr,
                             probes_of([]() -> std::unique_ptr<audio::AudioRecorder> {
                                 throw std::runtime_error("PortAudio could not be initialised");
                             }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return failing.microphone_text() != QStringLiteral("Microfone: detectando..."); }));
    EXPECT_EQ(failing.microphone_text(), QStringLiteral("Microfone: não foi possível detectar"));

    // Without a probe there is nothing to ask.
    OnboardingDialog without(QStringLiteral("ctrl+shift"), {}, {}, nullptr, {});
    EXPECT_EQ(without.microphone_text(), QStringLiteral("Microfone: não foi possível detectar"));
}

TEST_F(Onboarding, AProbeOutlivingItsDialogTouchesNothing) {
    std::atomic<bool> release{false};
    auto dialog = std::make_unique<OnboardingDialog>(QStringLiteral("ctrl+shift"), OnboardingDialog::Callbacks{},
                                                     QString(), nullptr, probes_of([&] {
                                                         while (!release) QThread::msleep(1);
                                                         return recorder_with("tarde");
                                                     }));
    dialog.reset();
    release = true;
    EXPECT_TRUE(microphone_tasks().wait_idle(std::chrono::seconds(5)));
    QApplication::processEvents();  // nothing was posted to the destroyed dialog
    SUCCEED();
}

TEST_F(Onboarding, PasswordResetFlows) {
    // Refused for want of an e-mail: the cursor goes there.
    auto refused = make(recording(m_calls, std::optional<QString>(QStringLiteral("Informe seu e-mail para recuperar a senha."))));
    show(*refused);
    refused->next_button()->click();
    refused->email_field()->setText(QStringLiteral("  "));
    refused->forgot_button()->setFocus();
    refused->forgot_button()->click();
    ASSERT_EQ(m_calls->resets, std::vector<QString>{QStringLiteral("  ")});
    EXPECT_EQ(refused->status_text(), QStringLiteral("Informe seu e-mail para recuperar a senha."));
    EXPECT_EQ(QApplication::focusWidget(), refused->email_field());
    EXPECT_TRUE(refused->forgot_button()->isEnabled());

    // Without a reset function.
    auto no_reset = make(recording(m_calls, std::nullopt, false));
    show(*no_reset);
    no_reset->next_button()->click();
    no_reset->email_field()->setText(QStringLiteral("ana@exemplo.com"));
    no_reset->forgot_button()->click();
    EXPECT_EQ(no_reset->status_text(), QStringLiteral("Recuperação de senha indisponível no momento."));

    const struct {
        std::optional<QString> answer;
        QString status;
    } cases[] = {
        {std::nullopt, QStringLiteral("Enviamos um e-mail de recuperação. Verifique sua caixa de entrada.")},
        {QString(), QStringLiteral("Não foi possível enviar o e-mail de recuperação.")},
        {QStringLiteral("Muitas tentativas. Aguarde."), QStringLiteral("Muitas tentativas. Aguarde.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        auto calls = std::make_shared<Calls>();
        auto dialog = make(recording(calls), QStringLiteral(" ana@exemplo.com "));
        dialog->next_button()->click();
        dialog->forgot_button()->click();
        ASSERT_EQ(calls->resets, std::vector<QString>{QStringLiteral("ana@exemplo.com")}) << "as the field holds it";
        EXPECT_FALSE(dialog->forgot_button()->isEnabled());
        EXPECT_EQ(dialog->forgot_button()->text(), QStringLiteral("Enviando..."));
        EXPECT_TRUE(dialog->next_button()->isEnabled());  // signing in stays possible
        dialog->forgot_button()->click();
        EXPECT_EQ(calls->resets.size(), 1u);

        calls->reset_replies[0](c.answer);
        EXPECT_EQ(dialog->status_text(), c.status);
        EXPECT_TRUE(dialog->forgot_button()->isEnabled());
        EXPECT_EQ(dialog->forgot_button()->text(), QStringLiteral("Esqueci minha senha"));
        EXPECT_EQ(dialog->current_step(), 2);
    }

    // A reset function that throws.
    OnboardingDialog::Callbacks throwing = recording(m_calls);
    throwing.on_request_password_reset = [](const QString&, Reply) { throw std::runtime_error("offline"); };
    auto dialog = make(std::move(throwing), QStringLiteral("ana@exemplo.com"));
    dialog->next_button()->click();
    dialog->forgot_button()->click();
    EXPECT_EQ(dialog->status_text(), QStringLiteral("Não foi possível enviar o e-mail de recuperação."));
    EXPECT_TRUE(dialog->forgot_button()->isEnabled());
}

TEST_F(Onboarding, ShowPasswordUnmasksIt) {
    auto dialog = make({});
    EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Password);
    dialog->show_password_box()->click();
    EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Normal);
    dialog->show_password_box()->click();
    EXPECT_EQ(dialog->password_field()->echoMode(), QLineEdit::Password);
}

TEST_F(Onboarding, KeyboardAloneGoesThroughEveryStep) {
    qputenv("MURMO_ALLOW_LOCAL_AUTH", "1");
    auto dialog = make(recording(m_calls), QStringLiteral("ana@exemplo.com"));
    show(*dialog);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(), Qt::Key_Return);
    ASSERT_EQ(dialog->current_step(), 2);
    // The e-mail is known: the focus waits in the password field.
    EXPECT_EQ(QApplication::focusWidget(), dialog->password_field());
    EXPECT_EQ(dialog->email_field()->accessibleName(), QStringLiteral("Email"));
    EXPECT_EQ(dialog->password_field()->accessibleName(), QStringLiteral("Senha"));
    EXPECT_EQ(dialog->email_field()->placeholderText(), QStringLiteral("voce@exemplo.com"));
    EXPECT_EQ(dialog->password_field()->placeholderText(), QStringLiteral("Sua senha"));

    // Tab reaches every control of the step.
    std::vector<QWidget*> reached;
    for (int i = 0; i < 12; ++i) {
        reached.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* control : {static_cast<QWidget*>(dialog->email_field()), static_cast<QWidget*>(dialog->password_field()),
                             static_cast<QWidget*>(dialog->show_password_box()),
                             static_cast<QWidget*>(dialog->forgot_button()),
                             static_cast<QWidget*>(dialog->remember_me_box()),
                             static_cast<QWidget*>(dialog->local_mode_button()),
                             static_cast<QWidget*>(dialog->back_button()), static_cast<QWidget*>(dialog->next_button())}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end()) << control->metaObject()->className();
    }

    // Enter in the password field presses "Entrar".
    dialog->password_field()->setFocus();
    QTest::keyClicks(dialog->password_field(), QStringLiteral("segredo"));
    QTest::keyClick(dialog->password_field(), Qt::Key_Return);
    ASSERT_EQ(m_calls->completions.size(), 1u);
    EXPECT_EQ(m_calls->completions[0].password, QStringLiteral("segredo"));
    m_calls->completion_replies[0](std::nullopt);
    ASSERT_EQ(dialog->current_step(), 3);

    // Enter on a focused "Voltar" goes back, not forward.
    dialog->back_button()->setFocus();
    QTest::keyClick(dialog->back_button(), Qt::Key_Return);
    EXPECT_EQ(dialog->current_step(), 2);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Onboarding, WelcomePictureFallsBackToASparkle) {
    auto dialog = make({});
    dialog->set_app_picture(QStringLiteral("/nonexistent/app.png"));
    EXPECT_EQ(dialog->picture_label()->text(), QStringLiteral("✨"));
    EXPECT_TRUE(dialog->picture_label()->pixmap().isNull());
#ifdef MURMO_TEST_FONTS_DIR
    dialog->set_app_picture(QStringLiteral(MURMO_TEST_FONTS_DIR "/../icons/app.png"));
    const QPixmap picture = dialog->picture_label()->pixmap();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.width() == 80 || picture.height() == 80);
    EXPECT_LE(picture.width(), 80);
    EXPECT_LE(picture.height(), 80);
#endif
}

TEST_F(Onboarding, TheHintNamesThisSystemsSoundSettings) {
    auto dialog = make({});
    const auto* hint = dialog->findChild<QLabel*>(QStringLiteral("mutedLabel"));
    ASSERT_NE(hint, nullptr);
#ifdef _WIN32
    EXPECT_EQ(hint->text(), QStringLiteral("Se houver erro, ajuste o microfone no Windows > Som."));
#else
    EXPECT_EQ(hint->text(), QStringLiteral("Se houver erro, ajuste o microfone nas configurações de som do sistema."));
#endif
}

} // namespace
} // namespace murmo::ui
