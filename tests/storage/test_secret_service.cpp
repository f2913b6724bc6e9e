// Against the real Secret Service of the session (gnome-keyring in the test
// desktop): records, their labels, the process-wide store, the data key and
// files that another AES-GCM implementation can read.
#include "platform/credential_store.h"
#include "platform/env.h"
#include "base/base64.h"
#include "storage/local_crypto.h"
#include "storage/secure_store.h"
#include "support/test_support.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <set>
#include <thread>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using test::hex;
using namespace std::chrono_literals;

std::string run(const std::string& command, int* status = nullptr) { return test::run_command(command, status); }


class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            m_backend->read("MURMO/test/probe");
        } catch (const platform::CredentialStoreError& e) {
            if (platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) FAIL() << "no Secret Service: " << e.what();
            GTEST_SKIP() << "no Secret Service in this session: " << e.what();
        }
    }
    std::unique_ptr<platform::CredentialStore> m_backend = platform::make_credential_store();
};

TEST_F(SecretServiceTest, RecordsAreStoredLabelledAndRemoved) {
    const std::string target = "MURMO/test/record";
    m_backend->remove(target);
    EXPECT_EQ(m_backend->read(target), std::nullopt);
    m_backend->write(target, "primeiro valor ç 😀");
    m_backend->write(target, "segundo valor ç 😀");  // replaces, never duplicates
    EXPECT_EQ(m_backend->read(target), "segundo valor ç 😀");

    const std::string listing = run("secret-tool search --all target '" + target + "' 2>&1");
    EXPECT_NE(listing.find("label = MURMO: " + target), std::string::npos) << listing;
    EXPECT_NE(listing.find("schema = org.murmo.Secret"), std::string::npos) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '['), 1) << listing;

    m_backend->remove(target);
    m_backend->remove(target);  // absent: no error
    EXPECT_EQ(m_backend->read(target), std::nullopt);
}

TEST_F(SecretServiceTest, SessionRecordsThroughTheSharedStore) {
    SecureStore& store = get_secure_store();
    EXPECT_EQ(&store, &get_secure_store());
    std::set<SecureStore*> seen;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            SecureStore* s = &get_secure_store();
            std::lock_guard lock(mutex);
            seen.insert(s);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.size(), 1u);

    store.set_access_token("token-de-acesso");
    store.set_session_meta({{"email", "joão@exemplo.com"}, {"remember_me", true}});
    EXPECT_EQ(run("secret-tool lookup target MURMO/session/access"), "token-de-acesso");
    EXPECT_EQ(store.get_session_meta()["email"], "joão@exemplo.com");
    store.clear_session_tokens();
    EXPECT_EQ(store.get_access_token(), "");
    EXPECT_EQ(store.get_session_meta(), nlohmann::ordered_json::object());
}

