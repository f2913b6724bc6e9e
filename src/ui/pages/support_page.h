#pragma once

#include "core/async/background_tasks.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace murmo::ui {

// The contact form's contents, texts trimmed.
struct SupportPayload {
    QString name;
    QString email;
    QString phone;
    QString subject;
    QString message;
};

// How a submission went; an empty message gets the page's default text.
struct SupportResult {
    bool ok = false;
    QString message;
};

// The support page of the main window: a contact form (name, e-mail, phone,
// subject, message) whose "✉  Enviar mensagem" checks that every field is
// filled and hands the form to the submit function on a worker thread; the
// outcome shows in green or red above the button. The fields keep their
// contents. Main thread only; the worker touches no widget.
class SupportPage : public QWidget {
    Q_OBJECT
public:
    // Runs on a worker thread. Nothing = success with "Enviado."; a thrown
    // exception = failure "Falha ao enviar. Tente novamente.".
    using SubmitFunction = std::function<std::optional<SupportResult>(const SupportPayload& payload)>;

    explicit SupportPage(QWidget* parent = nullptr);
    // Waits for a submission still running; its result reaches no one.
    ~SupportPage() override;

    SupportPage(const SupportPage&) = delete;
    SupportPage& operator=(const SupportPage&) = delete;

    // Without one, sending shows "Suporte não configurado.".
    void set_submit_callback(SubmitFunction submit);
    // The form as it would be sent.
    SupportPayload payload() const;

    bool is_sending() const { return m_sending; }
    QString status_text() const;
    QColor status_color() const { return m_status_color; }
    bool status_visible() const;

    QLineEdit* name_field() const { return m_name; }
    QLineEdit* email_field() const { return m_email; }
    QLineEdit* phone_field() const { return m_phone; }
    QLineEdit* subject_field() const { return m_subject; }
    QPlainTextEdit* message_field() const { return m_message; }
    QPushButton* send_button() const { return m_send; }

Q_SIGNALS:
    // The worker's result, delivered queued to the main thread once the page
    // shows it.
    void send_finished(bool ok, const QString& message);

private:
    void send();
    void finish(bool ok, const QString& message);
    void show_status(const QString& text, const QColor& color);

    SubmitFunction m_submit;
    bool m_sending = false;
    QColor m_status_color;

    QLineEdit* m_name;
    QLineEdit* m_email;
    QLineEdit* m_phone;
    QLineEdit* m_subject;
    QPlainTextEdit* m_message;
    QLabel* m_status;
    QPushButton* m_send;

    // The running submission, if any; the destructor waits for it.
    core::BackgroundTasks m_tasks{"support page"};
};

} // namespace murmo::ui
