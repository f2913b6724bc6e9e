/*
 * Checks what was typed, hands slow work to tasks on m_tasks and reports the outcome through
 * signals. A returned InputProblem means that no task was started and no finishing signal will
 * follow; an empty result means the signal is still to come. The work functions of the tasks hold
 * copies of the service functions and strings they need, so they don't touch this object from a
 * worker. The two scripted sign-in flags hold back a check of the stored session until that
 * sign-in has ended, so that the check sees its outcome.
 */
#include "core/services/session_flow.h"

#include "base/text.h"
#include "core/core_log.h"
#include "platform/env.h"
#include "storage/paths.h"
#include "storage/settings_keys.h"

#include <QMetaObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <fstream>
#include <typeinfo>
#include <utility>

namespace murmo::core {
namespace {

namespace key = storage::key;

// Shown when the sign-in function throws; an error text it returns is shown in its own words
// instead.
constexpr const char* kSignInFailed = "Falha ao entrar. Verifique seu e-mail e senha.";
constexpr const char* kResetFailed = "Não foi possível enviar o e-mail de recuperação agora.";

// Blanks around what was typed are never part of it (any Unicode white
// space, as the fields trim).
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// What a sign-in is missing, in the words of whoever asked.
InputProblem missing(SignInOrigin origin, SessionField field) {
    // The script shares the shorter wording of the login page; its text goes to the log.
    const bool onboarding = origin == SignInOrigin::onboarding;
    if (field == SessionField::email) {
        return {onboarding ? "Informe seu e-mail para continuar." : "Informe seu e-mail.", field};
    }
    return {onboarding ? "Informe sua senha para continuar." : "Informe sua senha.", field};
}

} // namespace

SessionFlow::SessionFlow(SessionServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    // A scripted sign-in has no page waiting for its answer, so the flow listens to its own signal
    // to log the result and release a check that was held back. The other origins are left to
    // their own listeners.
    connect(this, &SessionFlow::sign_in_finished, this,
            [this](SignInOrigin origin, const std::optional<std::string>& error) {
                if (origin != SignInOrigin::script) return;
                if (error) {
                    log()->warn("Scripted sign-in failed: {}", *error);
                } else {
                    log()->info("Scripted sign-in succeeded");
                }
                scripted_sign_in_ended();
            });
}

SessionFlow::~SessionFlow() = default;

std::string SessionFlow::user_email() const {
    if (m_services.settings == nullptr) return {};
    return base::trim(m_services.settings->get(key::user_email));
}

// The e-mail is looked at first, so when both fields are blank the problem names the e-mail. The
// password is trimmed too, so one made of blanks counts as missing.
std::optional<InputProblem> SessionFlow::sign_in(SignInOrigin origin, const SignInRequest& request) {
    const std::string email = trimmed(request.email);
    const std::string password = trimmed(request.password);
    if (email.empty()) return missing(origin, SessionField::email);
    if (password.empty()) return missing(origin, SessionField::password);
    m_tasks.run(
        this,
        [work = m_services.sign_in, email, password, remember = request.remember_me]() -> std::optional<std::string> {
            if (!work) return "Falha ao entrar. Verifique e tente novamente.";
            try {
                auto error = work(email, password, remember);
                // An empty error text counts as success, the same as no error.
                if (error && !error->empty()) return error;
                return std::nullopt;
            } catch (const std::exception& e) {
                // Just the exception's type is logged here, not its message.
                log()->warn("Login failed: {}", typeid(e).name());
            } catch (...) {
                log()->warn("Login failed: unknown");
            }
            return kSignInFailed;
        },
        [this, origin](std::optional<std::string> error) {
            // Emitted before sign_in_finished, so whatever follows the session has been told of it
            // by the time the asker gets its answer. A failed sign-in leaves the session as it was
            // and skips this signal.
            if (!error) Q_EMIT session_changed();
            Q_EMIT sign_in_finished(origin, std::move(error));
        });
    return std::nullopt;
}

// Works like sign_in, but the session doesn't change, so password_reset_finished is the one signal
// that follows.
std::optional<InputProblem> SessionFlow::request_password_reset(SignInOrigin origin, const std::string& email_in) {
    const std::string email = trimmed(email_in);
    if (email.empty()) return InputProblem{"Informe seu e-mail para recuperar a senha.", SessionField::email};
    m_tasks.run(
        this,
        [work = m_services.password_reset, email]() -> std::optional<std::string> {
            if (!work) return kResetFailed;
            try {
                auto error = work(email);
                if (error && !error->empty()) return error;
                return std::nullopt;
            } catch (const std::exception& e) {
                log()->warn("Password reset failed: {}", typeid(e).name());
            } catch (...) {
                log()->warn("Password reset failed: unknown");
            }
            return kResetFailed;
        },
        [this, origin](std::optional<std::string> error) { Q_EMIT password_reset_finished(origin, std::move(error)); });
    return std::nullopt;
}

// Needs neither a task nor the server: the token is built from the e-mail and saved before the
// method returns. There is no sign_in_finished here; the caller learns of success from the empty
// result.
std::optional<InputProblem> SessionFlow::sign_in_locally(const std::string& email_in, bool remember_me) {
    const std::string email = trimmed(email_in);
    if (email.empty()) return missing(SignInOrigin::login_page, SessionField::email);
    if (m_services.settings == nullptr) return InputProblem{"Configuração indisponível.", SessionField::email};
    storage::Settings& settings = *m_services.settings;
    settings.set(key::auth_token, "local:" + QString::fromStdString(email).toLower().toStdString());
    // Without "remember me" an e-mail remembered earlier is overwritten with an empty one.
    settings.set(key::user_email, remember_me ? email : std::string());
    settings.set(key::remember_me, remember_me);
    settings.save();
    Q_EMIT session_changed();
    return std::nullopt;
}

void SessionFlow::clear_in_background() {
    m_tasks.run(
        this,
        [clear = m_services.clear_session] {
            // True asks for the e-mail to be kept. With no function set nothing is cleared, yet
            // session_changed is still emitted.
            if (clear) clear(true);
        },
        [this] { Q_EMIT session_changed(); });
}

void SessionFlow::ask_for_login(const std::string& reason, const std::string& email) {
    // Queued even when called on the main thread, so the caller returns before a login page
    // reacts. The texts are captured by value because they must outlive the call.
    QMetaObject::invokeMethod(
        this, [this, reason, email] { Q_EMIT login_required(reason, email); }, Qt::QueuedConnection);
}

void SessionFlow::sign_out() {
    // Read before the clearing starts, since that runs on another thread and may change the stored
    // e-mail.
    const std::string email = user_email();
    clear_in_background();
    if (m_services.notify) m_services.notify("Conta", "Sessão encerrada com sucesso.");
    ask_for_login("Você saiu da conta. Faça login para continuar.", email);
}

void SessionFlow::end_expired_session() {
    const std::string email = user_email();
    clear_in_background();
    ask_for_login("Sessão expirada. Faça login novamente.", email);
}

void SessionFlow::session_ended(const std::string& reason, const std::string& email) {
    // Both signals travel in one queued call, which keeps session_changed ahead of login_required
    // and brings them to this object's thread from whichever thread called.
    QMetaObject::invokeMethod(
        this,
        [this, reason, email] {
            Q_EMIT session_changed();
            Q_EMIT login_required(reason, email);
        },
        Qt::QueuedConnection);
}

void SessionFlow::check_stored_session() {
    if (m_scripted_sign_in_running) {
        // A flag, not a count: several checks asked for during the scripted sign-in are answered
        // by a single one after it.
        m_check_after_script = true;
        return;
    }
    std::string token;
    if (m_services.settings != nullptr) token = base::trim(m_services.settings->get(key::auth_token));
    // A local session counts just while the environment variable allows it. Otherwise the token is
    // dropped for this check and the answer is false, but the setting stays stored.
    if (token.starts_with("local:") && !platform::env_flag("MURMO_ALLOW_LOCAL_AUTH", false)) token.clear();
    if (!token.starts_with("supabase:")) {
        Q_EMIT stored_session_checked(!token.empty());
        return;
    }
    // The secret store may take a moment (a keyring on D-Bus).
    m_tasks.run(
        this,
        [has_access_token = m_services.has_access_token] {
            try {
                // With no function set, or when the store throws, the answer is "not signed in".
                return has_access_token && has_access_token();
            } catch (const std::exception&) {
                return false;
            }
        },
        [this](bool present) { Q_EMIT stored_session_checked(present); });
}

void SessionFlow::start_scripted_sign_in() {
    const auto file = platform::get_env("MURMO_SIGN_IN_FILE");
    if (!file || file->empty() || m_scripted_sign_in_running) return;
    // Set before the task starts, so a check made while the file is still being read already
    // waits.
    m_scripted_sign_in_running = true;
    m_tasks.run(
        this,
        [path = storage::path_from_utf8(*file)]() -> std::optional<SignInRequest> {
            try {
                std::ifstream in(path, std::ios::binary);
                const auto request = nlohmann::json::parse(in);
                // A key left out takes its default, so a file without "email" gets as far as
                // sign_in and is refused there. A value of the wrong type throws and ends in the
                // handler below.
                return SignInRequest{request.value("email", ""), request.value("password", ""),
                                     request.value("remember_me", false)};
            } catch (const std::exception& e) {
                log()->warn("Scripted sign-in: cannot read its file\n{}", e.what());
                return std::nullopt;
            }
        },
        [this](std::optional<SignInRequest> request) {
            if (!request) {
                scripted_sign_in_ended();
                return;
            }
            // A refused input brings no sign_in_finished, so the end must be declared here. When
            // the input is accepted, the connection made in the constructor does it.
            if (const auto problem = sign_in(SignInOrigin::script, *request)) {
                log()->warn("Scripted sign-in failed: {}", problem->text);
                scripted_sign_in_ended();
            }
        });
}

void SessionFlow::scripted_sign_in_ended() {
    // Cleared before the check below, which would otherwise see the flag and put itself off again.
    // The exchange resets the second flag, so the delayed check is made once.
    m_scripted_sign_in_running = false;
    if (std::exchange(m_check_after_script, false)) check_stored_session();
}

} // namespace murmo::core
