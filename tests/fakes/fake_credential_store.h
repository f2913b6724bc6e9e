#pragma once

#include "platform/credential_store.h"
#include "platform/data_protection.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmo::test {

// An in-memory credential store that records every call. Its state is shared,
// so a test keeps a handle on it after handing the store over; `unreachable`
// makes every operation fail like a missing Secret Service.
class FakeCredentialStore final : public platform::CredentialStore {
public:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::string> records;
        std::vector<std::string> calls;  // "read:T", "write:T", "remove:T"
        bool unreachable = false;

        std::optional<std::string> value(const std::string& target) {
            std::lock_guard lock(mutex);
            const auto it = records.find(target);
            if (it == records.end()) return std::nullopt;
            return it->second;
        }
        std::size_t call_count() {
            std::lock_guard lock(mutex);
            return calls.size();
        }
    };

    explicit FakeCredentialStore(std::shared_ptr<State> state = std::make_shared<State>())
        : m_state(std::move(state)) {}

    std::optional<std::string> read(const std::string& target) override {
        std::lock_guard lock(m_state->mutex);
        record("read:" + target);
        const auto it = m_state->records.find(target);
        if (it == m_state->records.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& target, const std::string& value) override {
        std::lock_guard lock(m_state->mutex);
        record("write:" + target);
        m_state->records[target] = value;
    }
    void remove(const std::string& target) override {
        std::lock_guard lock(m_state->mutex);
        record("remove:" + target);
        m_state->records.erase(target);
    }

    const std::shared_ptr<State>& state() const { return m_state; }

private:
    void record(std::string call) {
        m_state->calls.push_back(std::move(call));
        if (m_state->unreachable) throw platform::CredentialStoreError("Secret Service unavailable (fake)");
    }
    std::shared_ptr<State> m_state;
};

// A reversible stand-in for DPAPI: the "protected" form is a marker, the
// description and the bytes XOR-ed; anything else fails to unprotect.
class FakeDataProtector final : public platform::DataProtector {
public:
    bool fail_protect = false;
    std::vector<std::string> descriptions;

    std::string protect(std::string_view data, const std::string& description) override {
        if (fail_protect) throw platform::DpapiError("CryptProtectData failed: 5");
        descriptions.push_back(description);
        std::string out = "FAKEDPAPI:" + std::to_string(description.size()) + ":" + description;
        for (const char c : data) out.push_back(static_cast<char>(c ^ 0x5A));
        return out;
    }
    std::string unprotect(std::string_view data) override {
        constexpr std::string_view marker = "FAKEDPAPI:";
        if (data.substr(0, marker.size()) != marker) throw platform::DpapiError("CryptUnprotectData failed: 13");
        data.remove_prefix(marker.size());
        const auto colon = data.find(':');
        if (colon == std::string_view::npos) throw platform::DpapiError("CryptUnprotectData failed: 13");
        const std::size_t length = std::stoul(std::string(data.substr(0, colon)));
        data.remove_prefix(colon + 1 + length);
        std::string out;
        for (const char c : data) out.push_back(static_cast<char>(c ^ 0x5A));
        return out;
    }
};

} // namespace murmo::test
