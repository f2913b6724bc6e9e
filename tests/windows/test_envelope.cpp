// The envelope and the history on Windows: the data key in ".murmo_local_dek"
// wrapped with DPAPI, and files that are the same bytes as on Linux.
#include "platform/data_protection.h"
#include "platform/env.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using storage::LocalCrypto;
using storage::LocalCryptoError;
using test::read_file;
using test::write_file;

std::string linux_key() {
    std::string key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
    return key;
}

void expect_error(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const LocalCryptoError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(WindowsEnvelope, TheDataKeyLivesInTheKeyFileWrappedWithDpapi) {
    EXPECT_EQ(storage::default_key_custody(), storage::KeyCustody::protected_file);
    test::TempDir dir;
    const std::string envelope = LocalCrypto(dir.path()).encrypt_bytes("olá do Windows");
    ASSERT_EQ(envelope.size(), std::string("olá do Windows").size() + storage::kEnvelopeOverhead);

    const fs::path key_file = dir / ".murmo_local_dek";
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_FALSE(fs::exists(dir / ".murmo_local_dek.tmp"));
    const std::string key = platform::unprotect_data(read_file(key_file));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(read_file(key_file).find(key), std::string::npos);
    // Only the key opens the envelope, and a second instance finds it.
    EXPECT_EQ(storage::aes_256_gcm_open(key, envelope.substr(7, 12), envelope.substr(19, envelope.size() - 35),
                                        envelope.substr(envelope.size() - 16)),
              "olá do Windows");
    EXPECT_EQ(LocalCrypto(dir.path()).decrypt_bytes(envelope), "olá do Windows");

    // A damaged key file is refused; nothing replaces it behind the user's back.
    // (A byte of the encrypted part and its signature, at the blob's end.)
    std::string damaged = read_file(key_file);
    damaged[damaged.size() - 5] = static_cast<char>(damaged[damaged.size() - 5] ^ 0x10);
    write_file(key_file, damaged);
    // Written within the same tick of the file clock as the good one: the
    // changed time tells the kept key that the file is another.
    fs::last_write_time(key_file, fs::last_write_time(key_file) + std::chrono::hours(1));
    expect_error([&] { (void)LocalCrypto(dir.path()).decrypt_bytes(envelope); },
                 "Could not unprotect local DEK with DPAPI.");
    EXPECT_EQ(read_file(key_file), damaged);

    // Without the key file a new key is made, and older files stay closed.
    fs::remove(key_file);
    EXPECT_EQ(LocalCrypto(dir.path()).decrypt_bytes(LocalCrypto(dir.path()).encrypt_bytes("novo")), "novo");
    expect_error([&] { (void)LocalCrypto(dir.path()).decrypt_bytes(envelope); },
                 "Decrypt failed. Data is corrupted or key is unavailable.");
}

TEST(WindowsEnvelope, APlainKeyFileOfAnOlderVersionIsWrappedAndKeepsItsFilesOpen) {
    test::TempDir dir;
    const std::string key(32, '\x42');
    const std::string nonce(12, '\x09');
    const std::string envelope = "MURMOv1" + nonce + storage::aes_256_gcm_seal(key, nonce, "gravado antes");
    write_file(dir / ".murmo_local_dek", "PLAINTEXT:" + std::string("QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI="));

    EXPECT_EQ(LocalCrypto(dir.path()).decrypt_bytes(envelope), "gravado antes");
    const std::string rewritten = read_file(dir / ".murmo_local_dek");
    EXPECT_EQ(rewritten.rfind("PLAINTEXT:", 0), std::string::npos);
    EXPECT_EQ(platform::unprotect_data(rewritten), key);
    EXPECT_EQ(LocalCrypto(dir.path()).decrypt_bytes(envelope), "gravado antes");
}

TEST(WindowsEnvelope, AHistoryWrittenOnLinuxOpensUnderTheSameKey) {
    test::TempDir dir;
    write_file(dir / ".murmo_local_dek", platform::protect_data(linux_key(), std::nullopt, "MURMO/local_dek"));
    fs::copy_file(fs::path(MURMO_WINDOWS_TEST_DATA) / "history-from-linux.enc", dir / "history.enc");

    storage::HistoryOptions options;
    options.file = dir / "history.enc";
    options.crypto.key_dir = dir.path();
    options.app_dir = dir.path();
    const storage::TranscriptionHistory history(options);
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].original, "Olá, isto foi ditado no Linux.");
    EXPECT_EQ(entries[0].corrected, "Olá, isto foi ditado no Linux!");
    EXPECT_EQ(entries[1].original, "Segunda entrada — ção");
    EXPECT_EQ(entries[1].transcription_id, "tr-123");
    EXPECT_DOUBLE_EQ(entries[1].duration_seconds, 1.25);
}

// Leaves a history written here, with its key, for the check on Linux
// (tests/windows/open_envelope.py, test Interop.HistoryFromWineOpensOnLinux).
TEST(WindowsEnvelope, AHistoryWrittenHereIsLeftForLinuxToOpen) {
    const fs::path out(MURMO_WINE_INTEROP_DIR);
    fs::remove_all(out);
    fs::create_directories(out);
    storage::HistoryOptions options;
    options.file = out / "history.enc";
    options.crypto.key_dir = out;
    options.app_dir = out;
    {
        storage::TranscriptionHistory history(options);
        history.add("Ditado no Windows: ação, coração, 🎤", std::string("Ditado no Windows: ação, coração! 🎤"), 3.5);
        history.add("segunda", std::nullopt, 0.75, std::string("tr-wine"));
        ASSERT_TRUE(history.flush());
        EXPECT_EQ(storage::TranscriptionHistory(options).entries(), history.entries());
    }
    EXPECT_FALSE(fs::exists(out / "history.tmp"));
    const std::string key = platform::unprotect_data(read_file(out / ".murmo_local_dek"));
    write_file(out / "key.hex", test::hex(key));
    fs::remove(out / ".murmo_local_dek");
}

} // namespace
} // namespace murmo
