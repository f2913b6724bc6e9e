#pragma once

#include "fakes/fake_credential_store.h"
#include "storage/local_crypto.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <memory>

namespace murmo::test {

// A throw-away data folder and an in-memory credential store, so the envelope
// can be exercised without any system service.
struct CryptoWorld {
    TempDir dir;
    std::shared_ptr<FakeCredentialStore::State> records = std::make_shared<FakeCredentialStore::State>();
    storage::SecureStore store{std::make_unique<FakeCredentialStore>(records)};

    storage::LocalCryptoOptions options() {
        storage::LocalCryptoOptions o;
        o.key_dir = dir.path();
        o.custody = storage::KeyCustody::credential_store;
        o.secure_store = &store;
        return o;
    }
    storage::LocalCrypto crypto() { return storage::LocalCrypto(options()); }
};

} // namespace murmo::test
