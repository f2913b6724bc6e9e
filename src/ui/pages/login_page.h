#pragma once

#include "core/services/session_input.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace murmo::ui {

// What the user typed to sign in, as typed.
struct LoginRequest {
    QString email;
    QString password;
    bool remember_me = false;
};

// The sign-in page of the main window: e-mail and password in a centred
// card, "Mostrar senha", "Esqueci minha senha", "Lembrar de mim" and
// "Entrar", a reason line over the card and a status line under the button.
// It checks nothing and does no network work: it emits what was asked for
// and shows what the main window reports back. Main thread only.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // The card's fixed width.
    static constexpr int kCardWidth = 420;

    explicit LoginPage(QWidget* parent = nullptr);

    // The trimmed text over the card; the line is hidden while it is empty.
    void set_reason(const QString& text);
    // A non-empty (trimmed) address fills the e-mail field and focuses the
    // password; an empty one keeps what is typed and focuses the e-mail.
    void set_prefill_email(const QString& email);
    // The trimmed text under the button; hidden while it is empty.
    void set_status(const QString& text);
    // Input that was refused: the text under the button, the cursor in the
    // field to correct.
    void show_input_problem(const QString& text, core::SessionField field);
    // While signing in every control is disabled and the button reads
    // "Entrando...".
    void set_loading(bool loading);
    // While the reset e-mail is asked for, "Esqueci minha senha" is disabled
    // and reads "Enviando...".
    void set_reset_loading(bool loading);

    QString reason_text() const;
    QString status_text() const;
    bool reason_visible() const;
    bool status_visible() const;

    QLineEdit* email_field() const { return m_email; }
    QLineEdit* password_field() const { return m_password; }
    QCheckBox* show_password_box() const { return m_show_password; }
    QCheckBox* remember_box() const { return m_remember; }
    QPushButton* login_button() const { return m_login; }
    QPushButton* forgot_button() const { return m_forgot; }

Q_SIGNALS:
    void login_requested(const murmo::ui::LoginRequest& request);
    void password_reset_requested(const QString& email);

private:
    void submit();
    void request_reset();

    QLabel* m_reason;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QCheckBox* m_show_password;
    QPushButton* m_forgot;
    QCheckBox* m_remember;
    QPushButton* m_login;
    QLabel* m_status;
};

} // namespace murmo::ui

Q_DECLARE_METATYPE(murmo::ui::LoginRequest)
