// Dictation through the hosted backend with the real executable on the test
// desktop (see desktop_fixture.h), signed in through the account actions:
// what happens when the backend is out of reach, when the process is killed
// with a recording still queued, when tokens expire or sessions end, when
// the client is too old, and when the server finishes a correction later.
// With MURMO_TEST_FUNCTIONS=deno the same tests run against the project's
// own functions (see deno_functions.h) instead of the stand-in's simulation.
#include "audio/wav.h"
#include "e2e/deno_functions.h"
#include "e2e/desktop_fixture.h"
#include "outbox/outbox_repo.h"
#include "storage/local_crypto.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>

namespace murmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::kTarget;
using test::qs;
using test::pump_for;
using test::pump_until;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-1";
constexpr const char* kText = "Isto e um teste do murmo.";
// The backend's user ids are UUIDs.
constexpr const char* kUserId = "5f0c1c2e-8d1a-4b7e-9a53-2f6c4d1e7a90";
const std::string kAuthToken = std::string("supabase:") + kUserId;

class BackendDesktopTest : public test::DesktopDictationFixture {
protected:
    void SetUp() override {
        test::DesktopDictationFixture::SetUp();
        if (IsSkipped()) return;
        m_standin.set_backend_users(json::array({{{"email", kEmail}, {"password", kPassword}, {"id", kUserId}}}));
        if (test::DenoFunctions::wanted()) {
            m_functions = std::make_unique<test::DenoFunctions>(m_standin);
            m_functions->add_user(kUserId, kEmail);
        }
    }

    // The transcriptions the server keeps, oldest first.
    json transcription_rows() {
        return m_functions ? m_functions->rows("transcriptions") : m_standin.backend_rows("transcriptions");
    }

    void require_min_version(const std::string& version) {
        if (m_functions) {
            m_functions->set_min_version(version);
        } else {
            m_standin.set_backend_config({{"min_app_version", version}});
        }
    }

    // The next transcription's correction is left for later: the simulation
    // is told so; the real functions leave it when the chat model fails.
    void leave_next_correction_for_later() {
        if (m_functions) {
            m_standin.add_fault({{"endpoint", "chat"}, {"status", 503}, {"count", 1}});
        } else {
            m_standin.set_backend_config({{"correction_pending", true}});
        }
    }

    std::unique_ptr<test::DenoFunctions> m_functions;

    std::vector<std::pair<QString, QString>> worker_env() const {
        // The worker looks at the queue every 5 s instead of every 20 s.
        return {{QStringLiteral("MURMO_OUTBOX_POLL_SECONDS"), QStringLiteral("5")}};
    }

    // Starts murmo signed out and signs in as the login page would.
    void start_and_sign_in() {
        const fs::path request = m_tmp / "sign-in.json";
        test::write_file(request, json({{"email", kEmail}, {"password", kPassword}, {"remember_me", true}}).dump());
        auto env = worker_env();
        env.emplace_back(QStringLiteral("MURMO_SIGN_IN_FILE"), qs(request.string()));
        start_murmo(json::object(), true, env);
        ASSERT_TRUE(wait_for_log("| INFO | outbox.worker | OutboxWorker started (poll=5s)")) << log_text();
        ASSERT_EQ(settings()["auth_token"], kAuthToken);
    }

    std::vector<storage::HistoryEntry> history() const {
        if (!fs::exists(data_dir() / "history.enc")) return {};
        storage::HistoryOptions options;
        options.file = data_dir() / "history.enc";
        return storage::TranscriptionHistory(options).entries();
    }

    // The queue as the app keeps it, decrypted with the session's key.
    json queue() const {
        storage::LocalCrypto crypto(data_dir());
        return json::parse(crypto.read_json(data_dir() / "outbox.enc", nlohmann::ordered_json::array()).dump());
    }

    std::vector<fs::path> audio_files() const {
        std::vector<fs::path> out;
        if (!fs::exists(data_dir() / "outbox_audio")) return out;
        for (const auto& entry : fs::directory_iterator(data_dir() / "outbox_audio")) out.push_back(entry.path());
        return out;
    }

