#pragma once

#include "core/async/background_tasks.h"
#include "core/services/session_input.h"
#include "storage/settings.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace murmo::core {

// What the session's work is done with. The functions run on worker threads
// (they talk to the server or wait for the secret store); each may be empty.
struct SessionServices {
    // The stored session and e-mail; null: no session is ever found.
    storage::Settings* settings = nullptr;
    // Input already checked: nothing on success, else the text to show.
    std::function<std::optional<std::string>(const std::string& email, const std::string& password, bool remember_me)>
        sign_in;
    std::function<std::optional<std::string>(const std::string& email)> password_reset;
    // Forgets the session here; the e-mail stays when asked and remembered.
    std::function<void(bool keep_email)> clear_session;
    // Whether the secret store holds an access token.
    std::function<bool()> has_access_token;
    // Main thread: a notification (title, message).
    std::function<void(const std::string& title, const std::string& message)> notify;
};

// The one owner of the session: sign-in (from the login page, the first-run
// dialog, its local mode and MURMO_SIGN_IN_FILE), sign-out, the end of a
// session the server refused, password reset e-mails and the look at the
// stored session at start-up. Lives on the main thread, where its methods
// are called and its signals emitted; what waits for the network or the
// secret store runs on its background tasks. The input is checked here and
// nowhere else. Every sign-in and sign-out is followed by exactly one
// session_changed(), the signal the services follow.
class SessionFlow : public QObject {
    Q_OBJECT
public:
    explicit SessionFlow(SessionServices services, QObject* parent = nullptr);
    // Waits for the tasks still running: the connections they use are shut
    // down first, so they end at once.
    ~SessionFlow() override;

    SessionFlow(const SessionFlow&) = delete;
    SessionFlow& operator=(const SessionFlow&) = delete;

    // The problem of the input when it is refused (nothing is sent); else
    // nothing, and sign_in_finished follows.
    std::optional<InputProblem> sign_in(SignInOrigin origin, const SignInRequest& request);
    // The same for a reset e-mail; password_reset_finished follows.
    std::optional<InputProblem> request_password_reset(SignInOrigin origin, const std::string& email);
    // The local mode of development builds: a session of this machine only,
    // stored at once.
    std::optional<InputProblem> sign_in_locally(const std::string& email, bool remember_me);
    // "Sair da conta": the session is forgotten (the e-mail stays when
    // remembered), the user is told and the login page comes up.
    void sign_out();
    // The server refused the session: forgotten here, and the login page
    // comes up.
    void end_expired_session();
    // The session was forgotten already (a request the server refused for
    // it); the login page comes up with `reason` and `email`. Any thread.
    void session_ended(const std::string& reason, const std::string& email);
    // Whether a session is stored; stored_session_checked follows, at once
    // unless the secret store must be asked or the scripted sign-in is still
    // under way (the answer then waits for its end).
    void check_stored_session();
    // MURMO_SIGN_IN_FILE, when set: the sign-in of its JSON file
    // {"email", "password", "remember_me"}, as the login page would.
    void start_scripted_sign_in();

    // Tasks still running, for tests.
    std::size_t running_tasks() const { return m_tasks.running(); }

Q_SIGNALS:
    // Nothing on success, else the text to show.
    void sign_in_finished(murmo::core::SignInOrigin origin, std::optional<std::string> error);
    void password_reset_finished(murmo::core::SignInOrigin origin, std::optional<std::string> error);
    // After a sign-in, a sign-out or the end of a session.
    void session_changed();
    // The login page, with the reason and the e-mail to put in.
    void login_required(const std::string& reason, const std::string& email);
    void stored_session_checked(bool signed_in);

private:
    std::string user_email() const;
    // Forgets the session on a task; session_changed() when done.
    void clear_in_background();
    // Emits login_required on the next turn of the event loop.
    void ask_for_login(const std::string& reason, const std::string& email);
    // The look at the stored session that waited for it is made now.
    void scripted_sign_in_ended();

    SessionServices m_services;
    bool m_scripted_sign_in_running = false;
    bool m_check_after_script = false;
    // Last: its tasks end before the rest goes.
    BackgroundTasks m_tasks{"session"};
};

} // namespace murmo::core
