/*
 * Carries out the account step's actions: signing in, asking for a password reset and entering in
 * local mode. Sign-in and reset each take a new number from m_last_request, keep it as their
 * pending request and give the callback a Reply that brings the number back to the matching finish
 * method. A pending value of zero means nothing is waiting, so a second click during a wait is
 * ignored and an answer whose number no longer matches is dropped. Local mode waits for no answer
 * and closes the dialog at once.
 */
#include "ui/onboarding/onboarding_dialog.h"

#include "base/logging.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>

#include <exception>
#include <utility>

namespace murmo::ui {
namespace {

// The placeholder address of the local owner when local mode starts
// without an e-mail.
const QString kLocalOwnerEmail = QStringLiteral("local@murmo.dev");

const QString kSignInFailed = QStringLiteral("Falha ao entrar. Verifique e tente novamente.");
const QString kResetFailed = QStringLiteral("Não foi possível enviar o e-mail de recuperação.");

constexpr auto log = &base::component_logger<"ui.onboarding">;

// A reply that reaches the dialog while it lives and does nothing after. It
// belongs on the main thread; one given on another thread is passed there.
template <typename Handle>
OnboardingDialog::Reply reply_to(OnboardingDialog* dialog, Handle handle) {
    // The QPointer turns null when the dialog is destroyed. It is tested inside deliver, on the
    // main thread, where no destruction can slip in between the test and the call.
    return [guard = QPointer<OnboardingDialog>(dialog), handle](std::optional<QString> error) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        auto deliver = [guard, handle, error = std::move(error)]() mutable {
            if (guard) handle(*guard, std::move(error));
        };
        // On the main thread the handler runs at once, possibly before the callback that was given
        // the reply has returned.
        if (QThread::currentThread() == app->thread()) {
            deliver();
        } else {
            // Queued on the application object, so the other thread does not touch the dialog.
            QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
        }
    };
}

} // namespace

// --- Sign-in, password reset, local mode -------------------------------------

void OnboardingDialog::set_status(const QString& text) {
    m_status->setText(text);
}

void OnboardingDialog::sign_in() {
    if (m_sign_in_request != 0) return;
    set_status(QString());
    // With no callback there is nobody to ask, and the step counts as passed.
    if (!m_callbacks.on_complete) {
        go_to_step(3);
        return;
    }

    const std::uint64_t request = ++m_last_request;
    // Stored before the callback runs: a reply given from within it must already find its number
    // here, or it would be dropped.
    m_sign_in_request = request;
    update_controls();
    Reply reply = reply_to(this, [request](OnboardingDialog& dialog, std::optional<QString> error) {
        dialog.finish_sign_in(request, std::move(error));
    });
    const OnboardingPayload payload{m_email->text(), m_password->text(), m_remember_me->isChecked(), false};
    try {
        m_callbacks.on_complete(payload, std::move(reply));
    } catch (const std::exception& e) {
        log()->error("Onboarding sign-in failed: {}", e.what());
        // The empty text selects the general failure message. If the callback had already answered
        // before throwing, the pending number is zero by now and this call changes nothing.
        finish_sign_in(request, QString());
    }
}

// No error means success, an empty one means failure without a reason, and other text is shown as
// it came.
void OnboardingDialog::finish_sign_in(std::uint64_t request, std::optional<QString> error) {
    if (request != m_sign_in_request) return;  // answered already, or an earlier attempt
    m_sign_in_request = 0;
    // Enables the fields again before one of them is given the focus, which a disabled widget
    // would not take.
    update_controls();
    if (!error) {
        go_to_step(3);
        return;
    }
    set_status(error->isEmpty() ? kSignInFailed : *error);
    (m_email->text().trimmed().isEmpty() ? m_email : m_password)->setFocus(Qt::OtherFocusReason);
}

void OnboardingDialog::request_password_reset() {
    // Tracked apart from sign-in, so an answer to one does not end the other.
    if (m_reset_request != 0) return;
    if (!m_callbacks.on_request_password_reset) {
        set_status(QStringLiteral("Recuperação de senha indisponível no momento."));
        return;
    }
    set_status(QString());
    const std::uint64_t request = ++m_last_request;
    m_reset_request = request;
    update_controls();
    Reply reply = reply_to(this, [request](OnboardingDialog& dialog, std::optional<QString> error) {
        dialog.finish_password_reset(request, std::move(error));
    });
    try {
        m_callbacks.on_request_password_reset(m_email->text(), std::move(reply));
    } catch (const std::exception& e) {
        log()->error("Password reset request failed: {}", e.what());
        finish_password_reset(request, QString());
    }
}

void OnboardingDialog::finish_password_reset(std::uint64_t request, std::optional<QString> error) {
    if (request != m_reset_request) return;
    m_reset_request = 0;
    update_controls();
    if (!error) {
        set_status(QStringLiteral("Enviamos um e-mail de recuperação. Verifique sua caixa de entrada."));
    } else {
        set_status(error->isEmpty() ? kResetFailed : *error);
        // The focus moves only when the address is missing, the one thing the user can correct
        // here.
        if (m_email->text().trimmed().isEmpty()) m_email->setFocus(Qt::OtherFocusReason);
    }
}

void OnboardingDialog::enter_local_mode() {
    // Asked again here although the button is built only when local mode is allowed; the
    // environment is read at each call.
    if (!local_mode_allowed()) {
        set_status(QStringLiteral("Modo local desativado."));
        return;
    }
    const QString email = m_email->text().trimmed();
    const OnboardingPayload payload{email.isEmpty() ? kLocalOwnerEmail : email, QString(), true, true};
    if (m_callbacks.on_complete) {
        try {
            // The reply is ignored because the dialog closes without waiting for it.
            m_callbacks.on_complete(payload, [](const std::optional<QString>&) {});
        } catch (const std::exception& e) {
            log()->error("Onboarding local mode failed: {}", e.what());
        }
    }
    accept();
}

} // namespace murmo::ui