    // Nothing of the server answers: every connection is closed unanswered.
    void backend_down() { m_standin.add_backend_fault({{"endpoint", "any"}, {"kind", "close"}, {"count", 100000}}); }

    // A dictation that could not reach the server: told so, the recording
    // kept encrypted on disk.
    void dictate_offline() {
        const std::size_t before = log_count("| INFO | core.app | Sem internet: Salvamos sua gravação");
        dictate();
        ASSERT_TRUE(wait_for_log("| INFO | core.app | Sem internet: Salvamos sua gravação e vamos enviar "
                                 "automaticamente quando a conexão voltar.",
                                 before + 1))
            << log_text();
        EXPECT_TRUE(wait_for_log("Error during transcription\nSem internet")) << log_text();
        ASSERT_EQ(audio_files().size(), 1u);
        const std::string audio = test::read_file(audio_files()[0]);
        const std::string queue_file = test::read_file(data_dir() / "outbox.enc");
        EXPECT_EQ(audio.substr(0, 7), "MURMOv1");
        EXPECT_EQ(queue_file.substr(0, 7), "MURMOv1");
        EXPECT_EQ(audio.find("RIFF"), std::string::npos);
        EXPECT_EQ(queue_file.find("edge_transcribe"), std::string::npos);
        EXPECT_EQ(audio_files()[0].extension(), ".enc");
        const json items = queue();
        const auto recording = std::find_if(items.begin(), items.end(), [&](const json& item) {
            return item["type"] == "edge_transcribe";
        });
        ASSERT_NE(recording, items.end()) << items.dump();
        EXPECT_EQ(audio_files()[0].stem().string(), (*recording)["id"].get<std::string>());
        EXPECT_EQ((*recording)["payload"]["queued_reason"], "network");
    }

    // The queued recording reaches the history, once, and the queue empties.
    void expect_delivered_once() {
        ASSERT_TRUE(wait_for_log("| INFO | core.app | Transcrição pronta: Sua transcrição offline ficou pronta e foi "
                                 "salva no histórico.",
                                 1, 60s))
            << log_text();
        ASSERT_TRUE(pump_until([&] { return history().size() == 1; }, 5s));
        const json rows = transcription_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(history().front().transcription_id, rows[0]["id"].get<std::string>());
        EXPECT_EQ(history().front().corrected, kText);
        EXPECT_TRUE(pump_until([&] { return queue().empty() && audio_files().empty(); }, 60s)) << queue().dump();
        pump_for(6s);  // one more look of the worker sends nothing twice
        EXPECT_EQ(transcription_rows().size(), 1u);
        EXPECT_EQ(history().size(), 1u);
    }
};

