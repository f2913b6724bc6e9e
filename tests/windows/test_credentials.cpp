// The Credential Manager and DPAPI as Wine provides them, through the
// platform's Windows implementations and the secret store on top.
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "storage/secure_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

namespace murmo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kAccess = "MURMO/session/access";
constexpr const char* kRefresh = "MURMO/session/refresh";
constexpr const char* kMeta = "MURMO/session/meta";

std::wstring wide(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// What the Credential Manager itself holds for a target, read past our code.
struct RawCredential {
    bool exists = false;
    DWORD type = 0;
    DWORD persist = 0;
    std::wstring target;
    std::string blob;
    bool has_user_name = false;
    bool has_comment = false;
};

RawCredential raw_credential(const std::string& target) {
    RawCredential raw;
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) return raw;
    raw.exists = true;
    raw.type = credential->Type;
    raw.persist = credential->Persist;
    raw.target = credential->TargetName;
    raw.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    raw.has_user_name = credential->UserName != nullptr && credential->UserName[0] != L'\0';
    raw.has_comment = credential->Comment != nullptr && credential->Comment[0] != L'\0';
    ::CredFree(credential);
    return raw;
}

void write_raw_credential(const std::string& target, std::string blob) {
    std::wstring name = wide(target);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
}

class CredentialManagerTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* target : {kAccess, kRefresh, kMeta, "MURMO/test"}) {
            ::CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0);
        }
    }
    std::unique_ptr<platform::CredentialStore> m_store = platform::make_credential_store();
};

TEST_F(CredentialManagerTest, WritesReadsReplacesAndDeletesUnderTheExactTargetNames) {
    const std::vector<std::pair<std::string, std::string>> records = {
        {kAccess, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
        {kRefresh, "v1.refresh-token"},
        {kMeta, R"({"email":"jo\u00e3o@exemplo.com.br","remember_me":true})"},
    };
    for (const auto& [target, value] : records) m_store->write(target, value);

    for (const auto& [target, value] : records) {
        SCOPED_TRACE(target);
        EXPECT_EQ(m_store->read(target), value);
        const RawCredential raw = raw_credential(target);
        ASSERT_TRUE(raw.exists);
        EXPECT_EQ(raw.target, wide(target));
        EXPECT_EQ(raw.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
        EXPECT_EQ(raw.persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
        EXPECT_FALSE(raw.has_user_name);
        EXPECT_FALSE(raw.has_comment);
        // The Credential Manager holds a DPAPI blob, never the value itself.
        EXPECT_EQ(raw.blob.find(value), std::string::npos);
        EXPECT_EQ(platform::unprotect_data(raw.blob), value);
    }

    m_store->write(kAccess, "second-token");
    EXPECT_EQ(m_store->read(kAccess), "second-token");

    m_store->remove(kAccess);
    EXPECT_EQ(m_store->read(kAccess), std::nullopt);
    EXPECT_FALSE(raw_credential(kAccess).exists);
    EXPECT_EQ(m_store->read(kRefresh), "v1.refresh-token");
}

TEST_F(CredentialManagerTest, KeepsNonAsciiValuesByteForByte) {
    const std::string value = "Conceição — 日本語 🎤 \xc3\xa7\xc3\xa3";
    m_store->write("MURMO/test", value);
    EXPECT_EQ(m_store->read("MURMO/test"), value);
}

TEST_F(CredentialManagerTest, AMissingRecordReadsAsNothingAndDeletesWithoutError) {
    EXPECT_EQ(m_store->read(kRefresh), std::nullopt);
    EXPECT_NO_THROW(m_store->remove(kRefresh));
}

TEST_F(CredentialManagerTest, ARecordItCannotUnprotectIsReportedByItsTarget) {
    // What a credential of another user account, or copied from another
    // computer, looks like: a blob DPAPI does not accept.
    write_raw_credential(kAccess, "not a DPAPI blob");
    try {
        (void)m_store->read(kAccess);
        FAIL() << "read succeeded";
    } catch (const platform::CredentialStoreError& e) {
        EXPECT_STREQ(e.what(), "Credential decrypt failed for 'MURMO/session/access'.");
    }
}

TEST_F(CredentialManagerTest, AnEmptyBlobReadsAsNothing) {
    write_raw_credential(kAccess, "");
    EXPECT_EQ(m_store->read(kAccess), std::nullopt);
}

TEST_F(CredentialManagerTest, TheSecretStoreKeepsTheSessionThere) {
    storage::SecureStore store(platform::make_credential_store());
    store.set_access_token("access-1");
    store.set_refresh_token("refresh-1");
    store.set_session_meta({{"email", "conceição@exemplo.com"}, {"remember_me", true}});

    EXPECT_EQ(store.get_access_token(), "access-1");
    EXPECT_EQ(store.get_refresh_token(), "refresh-1");
    EXPECT_EQ(store.get_session_meta()["email"], "conceição@exemplo.com");
    // The meta record is compact JSON with non-ASCII escaped.
    const std::string meta = platform::unprotect_data(raw_credential(kMeta).blob);
    EXPECT_THAT(meta, StartsWith(R"({"email":"concei\u00e7\u00e3o@exemplo.com","remember_me":true,"updated_at":)"));

    store.set_access_token("");
    EXPECT_FALSE(raw_credential(kAccess).exists);
    EXPECT_EQ(store.get_access_token(), "");

    store.clear_session_tokens();
    for (const char* target : {kAccess, kRefresh, kMeta}) EXPECT_FALSE(raw_credential(target).exists) << target;
    EXPECT_NO_THROW(store.clear_session_tokens());
}

TEST(Dpapi, ProtectsForThisUserAndRefusesADamagedBlob) {
    const std::string secret(32, '\x5a');
    const std::string blob = platform::protect_data(secret, std::nullopt, "MURMO/local_dek");
    EXPECT_EQ(blob.find(secret), std::string::npos);
    EXPECT_EQ(platform::unprotect_data(blob), secret);
    EXPECT_TRUE(platform::dpapi_available());

    // An empty input is protected as one zero byte.
    EXPECT_EQ(platform::unprotect_data(platform::protect_data("")), std::string(1, '\0'));

    std::string damaged = blob;
    damaged[damaged.size() - 5] = static_cast<char>(damaged[damaged.size() - 5] ^ 0x01);
    try {
        (void)platform::unprotect_data(damaged);
        FAIL() << "a damaged blob was accepted";
    } catch (const platform::DpapiError& e) {
        EXPECT_THAT(e.what(), StartsWith("CryptUnprotectData failed: "));
    }
    EXPECT_THROW((void)platform::unprotect_data("garbage"), platform::DpapiError);
}

} // namespace
} // namespace murmo
