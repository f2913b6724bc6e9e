#pragma once

#include <string>

namespace murmo::core {

// What the user typed to sign in, as typed.
struct SignInRequest {
    std::string email;
    std::string password;
    bool remember_me = false;
};

// Who asked for a sign-in or a reset e-mail: the answer goes back to it, and
// what is missing from the input is said in its words.
enum class SignInOrigin { login_page, onboarding, script };

// The field whose input was refused.
enum class SessionField { email, password };

// Input refused before anything was sent: the text to show and the field to
// correct.
struct InputProblem {
    std::string text;
    SessionField field = SessionField::email;
};

} // namespace murmo::core
