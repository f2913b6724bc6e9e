// The user's own speech service: what it accepts, where its key is kept (the
// session's keyring, and nowhere else), and the connection test against the
// provider stand-in over real HTTP.
#include "core/services/speech_service.h"

#include "platform/credential_store.h"
#include "platform/env.h"
#include "storage/secure_store.h"
#include "storage/settings_keys.h"
#include "support/settings_support.h"
#include "support/standin.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace murmo::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Checks the condition about every 5 ms and runs this thread's Qt events in between, because an
// answer queued to an object of this thread cannot arrive while the thread merely sleeps. The
// condition comes before the deadline, so one that already holds returns true at once.
bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

class SpeechServiceTest : public testing::Test {
protected:
    SpeechServiceTest() {
        // Qt allows one application object per process, so one is created only when none exists
        // yet; the fixture then owns it and ends it with the test.
        if (QCoreApplication::instance() == nullptr) m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
        m_settings = test::start_settings(storage::SettingsOptions{m_dir / "config.json", {}}, m_dir / "app");
    }

    // Runs the connection test in the background and waits for its answer.
    ConnectionTestResult test_connection(SpeechService& service, SpeechServiceConfig config,
                                         std::optional<std::string> key) {
        std::optional<ConnectionTestResult> result;
        // Declared after the result, so it is destroyed first, while the variable the callback
        // writes to still exists.
        QObject context;
        service.test(std::move(config), std::move(key), &context, [&](ConnectionTestResult r) { result = r; });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
        // A timeout has already been recorded as a failure by the line above, which does not stop
        // the test; the default result keeps the caller from reading an empty optional.
        return result.value_or(ConnectionTestResult{});
    }

    // A vault is a pair of functions, one to read the key and one to write it. Both work on the
    // fixture's string through the captured this pointer, so the vault must not outlive the
    // fixture.
    SpeechService::KeyVault memory_vault() {
        return {[this] { return m_memory_key; }, [this](const std::string& key) { m_memory_key = key; }};
    }

    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // members placed before the application object rather than locals of the constructor.
    int m_argc = 1;
    char m_name[16] = "speech_service";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
    test::TempDir m_dir;
    std::unique_ptr<storage::Settings> m_settings;
    BackgroundTasks m_tasks{"speech service test"};
    std::string m_memory_key;
    test::Standin m_standin;
};

TEST_F(SpeechServiceTest, WhatTheServiceNeedsIsSaidInWords) {
    struct Case {
        const char* url;
        bool has_key;
        const char* model;
        const char* problem;  // nullptr: usable
    };
    const Case cases[] = {
        {"https://api.groq.com/openai/v1", true, "whisper-large-v3-turbo", nullptr},
        {"http://127.0.0.1:8000/v1", false, "whisper-1", nullptr},
        {"http://localhost:8000/v1/", false, "whisper-1", nullptr},
        {"", true, "m", "Informe o endereço do serviço de fala."},
        {"ftp://api.example.com/v1", true, "m", "O endereço deve começar com https:// (ou http:// para um servidor local)."},
        {"https://", true, "m", "O endereço do serviço de fala não é válido."},
        {"https://api.example.com/v1", false, "m", "Informe a chave da API do serviço de fala."},
        {"http://192.168.0.5:8000/v1", true, "m",
         "Use https:// para enviar a chave da API a um serviço fora deste computador."},
        {"https://api.example.com/v1", true, " ", "Informe o modelo de transcrição."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto problem = speech_service_problem({c.url, c.model, ""}, c.has_key);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            // With value_or, a config wrongly found usable shows up as "usable" against the
            // expected text, instead of an empty optional being read.
            EXPECT_EQ(problem.value_or("usable"), c.problem);
        }
    }
    // A trailing slash and the letter case of the host make no difference, and a loopback address
    // counts as local whatever its port.
    EXPECT_EQ(preset_of("https://api.groq.com/openai/v1/"), SpeechPreset::groq);
    EXPECT_EQ(preset_of("https://API.OPENAI.COM/v1"), SpeechPreset::openai);
    EXPECT_EQ(preset_of("http://127.0.0.1:9999/v1"), SpeechPreset::local);
    EXPECT_EQ(preset_of("https://example.com/v1"), SpeechPreset::custom);
}

