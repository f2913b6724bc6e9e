#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo::platform {

class DpapiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Windows data protection for the current user (CryptProtectData). Byte
// strings in and out. Off Windows both throw DpapiError
// "DPAPI is available only on Windows.".
std::string protect_data(std::string_view data, const std::optional<std::string>& entropy = std::nullopt,
                         const std::string& description = "MURMO");
std::string unprotect_data(std::string_view data, const std::optional<std::string>& entropy = std::nullopt);

// Whether protect_data/unprotect_data can work in this process.
bool dpapi_available();

// Wraps small secrets (the local data key) so that only this user on this
// computer can unwrap them. An interface so the key-file logic can be tested
// on every system.
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual std::string protect(std::string_view data, const std::string& description) = 0;
    virtual std::string unprotect(std::string_view data) = 0;
};

// DPAPI on Windows; elsewhere one that fails like protect_data does.
std::unique_ptr<DataProtector> make_data_protector();

} // namespace murmo::platform