TEST_F(SecretServiceTest, DataKeyIsCreatedOnceAndFilesInteroperate) {
    m_backend->remove(kLocalDekTarget);
    test::TempDir dir;
    SecureStore store(platform::make_credential_store());
    LocalCryptoOptions options;
    options.key_dir = dir.path();
    options.custody = KeyCustody::credential_store;
    options.secure_store = &store;

    std::vector<std::string> envelopes(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        threads.emplace_back([&, i] { envelopes[i] = LocalCrypto(options).encrypt_bytes("n" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    const auto key = base::base64_decode_strict(run("secret-tool lookup target MURMO/local_dek"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelopes[i]), "n" + std::to_string(i));
    }
    EXPECT_FALSE(fs::exists(dir / ".murmo_local_dek"));

    // Ours, read by an independent implementation with the key from the keyring.
    const std::string text = "histórico: olá, ação";
    LocalCrypto(options).write_bytes(dir / "ours.enc", text);
    int status = 0;
    const std::string decrypted =
        run(std::string(MURMO_INTEROP_PYTHON) + " " + MURMO_INTEROP_SCRIPT + " decrypt '" +
                (dir / "ours.enc").string() + "' 2>&1",
            &status);
    EXPECT_EQ(status, 0) << decrypted;
    EXPECT_EQ(decrypted, hex(text) + "\n");

    // Theirs, read by us.
    const std::string theirs = "escrito em Python: çãõ";
    run(std::string(MURMO_INTEROP_PYTHON) + " " + MURMO_INTEROP_SCRIPT + " encrypt '" + (dir / "theirs.enc").string() +
            "' " + hex(theirs),
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(LocalCrypto(options).read_bytes(dir / "theirs.enc"), theirs);
}

TEST_F(SecretServiceTest, LegacyPlaintextKeyFileMovesIntoTheKeyring) {
    test::TempDir dir;
    m_backend->remove(kLocalDekTarget);
    const std::string key(32, '\x2a');
    test::write_file(dir / ".murmo_local_dek", "PLAINTEXT:" + base::base64_encode(key));
    SecureStore store(platform::make_credential_store());
    LocalCryptoOptions options;
    options.key_dir = dir.path();
    options.custody = KeyCustody::credential_store;
    options.secure_store = &store;
    const std::string envelope =
        "MURMOv1" + std::string(12, '\x03') + aes_256_gcm_seal(key, std::string(12, '\x03'), "de antes");
    EXPECT_EQ(LocalCrypto(options).decrypt_bytes(envelope), "de antes");
    EXPECT_FALSE(fs::exists(dir / ".murmo_local_dek"));
    EXPECT_EQ(run("secret-tool lookup target MURMO/local_dek"), base::base64_encode(key));
    m_backend->remove(kLocalDekTarget);
}

// GIO keeps the first session bus it connected to for the life of the
// process, so a test of another bus runs in a process of its own (gtest's
// "threadsafe" death tests start the test binary again); its verdict is the
// exit code.
template <class Body>
void in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// No session bus at all: every operation fails quickly with a clear error
// and nothing is written anywhere instead. `address`: the bus address the
// environment names; none, and no socket in the runtime folder, is a session
// without a bus, where libsecret is not even asked (GIO would try to start a
// bus on the X display and wait out the deadline).
void no_session_bus_fails_fast(const std::optional<std::string>& address) {
    test::TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
    SecureStore store(platform::make_credential_store(), dir / ".secure_store_fallback.json");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store.set_access_token("t"), SecureStoreError);
    try {
        store.get_access_token();
        ADD_FAILURE() << "read succeeded without a bus";
    } catch (const SecureStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("MURMO/session/access"), std::string::npos) << e.what();
        if (!address) {
            EXPECT_NE(std::string(e.what()).find("no session bus"), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(store.clear_session_tokens());
    LocalCryptoOptions options;
    options.key_dir = dir.path();
    options.custody = KeyCustody::credential_store;
    options.secure_store = &store;
    EXPECT_THROW(LocalCrypto(options).encrypt_bytes("x"), LocalCryptoError);
    // Well within the deadline of one call, which a bus being looked for
    // would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "only the runtime folder";
}

TEST(SecretServiceUnavailable, NoSessionBusFailsFast) {
    in_fresh_process([] { no_session_bus_fails_fast("unix:path=/nonexistent/murmo-test/no-such-bus"); });
    // With the test desktop's X display in place, where GIO would look for
    // a bus to start.
    in_fresh_process([] { no_session_bus_fails_fast(std::nullopt); });
}

// Without an address in the environment, the socket "bus" of the runtime
// folder is the session bus, as for GIO: the store reaches the keyring there.
void bus_of_the_runtime_folder_is_used() {
    const std::string address = platform::env_or_empty("DBUS_SESSION_BUS_ADDRESS");
    const std::string prefix = "unix:path=";
    if (address.rfind(prefix, 0) != 0) GTEST_SKIP() << "the session bus has no socket path: " << address;
    const std::string socket_path = address.substr(prefix.size(), address.find(',') - prefix.size());
    test::TempDir dir;
    fs::create_symlink(socket_path, dir / "bus");
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", dir.path().string());
    auto backend = platform::make_credential_store();
    try {
        backend->write("MURMO/test/runtime-bus", "pelo soquete");
        EXPECT_EQ(backend->read("MURMO/test/runtime-bus"), "pelo soquete");
        backend->remove("MURMO/test/runtime-bus");
    } catch (const platform::CredentialStoreError& e) {
        ADD_FAILURE() << e.what();
    }
}

TEST_F(SecretServiceTest, TheRuntimeFolderBusIsTheSessionBus) {
    in_fresh_process(bus_of_the_runtime_folder_is_used);
}

// A bus that accepts the connection and then never answers: the deadline
// cancels the call instead of letting it hang.
void silent_bus_times_out() {
    test::TempDir dir;
    const fs::path socket_path = dir / "silent-bus";
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 8), 0);

    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
    test::ScopedEnv display("DISPLAY", std::nullopt);
    platform::CredentialStoreOptions options;
    options.timeout = 700ms;
    auto backend = platform::make_credential_store(options);
    const auto start = std::chrono::steady_clock::now();
    try {
        backend->read("MURMO/session/access");
        ADD_FAILURE() << "a silent bus answered";
    } catch (const platform::CredentialStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Once it has not answered, the next calls fail at once rather than wait again.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_THROW(backend->write("MURMO/session/access", "t"), platform::CredentialStoreError);
    EXPECT_THROW(backend->remove("MURMO/session/access"), platform::CredentialStoreError);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 200ms);
    close(server);
}

TEST(SecretServiceUnavailable, SilentBusTimesOut) {
    in_fresh_process(silent_bus_times_out);
}

} // namespace
} // namespace murmo::storage

namespace murmo::storage {
namespace {

// The session keyring's default collection, locked and unlocked again the way
// a user would: through the keyring's own interfaces, without a prompt.
class LockedKeyring {
public:
    LockedKeyring() {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (m_bus == nullptr) return;
        GVariant* reply = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
        if (reply == nullptr) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        m_collection = path;
        g_variant_unref(reply);
        const gchar* paths[] = {m_collection.c_str()};
        reply = call("org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
        m_locked = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
    }
    ~LockedKeyring() {
        unlock();
        if (m_bus != nullptr) g_object_unref(m_bus);
    }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    bool locked() const { return m_locked; }

    // The password the test desktop created the keyring with. A daemon that
    // died with the cancelled prompt drops the first calls; the bus starts a
    // new one, so a few tries are allowed.
    bool unlock() {
        for (int attempt = 0; attempt < 10 && m_locked; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            try_unlock();
        }
        if (m_locked) ADD_FAILURE() << "could not unlock the keyring: " << m_last_error;
        return !m_locked;
    }

private:
    void try_unlock() {
        GVariant* session = call("org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(s@v)", "plain", g_variant_new_variant(g_variant_new_string(""))));
        if (session == nullptr) return;
        GVariant* output = nullptr;
        const gchar* session_path = nullptr;
        g_variant_get(session, "(v&o)", &output, &session_path);
        static constexpr char kPassword[] = "murmo-test";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
        GVariant* reply = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                               g_variant_new("(o@(oayays))", m_collection.c_str(), secret));
        g_variant_unref(output);
        g_variant_unref(session);
        if (reply == nullptr) return;
        g_variant_unref(reply);
        m_locked = false;
    }

    GVariant* call(const char* interface, const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &error);
        if (error != nullptr) {
            m_last_error = std::string(method) + ": " + error->message;
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_collection;
    bool m_locked = false;
    std::string m_last_error;
};

// The GLib criticals in `printed`, less the ones libsecret itself prints when
// the prompt it waits on ends oddly (a "Completed" signal of an unexpected
// type, or a daemon gone mid-prompt, after which its prompt task fails the
// assertion on its own missing error): this code makes no GTask of its own,
// so those come from inside the library, whatever its caller does.
std::string criticals_of_our_own(const std::string& printed) {
    std::istringstream lines(printed);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CRITICAL") == std::string::npos) continue;
        const bool from_the_prompt = line.find("g_task_return_error: assertion 'error != NULL' failed") !=
                                         std::string::npos ||
                                     line.find("secret_service_real_prompt_async") != std::string::npos;
        if (from_the_prompt) continue;
        out += line + "\n";
    }
    return out;
}

// A locked keyring makes the service wait for an unlock prompt that nobody
// answers: every call still ends within its deadline, quietly, and once the
// keyring is unlocked (or its daemon started again) the same store works.
TEST(SecretServiceLocked, CallsEndWithinTheDeadlineAndRecoverAfterUnlock) {
    auto backend = [] {
        platform::CredentialStoreOptions options;
        options.timeout = 1000ms;
        return platform::make_credential_store(options);
    }();
    try {
        backend->write("MURMO/test/locked", "valor");
    } catch (const platform::CredentialStoreError& e) {
        if (platform::get_env("MURMO_REQUIRE_SECRET_SERVICE")) FAIL() << "no Secret Service: " << e.what();
        GTEST_SKIP() << "no Secret Service in this session: " << e.what();
    }
    LockedKeyring keyring;
    ASSERT_TRUE(keyring.locked());

    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(backend->read("MURMO/test/locked"), platform::CredentialStoreError);
        EXPECT_THROW(backend->write("MURMO/test/locked", "outro"), platform::CredentialStoreError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(criticals_of_our_own(printed), "") << printed;

    // The keyring daemon of the test desktop does not always survive a
    // cancelled unlock prompt; a user's session starts it again, and then the
    // same store must find the new one.
    ASSERT_TRUE(keyring.unlock());
    // Without a restart: the store notices by itself within a few seconds.
    std::optional<std::string> value;
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        try {
            value = backend->read("MURMO/test/locked");
            break;
        } catch (const platform::CredentialStoreError&) {
            std::this_thread::sleep_for(200ms);
        }
    }
    EXPECT_EQ(value, "valor");
    backend->remove("MURMO/test/locked");
}

} // namespace
} // namespace murmo::storage