TEST_F(BackendDesktopTest, SignedInADictationGoesThroughTheBackendAndIsPasted) {
    start_and_sign_in();
    test::PasteTarget target(kTarget, QStringLiteral("signed-in"));
    ASSERT_TRUE(target.ready());
    dictate();
    ASSERT_TRUE(target.wait_for_text(kText, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_EQ(backend_calls("transcribe"), 1u);
    const json rows = transcription_rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(pump_until([&] { return history().size() == 1; }, 5s));
    EXPECT_EQ(history().front().transcription_id, rows[0]["id"].get<std::string>());
    EXPECT_NE(log_text().find("E2E latency sample: e2e_ms="), std::string::npos);
    EXPECT_EQ(log_text().find(kPassword), std::string::npos);
    EXPECT_EQ(log_text().find(kEmail), std::string::npos);
}

TEST_F(BackendDesktopTest, AnUnreachableBackendKeepsTheRecordingUntilItComesBack) {
    start_and_sign_in();
    backend_down();
    dictate_offline();
    m_standin.clear_backend_faults();
    expect_delivered_once();
    EXPECT_EQ(settings()["auth_token"], kAuthToken) << "still signed in";
}

TEST_F(BackendDesktopTest, AKilledAppDeliversItsQueuedRecordingOnceAfterARestart) {
    start_and_sign_in();
    backend_down();
    dictate_offline();
    ::kill(static_cast<pid_t>(m_murmo->processId()), SIGKILL);
    ASSERT_TRUE(m_murmo->waitForFinished(10000));
    m_standin.clear_backend_faults();

    launch_murmo(true, worker_env());
    expect_delivered_once();
}

TEST_F(BackendDesktopTest, AnExpiredTokenIsRefreshedUnnoticedAndARevokedSessionEndsSignedOut) {
    m_standin.set_backend_config({{"access_token_lifetime_s", 2}});
    start_and_sign_in();
    test::PasteTarget target(kTarget, QStringLiteral("tokens"));
    ASSERT_TRUE(target.ready());
    pump_for(3s);  // the access token has expired

    const std::size_t refreshes = backend_calls("token");
    dictate();
    ASSERT_TRUE(target.wait_for_text(kText, 20s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_GT(backend_calls("token"), refreshes);
    EXPECT_EQ(log_count("Sessão expirada"), 0u);

    m_standin.revoke_sessions(kEmail);
    pump_for(3s);
    dictate();
    ASSERT_TRUE(wait_for_log("Error during transcription\nReenviando em breve")) << log_text();
    const std::size_t sent = backend_calls("transcribe");

    // The next press looks at the session first, finds it gone and records nothing.
    keys("keydown");
    ASSERT_TRUE(wait_for_log("Auth recovery failed — redirecting to login")) << log_text();
    keys("keyup");
    ASSERT_TRUE(pump_until([&] { return settings()["auth_token"] == ""; }, 5s)) << settings().dump();
    EXPECT_EQ(settings()["user_email"], kEmail) << "the e-mail is kept";
    pump_for(1s);
    EXPECT_EQ(backend_calls("transcribe"), sent);
}

TEST_F(BackendDesktopTest, AClientTooOldForTheServerIsToldToUpdate) {
    require_min_version("99.0.0");
    start_and_sign_in();
    dictate();
    ASSERT_TRUE(wait_for_log("| INFO | core.app | Atualização obrigatória: Sua versão do MURMO não é mais suportada. "
                             "Atualize o MURMO para continuar. Versão mínima: 99.0.0."))
        << log_text();
    // The notice goes out before the dictation ends in its error.
    EXPECT_TRUE(wait_for_log("Error during transcription\nAtualização obrigatória")) << log_text();
    EXPECT_TRUE(audio_files().empty()) << "nothing to send again";
}

TEST_F(BackendDesktopTest, ACorrectionTheServerFinishesLaterReachesTheHistory) {
    leave_next_correction_for_later();
    start_and_sign_in();
    test::PasteTarget target(kTarget, QStringLiteral("pending"));
    ASSERT_TRUE(target.ready());
    dictate();
    ASSERT_TRUE(target.wait_for_text("isto e um teste do murmo", 20s)) << "got: " << target.text() << "\n"
                                                                       << log_text();
    ASSERT_TRUE(pump_until([&] { return backend_calls("transcribe_postprocess") == 1; }, 30s)) << log_text();
    ASSERT_TRUE(pump_until([&] { return !history().empty() && history().front().corrected == kText; }, 10s))
        << (history().empty() ? std::string("no entry") : history().front().corrected.value_or("(none)"));
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(pump_until([&] { return queue().empty(); }, 30s)) << queue().dump();
}

// A queued upload that the server is slow to answer does not hold up the
// user's next dictation: the live one gets its own connection and is pasted
// while the queued one is still on its way, which then lands in the history.
TEST_F(BackendDesktopTest, ASlowQueuedUploadNeverHoldsUpALiveDictation) {
    start_and_sign_in();
    backend_down();
    dictate_offline();
    m_standin.clear_backend_faults();
    // The worker's upload: answered after 25 s.
    const std::size_t calls_before = backend_calls("transcribe");
    m_standin.add_backend_fault({{"endpoint", "transcribe"}, {"status", 0}, {"delay_ms", 25000}, {"count", 1}});
    ASSERT_TRUE(pump_until([&] { return backend_calls("transcribe") > calls_before; }, 20s)) << log_text();

    test::PasteTarget target(kTarget, QStringLiteral("live-first"));
    ASSERT_TRUE(target.ready());
    const auto started = std::chrono::steady_clock::now();
    dictate();
    ASSERT_TRUE(target.wait_for_text(kText, 15s)) << "got: " << target.text() << "\n" << log_text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the live dictation did not wait for the upload";
    EXPECT_EQ(log_text().find("Tempo excedido"), std::string::npos);
    ASSERT_TRUE(pump_until([&] { return history().size() == 2; }, 60s)) << log_text();
    EXPECT_TRUE(pump_until([&] { return queue().empty(); }, 10s));
}

// A nine-minute recording (the client records up to ten) that waited in the
// queue goes through the server whole and lands in the history.
TEST_F(BackendDesktopTest, ANineMinuteRecordingIsTranscribedWhole) {
    constexpr double kSeconds = 540.0;
    audio::Recording recording;
    recording.samples.resize(static_cast<std::size_t>(kSeconds * 16000));
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        recording.samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    }
    // Queued as the app would, under the app's own key, while it is not running.
    start_and_sign_in();
    m_murmo->terminate();
    ASSERT_TRUE(m_murmo->waitForFinished(10000));
    {
        outbox::OutboxOptions options;
        options.queue_file = data_dir() / "outbox.enc";
        options.audio_dir = data_dir() / "outbox_audio";
        options.crypto.key_dir = data_dir();
        outbox::OutboxRepo repo(options);
        repo.add_edge_transcribe(audio::encode_wav(recording),
                                 {{"queued_reason", "network"}, {"duration_seconds", kSeconds}}, kUserId);
    }
    launch_murmo(true, worker_env());
    ASSERT_TRUE(pump_until([&] { return history().size() == 1; }, 120s)) << log_text();
    EXPECT_NEAR(history().front().duration_seconds, kSeconds, 0.5);
    EXPECT_TRUE(pump_until([&] { return queue().empty() && audio_files().empty(); }, 10s));
    const json rows = transcription_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0]["audio_duration_seconds"].get<double>(), kSeconds, 0.5);
}

// Twenty dictations in a row without a connection, each told "Salvamos":
// every one is kept, and once the backend answers again every one reaches
// the history, once, in the order spoken.
TEST_F(BackendDesktopTest, TwentyDictationsOfflineAllReachTheHistoryInOrder) {
    constexpr std::size_t kDictations = 20;
    start_and_sign_in();
    backend_down();
    const std::string saved = "| INFO | core.app | Sem internet: Salvamos sua gravação";
    for (std::size_t i = 0; i < kDictations; ++i) {
        dictate();
        ASSERT_TRUE(wait_for_log(saved, i + 1)) << log_text();
        ASSERT_TRUE(pump_until([&] { return log_count("Error during transcription") > i; }, 10s));
    }
    ASSERT_EQ(audio_files().size(), kDictations) << "every recording kept";
    m_standin.clear_backend_faults();
    ASSERT_TRUE(pump_until([&] { return queue().empty() && audio_files().empty(); }, 120s)) << queue().dump();
    // The same speech played into a microphone that hears nothing else can
    // give two recordings of the very same samples, which the project's
    // functions answer as one transcription: each transcription is in the
    // history once.
    const std::size_t transcriptions = transcription_rows().size();
    if (m_functions) {
        EXPECT_GE(transcriptions, kDictations - 2);
    } else {
        EXPECT_EQ(transcriptions, kDictations);
    }
    ASSERT_TRUE(pump_until([&] { return history().size() == transcriptions; }, 10s)) << history().size();
    const auto entries = history();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_LE(entries[i - 1].timestamp.local, entries[i].timestamp.local) << "in the order spoken";
    }
}

} // namespace
} // namespace murmo
