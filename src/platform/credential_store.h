#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmo::platform {

// The store could not be reached or refused an operation. The message says
// which record and why, and never contains the secret.
class CredentialStoreError : public std::runtime_error {
public:
    // `no_answer`: the store was there but did not answer within its
    // deadline (a silent service, an unlock prompt nobody answered), so the
    // call made its caller wait; false for a store that is absent or refused.
    explicit CredentialStoreError(const std::string& message, bool no_answer = false)
        : std::runtime_error(message), m_no_answer(no_answer) {}
    bool no_answer() const { return m_no_answer; }

private:
    bool m_no_answer;
};

// The user's credential store of the operating system: records named by a
// target text ("MURMO/session/access", ...) that hold a small text value.
// Values never leave it except through read().
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored bytes, or nothing when the record does not exist.
    virtual std::optional<std::string> read(const std::string& target) = 0;
    // Creates or replaces the record.
    virtual void write(const std::string& target, const std::string& value) = 0;
    // Removes the record; an absent record is no error.
    virtual void remove(const std::string& target) = 0;
};

// Used where the system has no credential store: every operation fails, so
// nothing is ever kept anywhere less safe instead.
class NullCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& target) override;
    void write(const std::string& target, const std::string& value) override;
    void remove(const std::string& target) override;
};

struct CredentialStoreOptions {
    // Longest time one operation may take (a locked keyring whose unlock
    // prompt nobody answers, a bus that does not reply) before it fails.
    std::chrono::milliseconds timeout{5000};
};

// Linux: the freedesktop Secret Service (libsecret); without a session bus
// (no DBUS_SESSION_BUS_ADDRESS and no socket at $XDG_RUNTIME_DIR/bus) every
// operation fails at once, as where there is no credential store. Windows:
// the Credential Manager with DPAPI-protected blobs.
std::unique_ptr<CredentialStore> make_credential_store(const CredentialStoreOptions& options = {});

} // namespace murmo::platform
