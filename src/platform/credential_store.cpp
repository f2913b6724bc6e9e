#include "platform/credential_store.h"

namespace murmo::platform {
namespace {
constexpr const char* kNoStore = "No credential store is available on this system.";
}

std::optional<std::string> NullCredentialStore::read(const std::string&) { throw CredentialStoreError(kNoStore); }
void NullCredentialStore::write(const std::string&, const std::string&) { throw CredentialStoreError(kNoStore); }
void NullCredentialStore::remove(const std::string&) { throw CredentialStoreError(kNoStore); }

} // namespace murmo::platform