TEST_F(SpeechServiceTest, TheConnectionTestSaysWhatCameBackOrWhy) {
    SpeechService service(*m_settings, m_tasks, memory_vault(), platform::make_http_client());
    const std::string groq = m_standin.groq_base_url();

    // The third field names the correction model. When it is set, the test also sends a chat
    // request, and the message has to give a time for both steps.
    const auto good = test_connection(service, {groq, "whisper-large-v3-turbo", "llama-3.3-70b-versatile"},
                                      std::string(test::Standin::kGroqKey));
    EXPECT_TRUE(good.ok) << good.message;
    EXPECT_TRUE(good.message.starts_with("Conexão funcionando: a transcrição respondeu em ")) << good.message;
    EXPECT_NE(good.message.find(" e a correção em "), std::string::npos) << good.message;
    std::size_t chats = 0;
    for (const auto& r : m_standin.requests()) chats += r["endpoint"] == "chat" ? 1 : 0;
    EXPECT_EQ(chats, 1u);

    const auto local = test_connection(service, {m_standin.local_base_url(), "whisper-1", ""}, std::string());
    EXPECT_TRUE(local.ok) << local.message;

    // The user gets the status and the provider's own wording, which is enough to see that the key
    // was refused, but the key itself must not be repeated in a message that may be shown or
    // copied.
    const auto wrong = test_connection(service, {groq, "whisper-large-v3-turbo", ""}, std::string("gsk_wrong_123"));
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.message.starts_with("A transcrição falhou: ")) << wrong.message;
    EXPECT_NE(wrong.message.find("401"), std::string::npos) << wrong.message;
    EXPECT_NE(wrong.message.find("Invalid API Key"), std::string::npos) << wrong.message;
    EXPECT_EQ(wrong.message.find("gsk_wrong_123"), std::string::npos) << "never the key";

    // The transcription succeeds here and only the chat request gets a 404, so the message has to
    // say which half works.
    const auto model = test_connection(service, {groq, "whisper-large-v3-turbo", "no-such-model"},
                                       std::string(test::Standin::kGroqKey));
    EXPECT_FALSE(model.ok);
    EXPECT_TRUE(model.message.starts_with("A transcrição funciona, mas a correção falhou: ")) << model.message;
    EXPECT_NE(model.message.find("404"), std::string::npos) << model.message;

    // Nothing listens there.
    const auto closed = test_connection(service, {"http://127.0.0.1:9/v1", "whisper-1", ""}, std::string());
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(closed.message.starts_with("A transcrição falhou: ")) << closed.message;

    // The in-memory vault is still empty at this point, so there is no key from either side and
    // the answer is the same sentence the config check gives.
    const auto refused = test_connection(service, {"https://api.example.com/v1", "whisper-1", ""}, std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Informe a chave da API do serviço de fala.") << "checked before anything is sent";
}

