#include "ui/main_window/main_window.h"

#include "base/logging.h"
#include "base/text.h"
#include "core/services/speech_service.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/pages/login_page.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

// Sign-in and password reset of the login page and of the onboarding, and the
// start-up decision between the onboarding and a new sign-in.
namespace murmo::ui {
namespace {

namespace key = storage::key;

constexpr auto log = &base::component_logger<"ui.main_window">;

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr int kOnboardingVersion = 2;

} // namespace

// --- Sign-in and password reset -----------------------------------------

void MainWindow::on_login_requested(const LoginRequest& request) {
    if (m_context.settings == nullptr) {
        m_login->set_status(QStringLiteral("Configuração indisponível."));
        return;
    }
    if (m_context.session == nullptr) {
        m_login->set_status(QStringLiteral("Falha ao entrar. Verifique e tente novamente."));
        return;
    }
    const core::SignInRequest sign_in{request.email.toStdString(), request.password.toStdString(),
                                      request.remember_me};
    if (const auto problem = m_context.session->sign_in(core::SignInOrigin::login_page, sign_in)) {
        m_login->show_input_problem(qs(problem->text), problem->field);
        return;
    }
    m_login->set_loading(true);
}

void MainWindow::on_sign_in_finished(core::SignInOrigin origin, const std::optional<std::string>& error) {
    // Signing in to the account chooses it over the user's own service.
    if (!error && m_context.speech_service != nullptr &&
        (origin == core::SignInOrigin::login_page || origin == core::SignInOrigin::onboarding)) {
        m_context.speech_service->set_enabled(false);
    }
    if (origin == core::SignInOrigin::login_page) {
        on_login_finished(error);
        return;
    }
    if (origin != core::SignInOrigin::onboarding) return;
    const OnboardingDialog::Reply reply = std::exchange(m_onboarding_sign_in_reply, {});
    if (!reply) return;
    if (error) {
        reply(qs(*error));
        return;
    }
    finish_onboarding_sign_in();
    reply(std::nullopt);
}

void MainWindow::on_login_finished(const std::optional<std::string>& error) {
    m_login->set_loading(false);
    if (error) {
        m_login->set_status(qs(*error));
        return;
    }
    set_login_lock(false);
    m_login->set_status({});
    m_login->set_reason({});
    switch_to(MainPage::home);
}

void MainWindow::on_password_reset_requested(const QString& email) {
    if (m_context.session == nullptr) {
        m_login->set_status(QStringLiteral("Não foi possível enviar o e-mail de recuperação agora."));
        return;
    }
    if (const auto problem = m_context.session->request_password_reset(core::SignInOrigin::login_page,
                                                                       email.toStdString())) {
        m_login->show_input_problem(qs(problem->text), problem->field);
        return;
    }
    m_login->set_reset_loading(true);
    m_login->set_status(QStringLiteral("Enviando e-mail de recuperação..."));
}

void MainWindow::on_password_reset_finished(core::SignInOrigin origin, const std::optional<std::string>& error) {
    if (origin == core::SignInOrigin::onboarding) {
        const OnboardingDialog::Reply reply = std::exchange(m_onboarding_reset_reply, {});
        if (reply) reply(error ? std::optional<QString>(qs(*error)) : std::nullopt);
        return;
    }
    if (origin != core::SignInOrigin::login_page) return;
    m_login->set_reset_loading(false);
    m_login->set_status(error ? qs(*error)
                              : QStringLiteral("Enviamos um e-mail de recuperação. Verifique sua caixa de entrada."));
}

// --- Start-up decision and onboarding -----------------------------------

void MainWindow::maybe_show_onboarding() {
    if (m_start_decided) return;
    m_start_decided = true;
    if (m_context.settings == nullptr) return;
    if (m_context.session == nullptr) {
        decide_start(false);
        return;
    }
    // Answered at once, or once the secret store has answered.
    m_context.session->check_stored_session();
}

void MainWindow::decide_start(bool signed_in) {
    if (m_context.settings == nullptr) return;
    storage::Settings& settings = *m_context.settings;
    bool completed = false;
    int version = 0;
    try {
        completed = settings.contains(key::onboarding_completed) && settings.get(key::onboarding_completed);
        version = settings.contains(key::onboarding_version) ? settings.get(key::onboarding_version) : 0;
    } catch (const std::exception&) {
        completed = false;
    }
    // A start at sign-in keeps the window hidden until it is opened, except
    // for the onboarding, which shows over it as at any first start.
    const bool hidden = m_context.started_hidden && !isVisible();
    if (completed && version == kOnboardingVersion) {
        // Dictation through the user's own service needs no sign-in.
        if (signed_in || (m_context.speech_service != nullptr && m_context.speech_service->enabled())) return;
        const std::string reason = "Sessão expirada. Faça login novamente.";
        if (hidden) {
            log()->info("A new sign-in is needed; the login page waits until the window is opened");
            lock_to_login(reason, base::trim(settings.get(key::user_email)));
            return;
        }
        show_login(reason, base::trim(settings.get(key::user_email)));
        return;
    }
    if (hidden) show_window();
    open_onboarding();
}

void MainWindow::open_onboarding() {
    storage::Settings& settings = *m_context.settings;
    std::string hotkey = base::trim(settings.get(key::hotkey));
    if (hotkey.empty()) hotkey = "ctrl+shift";
    OnboardingDialog::Callbacks callbacks;
    callbacks.on_complete = [this](const OnboardingPayload& payload, const OnboardingDialog::Reply& reply) {
        on_onboarding_complete(payload, reply);
    };
    callbacks.on_open_settings = [this] { switch_to(MainPage::settings); };
    callbacks.on_speech_service_chosen = [this] { finish_onboarding_sign_in(); };
    callbacks.on_request_password_reset = [this](const QString& email, const OnboardingDialog::Reply& reply) {
        if (m_context.session == nullptr) {
            reply(QStringLiteral("Não foi possível enviar o e-mail de recuperação agora."));
            return;
        }
        if (const auto problem =
                m_context.session->request_password_reset(core::SignInOrigin::onboarding, email.toStdString())) {
            reply(qs(problem->text));
            return;
        }
        m_onboarding_reset_reply = reply;
    };
    m_onboarding = new OnboardingDialog(qs(hotkey), std::move(callbacks),
                                        qs(base::trim(settings.get(key::user_email))), this,
                                        m_context.microphone_probe,
                                        OnboardingDialog::SpeechChoice{m_context.speech_service,
                                                                       m_context.accounts_available});
    m_onboarding->set_app_picture(qs(storage::path_to_utf8(m_context.root_dir / "assets" / "icons" / "app.png")));
    m_onboarding_active = true;
    connect(m_onboarding, &QDialog::finished, this, [this](int result) { on_onboarding_finished(result); });
    m_onboarding->setWindowModality(Qt::ApplicationModal);
    m_onboarding->show();
    m_onboarding->raise();
    m_onboarding->activateWindow();
}

void MainWindow::on_onboarding_complete(const OnboardingPayload& payload, const OnboardingDialog::Reply& reply) {
    core::SessionFlow* session = m_context.session;
    if (session == nullptr) {
        reply(QStringLiteral("Falha ao entrar. Verifique e tente novamente."));
        return;
    }
    if (payload.local_mode) {
        if (const auto problem = session->sign_in_locally(payload.email.toStdString(), payload.remember_me)) {
            reply(qs(problem->text));
            return;
        }
        finish_onboarding_sign_in();
        reply(std::nullopt);
        return;
    }
    const core::SignInRequest request{payload.email.toStdString(), payload.password.toStdString(),
                                      payload.remember_me};
    if (const auto problem = session->sign_in(core::SignInOrigin::onboarding, request)) {
        reply(qs(problem->text));
        return;
    }
    m_onboarding_sign_in_reply = reply;
}

void MainWindow::finish_onboarding_sign_in() {
    storage::Settings& settings = *m_context.settings;
    settings.set(key::onboarding_completed, true);
    settings.set(key::onboarding_version, kOnboardingVersion);
    settings.save();
    switch_to(MainPage::home);
}

void MainWindow::on_onboarding_finished(int result) {
    m_onboarding_active = false;
    if (m_onboarding) m_onboarding->deleteLater();
    m_onboarding = nullptr;
    if (result == QDialog::Accepted) return;
    // Leaving the first run unfinished ends the application.
    log()->info("Onboarding closed without finishing; quitting");
    QTimer::singleShot(0, this, [this] {
        if (m_context.callbacks.quit) {
            m_context.callbacks.quit();
        } else {
            QCoreApplication::exit(0);
        }
    });
}

void MainWindow::onboarding_transcription(const std::string& text) {
    if (m_onboarding) m_onboarding->set_transcription(qs(text));
}

void MainWindow::onboarding_error(const std::string& text) {
    if (m_onboarding) m_onboarding->set_error(qs(text));
}

} // namespace murmo::ui
