#pragma once

#include "core/services/microphone_probe.h"
#include "core/services/speech_service.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace murmo::ui {

class SegmentedControl;
class SpeechServiceForm;

// What the first-run dialog hands to its completion: a sign-in as typed, or
// the local mode of development builds.
struct OnboardingPayload {
    QString email;
    QString password;
    bool remember_me = false;
    bool local_mode = false;
};

// The choice the first run offers beside the sign-in: the user's own speech
// service. Without a service the account step only signs in. Without
// accounts (no backend configured) the own service is the choice the step
// opens on.
struct OnboardingSpeechChoice {
    core::SpeechService* service = nullptr;
    bool accounts_available = true;
};

// The modal three-step wizard of the first run: a welcome, the sign-in, and a
// try of the dictation hotkey with its result. It does no account or
// dictation work of its own and checks no input: the sign-in and the
// password reset go to the callbacks, which answer later without holding up
// the dialog (a refusal puts the cursor back in the field to correct), and
// the test results come in through set_transcription and set_error. The
// dialog is accepted only by "Finalizar" and by the local mode; Esc and the
// title bar's close button reject it.
class OnboardingDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOnboardingVersion = 2;

    // The outcome of a sign-in or a reset request, given on the main thread
    // whenever it is known (at once or later): nothing = success; an empty
    // text = a failure without a text of its own; else the text to show.
    // Safe to call after the dialog is gone; only the first call for the
    // latest request counts. One given on another thread is handled on the
    // main thread's next turn.
    using Reply = std::function<void(std::optional<QString> error)>;
    struct Callbacks {
        // Without it a sign-in succeeds at once.
        std::function<void(const OnboardingPayload& payload, Reply reply)> on_complete;
        std::function<void()> on_open_settings;
        std::function<void(const QString& email, Reply reply)> on_request_password_reset;  // may be empty
        // The user's own speech service was saved instead of a sign-in.
        std::function<void()> on_speech_service_chosen;
    };
    using SpeechChoice = OnboardingSpeechChoice;
    // The microphone the test step names (core::MainWindowContext::
    // microphone_probe). Without one the step says it could not detect it.
    using ProbeFactory = std::function<std::unique_ptr<core::MicrophoneProbe>()>;

    // An empty hotkey shows the default one, "ctrl+shift". The picture of
    // the welcome is assets/icons/app.png of the program's folder.
    OnboardingDialog(const QString& hotkey, Callbacks callbacks, const QString& initial_email = {},
                     QWidget* parent = nullptr, ProbeFactory probe = {}, OnboardingSpeechChoice speech = {});
    // A look at the microphone still running never touches the destroyed
    // dialog.
    ~OnboardingDialog() override;

    // The picture of the welcome step from a file; "✨" when it cannot be
    // read.
    void set_app_picture(const QString& path);

    // A dictation of the test step finished with this text.
    void set_transcription(const QString& text);
    // A dictation of the test step failed.
    void set_error(const QString& message);

    int current_step() const { return m_step; }  // 1..3
    bool test_succeeded() const { return m_test_succeeded; }
    QStringList keycaps() const;
    QString status_text() const;
    QString test_status_text() const;
    QString microphone_text() const;
    QString result_text() const;
    QString result_placeholder() const;
    QString step_counter_text() const;

    // "ctrl+shift" -> "CTRL + SHIFT".
    static QString display_hotkey(const QString& hotkey);
    // MURMO_ALLOW_LOCAL_AUTH, trimmed and lower-cased, is 1, true, yes or on.
    static bool local_mode_allowed();
    // The microphone line of the microphone a probe found (see
    // core::MicrophoneProbe::choose_microphone), or of none.
    static QString microphone_line(const std::optional<core::MicrophoneProbe::Microphone>& microphone);

    // The controls, for tests and screenshots.
    QLineEdit* email_field() const { return m_email; }
    QLineEdit* password_field() const { return m_password; }
    QPushButton* next_button() const { return m_next; }
    QPushButton* back_button() const { return m_back; }
    QCheckBox* show_password_box() const { return m_show_password; }
    QCheckBox* remember_me_box() const { return m_remember_me; }
    QPushButton* forgot_button() const { return m_forgot; }
    QPushButton* local_mode_button() const { return m_local_mode; }  // nullptr unless allowed
    // The choice between the account and the own service; null without one.
    SegmentedControl* account_choice() const { return m_account_choice; }
    SpeechServiceForm* speech_service_form() const { return m_speech_form; }
    bool own_service_chosen() const;
    QLabel* picture_label() const { return m_picture; }
    QPlainTextEdit* result_box() const { return m_result; }
    QFrame* test_area() const { return m_test_area; }
    const QList<QFrame*>& step_indicators() const { return m_indicators; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* build_header();
    QWidget* build_welcome_step();
    QWidget* build_account_step(const QString& initial_email, const SpeechChoice& speech);
    QWidget* build_sign_in_card(const QString& initial_email);
    QWidget* build_speech_service_card(core::SpeechService* service);
    void use_speech_service();
    QWidget* build_test_step();
    void start_probe(const ProbeFactory& probe);
    void keep_buttons_whole();
    void fit_minimum_size();

    void go_to_step(int step);
    void update_controls();
    void on_next();
    void on_back();
    void sign_in();
    void finish_sign_in(std::uint64_t request, std::optional<QString> error);
    void request_password_reset();
    void finish_password_reset(std::uint64_t request, std::optional<QString> error);
    void enter_local_mode();
    void set_status(const QString& text);

    QString m_hotkey;
    Callbacks m_callbacks;
    int m_step = 1;
    bool m_test_succeeded = false;
    bool m_fitted = false;  // grown to its contents once, on the first show
    // The requests waiting for their reply (0: none).
    std::uint64_t m_last_request = 0;
    std::uint64_t m_sign_in_request = 0;
    std::uint64_t m_reset_request = 0;
    // Until it has named the microphone.
    std::unique_ptr<core::MicrophoneProbe> m_probe;

    QList<QFrame*> m_indicators;
    QLabel* m_counter = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_picture = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_show_password = nullptr;
    QCheckBox* m_remember_me = nullptr;
    QPushButton* m_forgot = nullptr;
    QPushButton* m_local_mode = nullptr;
    SegmentedControl* m_account_choice = nullptr;
    QStackedWidget* m_account_stack = nullptr;
    SpeechServiceForm* m_speech_form = nullptr;
    bool m_saving_service = false;
    QLabel* m_status = nullptr;
    QList<QLabel*> m_keycaps;
    QFrame* m_test_area = nullptr;
    QLabel* m_microphone = nullptr;
    QLabel* m_test_status = nullptr;
    QPlainTextEdit* m_result = nullptr;
    QHBoxLayout* m_footer = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace murmo::ui