TEST_F(SpeechServiceTest, ASaveChecksFirstAndStoresTheSettingsOnlyWithTheKey) {
    bool fail_writes = false;
    // The flag is captured by reference, so the test can lock and unlock this keyring while the
    // service already holds the vault.
    SpeechService::KeyVault vault{[this] { return m_memory_key; },
                                  [&](const std::string& key) {
                                      if (fail_writes) throw storage::SecureStoreError("the keyring is locked");
                                      m_memory_key = key;
                                  }};
    SpeechService service(*m_settings, m_tasks, vault, platform::make_http_client());
    int changes = 0;
    QObject::connect(&service, &SpeechService::changed, [&] { ++changes; });
    const auto save = [&](SpeechServiceConfig config, std::optional<std::string> key) {
        // The outer optional says whether an answer came, the inner one carries the error. A
        // successful save assigns an empty inner value, which still fills the outer one and ends
        // the wait.
        std::optional<std::optional<std::string>> answer;
        QObject context;
        service.save(std::move(config), std::move(key), &context, [&](std::optional<std::string> e) { answer = e; });
        EXPECT_TRUE(wait_until([&] { return answer.has_value(); }));
        // Success is an empty optional, so a timeout must return some text or it would pass for a
        // save that worked.
        return answer.value_or(std::string("no answer"));
    };

    EXPECT_EQ(save({"https://api.openai.com/v1", "whisper-1", ""}, std::nullopt),
              "Informe a chave da API do serviço de fala.");
    EXPECT_FALSE(service.enabled());

    fail_writes = true;
    // The config is valid, so the save gets as far as the keyring and fails there. The address
    // must then be absent from the settings, or the service would look configured with no key
    // behind it.
    const auto locked = save({"https://api.openai.com/v1", "whisper-1", "gpt-4o-mini"}, std::string("sk-1"));
    ASSERT_TRUE(locked.has_value());
    EXPECT_NE(locked->find("chaveiro"), std::string::npos) << *locked;
    EXPECT_FALSE(service.enabled()) << "nothing is saved without the key";
    EXPECT_FALSE(m_settings->contains(storage::key::speech_service_url));

    fail_writes = false;
    EXPECT_EQ(save({" https://api.openai.com/v1/ ", " whisper-1 ", "gpt-4o-mini"}, std::string(" sk-1 ")), std::nullopt);
    EXPECT_TRUE(service.enabled());
    EXPECT_EQ(service.key(), "sk-1");
    EXPECT_EQ(m_memory_key, "sk-1");
    EXPECT_EQ(service.config(), (SpeechServiceConfig{"https://api.openai.com/v1", "whisper-1", "gpt-4o-mini"}));
    // The two refused saves sent no signal, so the count is 1 after three attempts.
    EXPECT_EQ(changes, 1);

    service.set_enabled(false);
    EXPECT_FALSE(service.enabled());
    EXPECT_EQ(service.key(), "sk-1") << "setting the service aside keeps it";
    EXPECT_EQ(changes, 2);
}

// The key in the session's real keyring, and in no file of the data folder.
TEST_F(SpeechServiceTest, TheKeyLivesInTheKeyringAndNowhereElse) {
    // The probe read finds out whether a keyring can be reached at all. Without one the test is
    // skipped, unless MURMO_REQUIRE_SECRET_SERVICE is set, which turns the skip into a failure so
    // that such a run cannot pass unnoticed.
    auto backend = platform::make_credential_store();
    try {
        backend->read("MURMO/test/probe");
    } catch (const platform::CredentialStoreError& e) {
        if (platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) FAIL() << "no Secret Service: " << e.what();
        GTEST_SKIP() << "no Secret Service in this session: " << e.what();
    }
    storage::SecureStore store(std::move(backend));
    // Both functions hold a reference to the store, which therefore has to outlive the two
    // services built on this vault.
    const SpeechService::KeyVault vault{
        [&store] { return store.get_secret(SpeechService::kKeyTarget); },
        [&store](const std::string& key) { store.set_secret(SpeechService::kKeyTarget, key); }};
    // The clock value makes the key different on each run, so a key left in the keyring earlier
    // cannot satisfy the lookup below.
    const std::string key = "gsk_own_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        SpeechService service(*m_settings, m_tasks, vault, platform::make_http_client());
        std::optional<std::optional<std::string>> answer;
        QObject context;
        service.save({m_standin.groq_base_url(), "whisper-large-v3-turbo", ""}, key, &context,
                     [&](std::optional<std::string> e) { answer = e; });
        ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
        ASSERT_EQ(*answer, std::nullopt);
    }
    // Asking secret-tool reads the keyring from outside the program, so the check does not depend
    // on the store's own reading code.
    EXPECT_EQ(test::run_command("secret-tool lookup target " + std::string(SpeechService::kKeyTarget)), key);
    // Saved before the search, so that a key which had slipped into the settings would be found in
    // their file.
    m_settings->save();
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::read_file(entry.path()).find(key), std::string::npos) << entry.path();
    }

    // A new start reads it back in the background.
    SpeechService again(*m_settings, m_tasks, vault, platform::make_http_client());
    // A new service reports loading until load_key has brought an answer. Leaving that state does
    // not yet mean a key was found, which is why the key is compared afterwards.
    EXPECT_EQ(again.key_state(), SpeechService::KeyState::loading);
    again.load_key();
    ASSERT_TRUE(wait_until([&] { return again.key_state() != SpeechService::KeyState::loading; }));
    EXPECT_EQ(again.key(), key);
    // The session's keyring outlives the test, unlike the temporary folder, so the key has to be
    // removed explicitly.
    store.delete_secret(SpeechService::kKeyTarget);
}

} // namespace
} // namespace murmo::core
